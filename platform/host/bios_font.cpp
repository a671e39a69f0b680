// The modelled video BIOS's 8 x 8 font, taken from console-data at build time.
#include "platform/host/bios_font.h"

const uint8_t BiosFont8x8[256][8] = {
#include "bios_font.inc"
};
