// The four display operations of the palette test, over the VGA's BIOS, frame buffer and DAC.
#pragma once
#include <stdint.h>

// 256 entries of red, green, blue, each a 6-bit DAC component.
struct Palette {
    uint8_t rgb[768];
};

void video_set_mode(uint8_t mode);                       // 0x13 graphics, 0x03 text
void vga_put_pixel(int32_t x, int32_t y, uint8_t colour); // no clipping: x 0 .. 319, y 0 .. 199
void vga_load_palette(const Palette *palette);
void vga_set_dac_entry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
