// Pitch and waveform tables shared by the loaders, the sequencer, the effects and voice control.
#pragma once
#include <stdint.h>

// 8363 Hz at period 428 (note 37): links MOD periods with sample rates.
constexpr uint32_t PERIOD_CLOCK = 3579364;

constexpr int NOTE_COUNT = 85;         // entry 0 = no note, 1 .. 84 = seven octaves
constexpr int SINE_TABLE_SIZE = 32;    // one half-wave
constexpr int STEP_TABLE_SIZE = 3425;  // periods 0 .. 3424 are valid indexes
constexpr int16_t PERIOD_MIN = 28;     // NotePeriodTable[84]
constexpr int16_t PERIOD_MAX = 3424;   // NotePeriodTable[1]

extern const uint16_t NotePeriodTable[NOTE_COUNT];
extern const uint8_t SineTable[SINE_TABLE_SIZE];

// 16.16 source bytes per output sample, indexed by period; zero until the first step_table_build.
extern uint32_t StepTable[STEP_TABLE_SIZE];

// Fills StepTable for a mixing rate in Hz (at least 55, or the numerator overflows 32 bits).
void step_table_build(uint16_t mix_rate);

// (PERIOD_CLOCK << 16) / mix_rate, the numerator that StepTable divides by period + 1.
uint32_t step_numerator(uint16_t mix_rate);

// A period whose StepTable entry is `step`, or -1 when no entry is: what a voice's step says
// about the pitch it was given (tests and fuzz targets check steps with it). StepTable never
// rises as the period rises, so a binary search finds one.
inline int step_table_period(uint32_t step) {
    int low = 0, high = STEP_TABLE_SIZE - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        if (StepTable[middle] == step) return middle;
        if (StepTable[middle] > step) low = middle + 1;
        else high = middle - 1;
    }
    return -1;
}
