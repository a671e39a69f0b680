#include <gtest/gtest.h>

#include "player/pitch_tables.h"

TEST(PitchTables, NotePeriodTableEndsAndMiddle) {
    EXPECT_EQ(NotePeriodTable[0], 0);
    EXPECT_EQ(NotePeriodTable[1], 3424);
    EXPECT_EQ(NotePeriodTable[37], 428);
    EXPECT_EQ(NotePeriodTable[84], 28);
    for (int n = 2; n < NOTE_COUNT; ++n) EXPECT_LT(NotePeriodTable[n], NotePeriodTable[n - 1]) << n;
}

TEST(PitchTables, SineTableIsRoundedHalfWave) {
    EXPECT_EQ(SineTable[0], 0);
    EXPECT_EQ(SineTable[16], 255);
    EXPECT_EQ(SineTable[31], 25);
    // Symmetric about the peak: entry k and entry 32 - k are the same.
    for (int k = 1; k < 16; ++k) EXPECT_EQ(SineTable[k], SineTable[32 - k]) << k;
}

TEST(PitchTables, StepTableAt22222) {
    EXPECT_EQ(step_numerator(22222), 10556079u);
    step_table_build(22222);
    EXPECT_EQ(StepTable[0], 10556079u);  // period 0 divides by 1
    EXPECT_EQ(StepTable[28], 364002u);
    EXPECT_EQ(StepTable[428], 24606u);
    EXPECT_EQ(StepTable[3424], 3082u);
}

TEST(PitchTables, StepTableRebuiltForEachRate) {
    step_table_build(44100);
    EXPECT_EQ(StepTable[0], step_numerator(44100));
    EXPECT_EQ(StepTable[428], step_numerator(44100) / 429);
    step_table_build(55);  // the lowest rate whose numerator fits in 32 bits
    EXPECT_EQ(StepTable[0], (uint32_t)((3579364ull << 16) / 55));
}
