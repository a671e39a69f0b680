#include "output/dsp_rate.h"

uint16_t dsp_rate_played(uint16_t mix_rate) {
    if (!dsp_rate_playable(mix_rate)) return mix_rate;
    // Within the range 256 - time constant is 1000000 / mix_rate microseconds.
    return (uint16_t)(1000000u / (1000000u / mix_rate));
}

namespace {
uint16_t format_rate_played;  // 0: no format open
}  // namespace

uint16_t output_rate_played(uint16_t mix_rate) {
    return format_rate_played ? format_rate_played : dsp_rate_played(mix_rate);
}

void output_rate_set_format(uint16_t rate_played) { format_rate_played = rate_played; }

bool output_steps_whole(void) { return format_rate_played != 0; }
