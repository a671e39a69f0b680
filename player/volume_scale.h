// How loud the mixer plays a channel or sound volume under a master volume.
#pragma once
#include <stdint.h>

// The high byte of the 16-bit product of two bytes: 64 under 255 gives 63, under 192 gives 48.
inline uint32_t volume_scaled(uint8_t volume, uint8_t master) {
    return (uint32_t)((volume * master) >> 8);
}
