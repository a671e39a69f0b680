// ProTracker mode's pitch: an Amiga's period becomes a rate through the Amiga's own clock, with
// no offset, where the default mode keeps its NTSC clock and its period + 1 (StepTable).
#pragma once
#include <stdint.h>
#include "player/pitch_tables.h"

// The clocks of the two Amigas, in Hz: the PAL machines most MODs were composed on (and the one
// today's players assume), and the NTSC ones whose clock the default mode's tables use.
constexpr uint32_t AMIGA_CLOCK_PAL_HZ = 3546895;
constexpr uint32_t AMIGA_CLOCK_NTSC_HZ = 3579364;

// 16.16 steps for ProTracker mode, indexed by period (0 .. 3424): the clock / period samples a
// second the Amiga plays, at the rate StepTable was built for, rounded to the mixer's 1/256 grain.
// Built by protracker_steps_build.
extern uint32_t ProTrackerStepTable[STEP_TABLE_SIZE];

// Fills ProTrackerStepTable from StepTable's numerator (its entry 0), so it follows whatever rate
// that table was built for, at the clock chosen with player_set_amiga_clock.
void protracker_steps_build(void);
