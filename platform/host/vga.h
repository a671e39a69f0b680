// The modelled VGA: video BIOS mode set, the mode 0x13 frame buffer, the DAC and the retrace
// status, as seen by tests and by whatever presents the screen (a window or a PNG file).
#pragma once
#include <stdint.h>

constexpr int VGA_WIDTH = 320;
constexpr int VGA_HEIGHT = 200;
constexpr uint32_t VGA_FRAME_BYTES = VGA_WIDTH * VGA_HEIGHT;
constexpr int VGA_DAC_BYTES = 768;

constexpr uint8_t VGA_MODE_TEXT = 0x03;
constexpr uint8_t VGA_MODE_GRAPHICS = 0x13;

// Text mode 3, a black DAC, no retrace in progress, DAC index 0, screenshots counted from 0;
// attaches the ports 0x3C8, 0x3C9 and 0x3DA to the port bus. The frame buffer (arena memory) is
// left as it is.
void vga_reset(void);

uint8_t vga_mode(void);                    // the mode last set through the BIOS
const uint8_t *vga_frame_buffer(void);     // the 64000 bytes at 0xA0000, row by row
const uint8_t *vga_dac(void);              // 256 entries of red, green, blue, 6 bits each

// A 6-bit DAC component (bits above the sixth ignored) as the 8 bits a screen or image shows:
// 63 becomes 255 and 0 stays 0.
uint8_t vga_component_8bit(uint8_t component);

// In mode 0x13, draws text at the BIOS cursor as the video BIOS does for console output (8 x 8
// font, colour 15 on 0, 40 x 25 cells, scrolling at the bottom); in other modes does nothing.
void vga_teletype(const char *text);

// Reads of 0x3DA made since the reset; a retrace wait costs at least one.
uint32_t vga_status_reads(void);

// Writes the mode 0x13 screen as an indexed 8-bit PNG with the DAC scaled to 8-bit components.
// Result: true when the whole file was written; false (and no file left behind) otherwise.
bool vga_write_png(const char *path);

// Called by the console each time the program starts waiting for a key: when the environment
// variable MODPLAYER_SCREENSHOT is set and the screen is in mode 0x13, writes the screen to
// "<MODPLAYER_SCREENSHOT><n>.png", n = 000, 001, ... counted since the reset.
void vga_key_wait_screenshot(void);
