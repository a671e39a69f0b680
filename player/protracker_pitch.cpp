#include "player/protracker_pitch.h"

#include "output/dsp_rate.h"
#include "player/replay_mode.h"

uint32_t ProTrackerStepTable[STEP_TABLE_SIZE];

namespace {

uint8_t selected_clock = AMIGA_CLOCK_PAL;

constexpr uint32_t STEP_GRAIN_HALF = 0x80;

}  // namespace

int32_t player_set_amiga_clock(uint8_t clock) {
    if (clock != AMIGA_CLOCK_PAL && clock != AMIGA_CLOCK_NTSC) return -1;
    selected_clock = clock;
    return 0;
}

uint8_t player_amiga_clock(void) { return selected_clock; }

void protracker_steps_build(void) {
    const uint32_t clock = selected_clock == AMIGA_CLOCK_NTSC ? AMIGA_CLOCK_NTSC_HZ : AMIGA_CLOCK_PAL_HZ;
    // StepTable[0] is (PERIOD_CLOCK << 16) / rate; the same for this clock, without a second
    // division by the rate.
    const uint32_t numerator = (uint32_t)((uint64_t)StepTable[0] * clock / PERIOD_CLOCK);
    // The mixer steps in 1/256ths of a byte (bits 8..15 of the step; bits 0..7 enter only its run
    // lengths, which stay safe for any step): half a 1/256th more makes the step it takes the
    // nearest to the true pitch rather than the one below. At 22222 Hz a grain is 36 cents at
    // C-1, 18 at C-2, 5 at B-3: truncated, every note would sound flat by up to that much;
    // rounded, it is off by at most half of it, either way. The formats' renderer takes the whole
    // step, which needs no rounding (there the half grain would put C-3 11 cents sharp at 44.1 kHz).
    const uint32_t grain_half = output_steps_whole() ? 0 : STEP_GRAIN_HALF;
    ProTrackerStepTable[0] = numerator;
    for (uint32_t period = 1; period < (uint32_t)STEP_TABLE_SIZE; ++period)
        ProTrackerStepTable[period] = numerator / period + grain_half;
}
