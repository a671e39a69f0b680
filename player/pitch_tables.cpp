#include "player/pitch_tables.h"

const uint16_t NotePeriodTable[NOTE_COUNT] = {
    0,                                                                 // no note
    3424, 3232, 3048, 2880, 2712, 2560, 2416, 2280, 2152, 2032, 1920, 1812,  // notes 1 .. 12
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960,  906,   // notes 13 .. 24
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480,  453,   // notes 25 .. 36
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240,  226,   // notes 37 .. 48
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120,  113,   // notes 49 .. 60
    107,  101,  95,   90,   85,   80,   75,   71,   67,   63,   60,   56,    // notes 61 .. 72
    53,   50,   47,   45,   42,   40,   37,   35,   33,   31,   30,   28,    // notes 73 .. 84
};

// round(255 * sin(pi * k / 32)): the rising and falling quarter of one half-wave.
const uint8_t SineTable[SINE_TABLE_SIZE] = {
    0,   25,  50,  74,  98,  120, 142, 162, 180, 197, 212, 225, 236, 244, 250, 254,  // k = 0 .. 15
    255, 254, 250, 244, 236, 225, 212, 197, 180, 162, 142, 120, 98,  74,  50,  25,   // k = 16 .. 31
};

uint32_t StepTable[STEP_TABLE_SIZE];

uint32_t step_numerator(uint16_t mix_rate) {
    return (uint32_t)(((uint64_t)PERIOD_CLOCK << 16) / mix_rate);
}

void step_table_build(uint16_t mix_rate) {
    const uint32_t numerator = step_numerator(mix_rate);
    // Divisor p + 1 rather than p: period 0 (a portamento towards no note) stays a valid index.
    for (uint32_t period = 0; period < (uint32_t)STEP_TABLE_SIZE; ++period)
        StepTable[period] = numerator / (period + 1);
}
