// Voice mixing: each voice walks its signed 8-bit sample data at a 16.8 fixed-point speed and
// leaves its scaled values in the sum buffer. The end of a sample is handled once per run, by
// computing how many output samples still read before voice_end, so the inner loop has no test.
#include "mixer/voices.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "output/output_state.h"

VoiceTable voice_table;

namespace {

constexpr uint32_t VOLUME_MAX = 64;

// One output sample. The position and the live fraction byte are one fixed-point offset from the
// run's first byte, so a single add carries a fraction overflow into the position. The volume row
// is 256-aligned, so indexing it by the sample byte taken unsigned puts that byte into the low
// byte of the row's address, no carry possible. Written as an index rather than an OR so that
// the compiler folds it into the load's addressing: one instruction less per sample, measured
// 1.3 instead of 1.6 cycles per voice-sample (bench_mixer).
#define MIX_STEP(OP, i)                                            \
    d[i] OP (int32_t)row[(uint8_t)sample[offset >> 8]];            \
    offset += step;

// The body unrolled 32 times. A run of n samples enters it through the switch's jump table at
// step 32 - n mod 32 (entry 0 lands on the end of the body), with d moved back by the steps it
// skips, then makes n / 32 full passes. Duff's device: the case labels are the entry points.
#define MIX_RUN(OP)                                      \
    switch (count & 31) {                                \
        do {                                             \
            MIX_STEP(OP, 0)                              \
            [[fallthrough]]; case 31: MIX_STEP(OP, 1)    \
            [[fallthrough]]; case 30: MIX_STEP(OP, 2)    \
            [[fallthrough]]; case 29: MIX_STEP(OP, 3)    \
            [[fallthrough]]; case 28: MIX_STEP(OP, 4)    \
            [[fallthrough]]; case 27: MIX_STEP(OP, 5)    \
            [[fallthrough]]; case 26: MIX_STEP(OP, 6)    \
            [[fallthrough]]; case 25: MIX_STEP(OP, 7)    \
            [[fallthrough]]; case 24: MIX_STEP(OP, 8)    \
            [[fallthrough]]; case 23: MIX_STEP(OP, 9)    \
            [[fallthrough]]; case 22: MIX_STEP(OP, 10)   \
            [[fallthrough]]; case 21: MIX_STEP(OP, 11)   \
            [[fallthrough]]; case 20: MIX_STEP(OP, 12)   \
            [[fallthrough]]; case 19: MIX_STEP(OP, 13)   \
            [[fallthrough]]; case 18: MIX_STEP(OP, 14)   \
            [[fallthrough]]; case 17: MIX_STEP(OP, 15)   \
            [[fallthrough]]; case 16: MIX_STEP(OP, 16)   \
            [[fallthrough]]; case 15: MIX_STEP(OP, 17)   \
            [[fallthrough]]; case 14: MIX_STEP(OP, 18)   \
            [[fallthrough]]; case 13: MIX_STEP(OP, 19)   \
            [[fallthrough]]; case 12: MIX_STEP(OP, 20)   \
            [[fallthrough]]; case 11: MIX_STEP(OP, 21)   \
            [[fallthrough]]; case 10: MIX_STEP(OP, 22)   \
            [[fallthrough]]; case 9:  MIX_STEP(OP, 23)   \
            [[fallthrough]]; case 8:  MIX_STEP(OP, 24)   \
            [[fallthrough]]; case 7:  MIX_STEP(OP, 25)   \
            [[fallthrough]]; case 6:  MIX_STEP(OP, 26)   \
            [[fallthrough]]; case 5:  MIX_STEP(OP, 27)   \
            [[fallthrough]]; case 4:  MIX_STEP(OP, 28)   \
            [[fallthrough]]; case 3:  MIX_STEP(OP, 29)   \
            [[fallthrough]]; case 2:  MIX_STEP(OP, 30)   \
            [[fallthrough]]; case 1:  MIX_STEP(OP, 31)   \
            [[fallthrough]]; case 0:  d += 32;           \
        } while (--passes >= 0);                         \
    }

// The two copies of the loop: voice 0 stores, so the sum buffer never needs clearing first;
// the other voices add. `d` starts 32 - count mod 32 sums before the destination; it is formed
// as an integer because that point may lie outside the sum buffer (nothing is written there).
// The offset is 32-bit: on a 386 in 16-bit code one add per sample instead of add, adc and shld.
// The caller keeps a run short enough that it cannot wrap.
void run_storing(const int8_t *sample, uint32_t &offset_io, uint32_t step, const int8_t *row,
                 int32_t count, int32_t *destination) {
    uint32_t offset = offset_io;
    int32_t passes = count >> 5;
    int32_t *d = (int32_t *)((uintptr_t)destination - (uintptr_t)(32 - (count & 31)) * 4);
    MIX_RUN(=)
    offset_io = offset;
}

void run_adding(const int8_t *sample, uint32_t &offset_io, uint32_t step, const int8_t *row,
                int32_t count, int32_t *destination) {
    uint32_t offset = offset_io;
    int32_t passes = count >> 5;
    int32_t *d = (int32_t *)((uintptr_t)destination - (uintptr_t)(32 - (count & 31)) * 4);
    MIX_RUN(+=)
    offset_io = offset;
}

#undef MIX_RUN
#undef MIX_STEP

}  // namespace

int32_t *mixer_run_voice(int voice, int32_t count, int32_t *destination) {
    if (voice < 0 || voice >= VOICE_COUNT_MAX || count <= 0) return destination;
    VoiceTable &vt = voice_table;

    // Writers keep the volume to 0..64; holding it there here as well keeps the row inside the
    // table whatever a caller stored.
    uint32_t volume = vt.voice_volume[voice] & 0xFF;
    if (volume > VOLUME_MAX) volume = VOLUME_MAX;
    const int8_t *row = output_state.volume_table + (volume << 8);

    // Bits 0..7 of the step take no part in stepping: the 16.8 step, and the fraction byte as
    // the low byte of the offset.
    const int8_t *sample = vt.voice_position[voice];
    const uint32_t step = vt.voice_step[voice] >> 8;
    uint32_t fraction = vt.voice_fraction[voice] >> 24;
    // Pieces whose last offset stays below 2^32. Runs from mixer_mix_voices end at the sample's
    // end, below 2^31 + 2^24, so they are always one piece; only a direct caller can need more.
    const uint32_t piece_max = step ? (0xFFFFFFFFu - 0xFFu) / step : 0xFFFFFFFFu;
    int32_t *write = destination;
    for (int32_t left = count; left > 0;) {
        const int32_t piece = (uint32_t)left < piece_max ? left : (int32_t)piece_max;
        uint32_t offset = fraction;
        if (voice == 0)
            run_storing(sample, offset, step, row, piece, write);
        else
            run_adding(sample, offset, step, row, piece, write);
        sample = (const int8_t *)((uintptr_t)sample + (offset >> 8));
        fraction = offset & 0xFF;
        write += piece;
        left -= piece;
    }

    vt.voice_position[voice] = sample;
    vt.voice_fraction[voice] = (vt.voice_fraction[voice] & 0x00FFFFFFu) | fraction << 24;
    return destination + count;
}

void mixer_mix_voices(int32_t count, int32_t *destination) {
    VoiceTable &vt = voice_table;
    // voice_count is 1..8 by contract; more would index past the eight voices.
    uint16_t voices = output_state.voice_count;
    if (voices > VOICE_COUNT_MAX) voices = VOICE_COUNT_MAX;

    int voice = 0;
    do {  // voice 0 always, even with voice_count 0: it initialises the sums
        int32_t remaining = count;
        int32_t *write = destination;
        while (remaining > 0) {
            // Addresses compare unsigned; the wrap carries the overshoot into the loop once.
            uintptr_t position = (uintptr_t)vt.voice_position[voice];
            const uintptr_t end = (uintptr_t)vt.voice_end[voice];
            if (position >= end) {
                const uintptr_t wrapped = (uintptr_t)vt.voice_loop[voice] + (position - end);
                if (wrapped >= end) {
                    if (voice == 0) memset(write, 0, (size_t)remaining * sizeof(int32_t));
                    break;
                }
                position = wrapped;
                vt.voice_position[voice] = (const int8_t *)wrapped;
            }

            // The distance to the end in the loop's own 16.8 units, at 32 bits: a 128 KiB sample
            // is 2^25. Spans of 8 MiB and more (only sounds) are held to 2^31, which only
            // shortens the run: a run split in two mixes exactly what one would. The run is the
            // number of reads before the end, so its last offset stays below 2^31 + 2^24.
            const uintptr_t span = end - position;
            const uint32_t distance = span >= 1u << 23 ? 1u << 31
                                                       : ((uint32_t)span << 8) - (vt.voice_fraction[voice] >> 24);
            const uint32_t step = vt.voice_step[voice] >> 8;
            int32_t run = remaining;
            if (step) {
                const uint32_t reads = (distance - 1) / step + 1;
                if ((uint32_t)remaining > reads) run = (int32_t)reads;
            }

            write = mixer_run_voice(voice, run, write);
            remaining -= run;
        }
        ++voice;
    } while (voice < voices);
}
