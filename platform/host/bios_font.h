// The 8 x 8 glyphs the modelled video BIOS draws text with in mode 0x13: 256 characters, 8 rows
// of 8 pixels each, the top row first, the leftmost pixel in bit 7.
#pragma once
#include <stdint.h>

extern const uint8_t BiosFont8x8[256][8];
