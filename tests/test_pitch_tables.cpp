// The pitch tables against values worked out outside the code: ProTracker's published periods,
// the sine values rounded by hand, and StepTable entries computed separately
// ((3579364 << 16) / rate, then divided by period + 1).
#include <gtest/gtest.h>

#include "player/pitch_tables.h"

namespace {

// ProTracker's periods at finetune 0, C-1 to B-3: notes 25 .. 60 of the table.
const uint16_t PROTRACKER_PERIODS[36] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,  // C-1 .. B-1
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,  // C-2 .. B-2
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,  // C-3 .. B-3
};

TEST(PitchTables, NotePeriodTableHoldsProTrackersPeriodsAndTheirOctaves) {
    EXPECT_EQ(NotePeriodTable[0], 0) << "no note";
    for (int i = 0; i < 36; ++i) EXPECT_EQ(NotePeriodTable[25 + i], PROTRACKER_PERIODS[i]) << 25 + i;
    // The two octaves below double the period; the two above halve it, dropping the half.
    for (int n = 1; n <= 24; ++n) EXPECT_EQ(NotePeriodTable[n], 2 * NotePeriodTable[n + 12]) << n;
    for (int n = 61; n <= 84; ++n) EXPECT_EQ(NotePeriodTable[n], NotePeriodTable[n - 12] / 2) << n;
    EXPECT_EQ(NotePeriodTable[1], PERIOD_MAX);
    EXPECT_EQ(NotePeriodTable[84], PERIOD_MIN);
}

TEST(PitchTables, SineTableIsRoundedHalfWave) {
    // round(255 * sin(pi * k / 32)) for k = 0 .. 16, worked out separately.
    const uint8_t rising[17] = {0,   25,  50,  74,  98,  120, 142, 162, 180,
                                197, 212, 225, 236, 244, 250, 254, 255};
    for (int k = 0; k <= 16; ++k) EXPECT_EQ(SineTable[k], rising[k]) << k;
    // Symmetric about the peak: entry k and entry 32 - k are the same.
    for (int k = 1; k < 16; ++k) EXPECT_EQ(SineTable[32 - k], rising[k]) << k;
}

TEST(PitchTables, StepTableForEachRate) {
    const struct {
        uint16_t rate;
        uint32_t numerator;
        uint32_t at_0, at_1, at_28, at_428, at_856, at_3424;
    } cases[] = {
        {22222, 10556079u, 10556079u, 5278039u, 364002u, 24606u, 12317u, 3082u},
        {44100, 5319210u, 5319210u, 2659605u, 183421u, 12399u, 6206u, 1553u},
        {8000, 29322149u, 29322149u, 14661074u, 1011108u, 68349u, 34214u, 8561u},
        // The lowest rate whose numerator fits in 32 bits.
        {55, 4265039983u, 4265039983u, 2132519991u, 147070344u, 9941818u, 4976709u, 1245267u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(step_numerator(c.rate), c.numerator);
        step_table_build(c.rate);  // rebuilt whole for each rate
        EXPECT_EQ(StepTable[0], c.at_0) << "period 0 divides by 1";
        EXPECT_EQ(StepTable[1], c.at_1);
        EXPECT_EQ(StepTable[28], c.at_28);
        EXPECT_EQ(StepTable[428], c.at_428);
        EXPECT_EQ(StepTable[856], c.at_856);
        EXPECT_EQ(StepTable[3424], c.at_3424);
    }
}

}  // namespace
