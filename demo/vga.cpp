#include "demo/vga.h"

#include "platform/platform.h"

namespace {

constexpr uint16_t INPUT_STATUS_1 = 0x3DA;
constexpr uint16_t DAC_WRITE_INDEX = 0x3C8;
constexpr uint16_t DAC_DATA = 0x3C9;
constexpr uint8_t VERTICAL_RETRACE = 0x08;
constexpr uint32_t FRAME_BUFFER = 0xA0000;
constexpr int32_t SCREEN_WIDTH = 320;

// Only the end of a retrace is awaited, never its start: a wait that finds no retrace in progress
// costs one read, so the palette fade is timed by its count of calls alone.
void wait_retrace_end() {
    while (port_in(INPUT_STATUS_1) & VERTICAL_RETRACE) {
    }
}

}  // namespace

void video_set_mode(uint8_t mode) { bios_set_video_mode(mode); }

void vga_put_pixel(int32_t x, int32_t y, uint8_t colour) {
    uint8_t *frame = static_cast<uint8_t *>(flat_pointer(FRAME_BUFFER));
    frame[(uint32_t)y * SCREEN_WIDTH + (uint32_t)x] = colour;
}

void vga_load_palette(const Palette *palette) {
    wait_retrace_end();
    port_out(DAC_WRITE_INDEX, 0);
    for (int i = 0; i < 768; ++i) port_out(DAC_DATA, palette->rgb[i]);
}

void vga_set_dac_entry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    wait_retrace_end();
    port_out(DAC_WRITE_INDEX, index);
    port_out(DAC_DATA, red);
    port_out(DAC_DATA, green);
    port_out(DAC_DATA, blue);
}
