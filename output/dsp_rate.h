// The rate the Sound Blaster really plays for a mixing rate. The DSP takes its rate as a time
// constant: one byte every 256 - time constant microseconds, a whole number, so a requested rate
// comes out as 1000000 / (a whole number of microseconds): 22222 Hz as 22222.2, 35000 as 35714.3,
// 11025 as 11111.1. Pitch and tempo are built for the rate played, not the rate asked for.
#pragma once
#include <stdint.h>

// The rates the driver plays. 3892 Hz is the slowest whose period, 256 microseconds, still fits
// the time constant's byte (3891 would wrap round to 1 microsecond). 35714 Hz (28 microseconds a
// byte) is the fastest at which one half of the 1024-byte DMA buffer, 512 bytes, lasts longer
// than a period of the 70.2 Hz timer that refills it (14.25 ms): at the next time constant, 27
// microseconds, a half lasts 13.8 ms, some halves go unrefilled and the card plays them again.
// The modelled DSP plays any time constant; this limit is the driver's.
constexpr uint16_t DSP_RATE_MIN = 3892;
constexpr uint16_t DSP_RATE_MAX = 35714;

inline bool dsp_rate_playable(uint32_t mix_rate) {
    return mix_rate >= DSP_RATE_MIN && mix_rate <= DSP_RATE_MAX;
}

// The time constant for a mixing rate (not 0): the low byte of -(1000000 / mix_rate), which is
// 256 - 1000000 / mix_rate from 3892 Hz up.
inline uint8_t dsp_time_constant(uint16_t mix_rate) { return (uint8_t)(0u - 1000000u / mix_rate); }

// The rate the card plays for a mixing rate, 1000000 / (256 - time constant) in whole Hz (the
// fraction dropped, at most 0.03 %): 22222 for 22222, 35714 for 35000, 11111 for 11025. Its own
// time constant is that of the rate asked for. A rate outside 3892 .. 35714, which the driver
// does not play, comes back as it is (the pure-logic users, the song-length walk and the
// sequencer's tests among them, take any rate).
uint16_t dsp_rate_played(uint16_t mix_rate);

// The rate pitch and tempo are built for: while a chosen format plays (output/output_format.h),
// the rate the card plays for it; otherwise dsp_rate_played(mix_rate).
uint16_t output_rate_played(uint16_t mix_rate);
// Called by the formats' open (with the rate the card plays) and close (with 0).
void output_rate_set_format(uint16_t rate_played);
// Whether the open output's renderer steps by the whole 16.16 voice_step (a chosen format's,
// mixer/format_render.h) rather than by its top 24 bits (the fixed format's).
bool output_steps_whole(void);
