#include "output/dsp_rate.h"

uint16_t dsp_rate_played(uint16_t mix_rate) {
    if (!dsp_rate_playable(mix_rate)) return mix_rate;
    // Within the range 256 - time constant is 1000000 / mix_rate microseconds.
    return (uint16_t)(1000000u / (1000000u / mix_rate));
}
