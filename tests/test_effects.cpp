// The effect commands, tick by tick: the pitch and loudness each tick leaves in voice 0, with the
// memories, bounds and quirks of every command, and the commands that move the song position.
// Expected values are worked out by hand from NotePeriodTable and SineTable.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/output_state.h"
#include "player/effects.h"
#include "player/pitch_tables.h"
#include "player/sequencer.h"
#include "player/voice_control.h"
#include "tests/support/sequencer_harness.h"
#include "tests/support/song_fixture.h"

namespace {

using Row = TickRow;

// Fixture for the tests that step the player by hand instead of through a TickCase table.
// SampleOffset and SongPosition build on it as well, to add their own parameters.
class Effects : public TickTest {
protected:
    // For tests that lay out the song themselves: cells, orders and song length go into mod first,
    // then this call starts the player on them. Tests with a plain list of rows use start_rows
    // instead.
    void start() { start_in(DEFAULT_MODE); }
};

// The expected values in these tests are periods, while a voice holds a step. A step identifies
// its period only if no two periods share one, so strictly falling entries are a precondition for
// the pitch checks.
TEST_F(Effects, EveryPeriodHasItsOwnStepAtTheTestRate) {
    step_table_build(PITCH_RATE);
    // The strict comparison makes equal neighbours fail too, and starting at 1 gives every entry a
    // predecessor. Entry 0 must therefore hold the largest step.
    for (int p = 1; p < STEP_TABLE_SIZE; ++p) ASSERT_LT(StepTable[p], StepTable[p - 1]) << p;
}

// The handlers are called straight from the tables, outside a player tick, after one row tick has
// put a real note on voice 0. Without that note, a handler that disturbed the voice might go
// unnoticed.
TEST_F(Effects, EmptyEntriesAreCallableNoOps) {
    start_rows({{37, 1, 0, 0}});
    player_tick();
    const VoiceSnapshot voice = voice_snapshot(0);
    // A copy, not a reference: a reference would follow the handlers' changes and the comparison
    // below would always succeed.
    const ChannelState channel = player_state.channels[0];
    const uint8_t row = player_state.row, speed = player_state.speed, order = player_state.order_position;
    // Commands with nothing to do on a row tick: the slides work on the ticks after it. The second
    // list holds those with nothing to do after the row tick, such as 0xC and 0xF, which act once.
    // 0x8 and 0xE are in both, as they do nothing at all.
    const int row_empty[] = {0x1, 0x2, 0x5, 0x6, 0x8, 0xA, 0xE};
    const int other_empty[] = {0x8, 0x9, 0xB, 0xC, 0xD, 0xE, 0xF};
    // An effect word carries the command in its high byte and the parameter in its low byte, so
    // 0xA becomes 0x0AFF. With 0xFF both nibbles are non-zero, so a handler that used either of
    // them would leave a trace.
    for (int command : row_empty) RowTickEffects[command](0, &player_state.channels[0], (uint16_t)(command << 8 | 0xFF));
    for (int command : other_empty) OtherTickEffects[command](0, &player_state.channels[0], (uint16_t)(command << 8 | 0xFF));
    EXPECT_EQ(voice_snapshot(0), voice);
    // Comparing the whole structure also covers the memories, such as porta_speed and
    // vibrato_param, without naming each one.
    EXPECT_EQ(memcmp(&player_state.channels[0], &channel, sizeof channel), 0);
    EXPECT_EQ(player_state.row, row);
    EXPECT_EQ(player_state.speed, speed);
    EXPECT_EQ(player_state.order_position, order);
}

// ---- Pitch and loudness, tick by tick ------------------------------------------------------------

class EffectTicks : public TickTest, public ::testing::WithParamInterface<TickCase> {};

// A case gives its rows, then the period expected after each tick, then the loudness after each
// tick, and last the speed. An empty list leaves that quantity unchecked. Without a speed a row
// lasts six ticks, so two rows need twelve values.
TEST_P(EffectTicks, VoiceFollowsTheEffect) { run_tick_case(GetParam()); }

// Note 37 = 428; 41 = 339, 44 = 285; note 80 = 35, 84 = 28; note 3 = 3048, 7 = 2416.
INSTANTIATE_TEST_SUITE_P(
    Arpeggio, EffectTicks,
    ::testing::Values(
        TickCase{"CyclesAndRestartsEachRow", DEFAULT_MODE,
                 {{37, 1, 0x0, 0x47}, {0, 0, 0x0, 0x47}, {0, 0, 0x0, 0x00}},
                 {428, 339, 285, 428, 339, 285, 285, 339, 285, 428, 339, 285, 285, 285, 285, 285, 285, 285}},
        TickCase{"NotesAbove84SoundTheHighestNote", DEFAULT_MODE, {{80, 1, 0x0, 0xFF}}, {35, 28, 28, 35, 28, 28}},
        TickCase{"WithoutANoteStartsFromNoteZero", DEFAULT_MODE,
                 {{0, 0, 0x0, 0x37}},
                 {UNTOUCHED, 3048, 2416, 0, 3048, 2416}},
        TickCase{"EmptyEffectKeepsTheLastPitch", DEFAULT_MODE,
                 {{37, 1, 0x1, 0x10}, {0, 0, 0x0, 0x00}},
                 {428, 412, 396, 380, 364, 348, 348, 348, 348, 348, 348, 348}},
        TickCase{"OnlyPreparesAtSpeedOne", DEFAULT_MODE, {{37, 1, 0x0, 0x47}, {0, 0, 0x0, 0x47}}, {428, 428, 428}, {}, 1}),
    tick_case_name);

// The row tick leaves the pitch alone and the other five ticks move it, so 0x10 takes 428 to 428 -
// 5 * 16 = 348 in one row, and the next row begins by repeating 348. The bounds clamp instead of
// refusing the step: from 30, a step of 5 would give 25 and ends at 28. A speed of one has no
// ticks after the row tick, so nothing slides.
INSTANTIATE_TEST_SUITE_P(
    Portamento, EffectTicks,
    ::testing::Values(
        TickCase{"UpSlidesAcrossRows", DEFAULT_MODE,
                 {{37, 1, 0x1, 0x10}, {0, 0, 0x1, 0x10}},
                 {428, 412, 396, 380, 364, 348, 348, 332, 316, 300, 284, 268}},
        TickCase{"UpStopsAt28", DEFAULT_MODE, {{80, 1, 0x1, 0x05}}, {35, 30, 28, 28, 28, 28}},
        TickCase{"UpWithZeroLiftsPeriodZeroTo28", DEFAULT_MODE, {{0, 0, 0x1, 0x00}}, {UNTOUCHED, 28, 28, 28, 28, 28}},
        TickCase{"DownStopsAt3424", DEFAULT_MODE,
                 {{2, 1, 0x2, 0x20}, {0, 0, 0x2, 0x20}},
                 {3232, 3264, 3296, 3328, 3360, 3392, 3392, 3424, 3424, 3424, 3424, 3424}},
        TickCase{"DownRisesFromPeriodZero", DEFAULT_MODE, {{0, 0, 0x2, 0x05}}, {UNTOUCHED, 5, 10, 15, 20, 25}},
        TickCase{"NothingAtSpeedOne", DEFAULT_MODE, {{37, 1, 0x1, 0x10}, {0, 0, 0x2, 0x10}}, {428, 428, 428}, {}, 1}),
    tick_case_name);

// Note 25 = 856, 13 = 1712.
INSTANTIATE_TEST_SUITE_P(
    TonePortamento, EffectTicks,
    ::testing::Values(
        TickCase{"FallsToTheTargetAndStops", DEFAULT_MODE,
                 {{25, 1, 0x0, 0x00}, {37, 0, 0x3, 0x80}},
                 {856, 856, 856, 856, 856, 856, 856, 728, 600, 472, 428, 428}},
        TickCase{"RisesWithTheRememberedSpeed", DEFAULT_MODE,
                 {{37, 1, 0x0, 0x00}, {25, 0, 0x3, 0x40}, {0, 0, 0x3, 0x00}},
                 {428, 428, 428, 428, 428, 428, 428, 492, 556, 620, 684, 748, 748, 812, 856, 856, 856, 856}},
        TickCase{"ZeroSpeedWithoutMemoryStands", DEFAULT_MODE,
                 {{37, 1, 0x0, 0x00}, {25, 0, 0x3, 0x00}},
                 {428, 428, 428, 428, 428, 428, 428, 428, 428, 428, 428, 428}},
        TickCase{"WithoutANoteTargetsTheLatestNote", DEFAULT_MODE,
                 {{37, 1, 0x1, 0x20}, {0, 0, 0x3, 0x30}},
                 {428, 396, 364, 332, 300, 268, 268, 316, 364, 412, 428, 428}},
        TickCase{"WithVolumeSlideRunsOnTheLatestTarget", DEFAULT_MODE,
                 {{25, 1, 0x0, 0x00}, {37, 0, 0x3, 0x20}, {0, 0, 0x5, 0x02}},
                 {856, 856, 856, 856, 856, 856, 856, 824, 792, 760, 728, 696, 696, 664, 632, 600, 568, 536},
                 {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 62, 60, 58, 56, 54}},
        TickCase{"WithVolumeSlidePlaysItsNoteAtOnce", DEFAULT_MODE,
                 {{25, 1, 0x0, 0x00}, {37, 0, 0x3, 0x20}, {13, 0, 0x5, 0x00}},
                 {856, 856, 856, 856, 856, 856, 856, 824, 792, 760, 728, 696, 1712, 1680, 1648, 1616, 1584, 1552}},
        TickCase{"OnlyPreparesAtSpeedOne", DEFAULT_MODE, {{25, 1, 0x3, 0x10}, {0, 0, 0x3, 0x00}}, {UNTOUCHED, UNTOUCHED}, {}, 1}),
    tick_case_name);

// Depth 4 (>> 7): SineTable 0, 98, 180, 236, 255 give offsets 0, 3, 5, 7, 7; depth 15 gives
// 0, 21 (180), 29 (255), 5 (50), 28 (244), 11 (98). The offset is taken before the advance.
INSTANTIATE_TEST_SUITE_P(
    Vibrato, EffectTicks,
    ::testing::Values(
        TickCase{"ModulatesAndRemembersItsParameter", DEFAULT_MODE,
                 {{37, 1, 0x4, 0x44}, {0, 0, 0x4, 0x00}},
                 {428, 428, 431, 433, 435, 435, 435, 435, 433, 431, 428, 425}},
        TickCase{"PositionCarriesAcrossNotes", DEFAULT_MODE,
                 {{37, 1, 0x4, 0x44}, {37, 0, 0x4, 0x44}},
                 {428, 428, 431, 433, 435, 435, 428, 435, 433, 431, 428, 425}},
        TickCase{"HeldAt3424", DEFAULT_MODE,
                 {{1, 1, 0x4, 0x8F}, {0, 0, 0x4, 0x00}},
                 {3424, 3424, 3424, 3424, 3424, 3424, 3424, 3403, 3395, 3403, 3424, 3424}},
        TickCase{"HeldAt28", DEFAULT_MODE, {{84, 1, 0x4, 0xFF}}, {28, 28, 57, 33, 28, 28}},
        TickCase{"PeriodZeroIsHeldAt28", DEFAULT_MODE, {{0, 0, 0x4, 0x11}}, {UNTOUCHED, 28, 28, 28, 28, 28}},
        TickCase{"ZeroSpeedStandsStill", DEFAULT_MODE, {{37, 1, 0x4, 0x08}}, {428, 428, 428, 428, 428, 428}},
        TickCase{"WithVolumeSlideUsesTheRememberedParameter", DEFAULT_MODE,
                 {{37, 2, 0x4, 0x44}, {0, 0, 0x6, 0x20}},
                 {428, 428, 431, 433, 435, 435, 435, 435, 433, 431, 428, 425},
                 {32, 32, 32, 32, 32, 32, 32, 34, 36, 38, 40, 42}},
        TickCase{"OnlyPreparesAtSpeedOne", DEFAULT_MODE, {{37, 1, 0x4, 0x44}, {0, 0, 0x4, 0x00}}, {428, 428}, {}, 1}),
    tick_case_name);

// Depth 8 (>> 6): offsets 0, 12, 22, 29, 31; depth 15: 42 (180), 59 (255).
INSTANTIATE_TEST_SUITE_P(
    Tremolo, EffectTicks,
    ::testing::Values(
        TickCase{"ModulatesTheLoudnessNotTheVolume", DEFAULT_MODE,
                 {{37, 2, 0x7, 0x48}, {0, 0, 0x7, 0x00}},
                 {428, 428, 428, 428, 428, 428, 428, 428, 428, 428, 428, 428},
                 {32, 32, 44, 54, 61, 63, 63, 61, 54, 44, 32, 20}},
        TickCase{"HeldWithin0And64", DEFAULT_MODE,
                 {{37, 3, 0x7, 0x8F}, {0, 0, 0x7, 0x00}},
                 {},
                 {10, 10, 52, 64, 52, 10, 10, 0, 0, 0, 10, 52}},
        TickCase{"VolumeSlideStartsFromTheUnmodulatedVolume", DEFAULT_MODE,
                 {{37, 2, 0x7, 0x48}, {0, 0, 0xA, 0x10}},
                 {},
                 {32, 32, 44, 54, 61, 63, 63, 33, 34, 35, 36, 37}}),
    tick_case_name);

// Instruments 1, 2 and 3 start at volumes 64, 32 and 10. The high nibble of 0xA slides up and the
// low one down, on the five ticks after the row tick; when both are set, up wins, so 0x11 goes
// from 10 to 15. Slides clamp: 0xF0 gives 25, 40, 55 and then 64 instead of 70. 0xC acts on the
// row tick itself and clamps too, so 0x41 (65) gives 64.
INSTANTIATE_TEST_SUITE_P(
    Volume, EffectTicks,
    ::testing::Values(
        TickCase{"SlideDownStopsAtZero", DEFAULT_MODE, {{37, 3, 0xA, 0x0F}}, {}, {10, 0, 0, 0, 0, 0}},
        TickCase{"BothNibblesSlideUp", DEFAULT_MODE, {{37, 3, 0xA, 0x11}}, {}, {10, 11, 12, 13, 14, 15}},
        TickCase{"SlideStopsAt64AndAccumulates", DEFAULT_MODE,
                 {{37, 3, 0xA, 0xF0}, {0, 0, 0xA, 0x01}},
                 {},
                 {10, 25, 40, 55, 64, 64, 64, 63, 62, 61, 60, 59}},
        TickCase{"SlideOfZeroKeepsTheVolume", DEFAULT_MODE, {{37, 3, 0xA, 0x00}}, {}, {10, 10, 10, 10, 10, 10}},
        TickCase{"SlideDoesNothingAtSpeedOne", DEFAULT_MODE, {{37, 3, 0xA, 0x0F}, {0, 0, 0xA, 0x0F}}, {}, {10, 10}, 1},
        TickCase{"SetZero", DEFAULT_MODE, {{37, 1, 0xC, 0x00}}, {}, {0}},
        TickCase{"SetHalf", DEFAULT_MODE, {{37, 1, 0xC, 0x20}}, {}, {32}},
        TickCase{"SetFull", DEFAULT_MODE, {{37, 2, 0xC, 0x40}}, {}, {64}},
        TickCase{"SetAbove64Gives64", DEFAULT_MODE, {{37, 2, 0xC, 0x41}}, {}, {64}},
        TickCase{"SetFFGives64", DEFAULT_MODE, {{37, 2, 0xC, 0xFF}}, {}, {64}},
        TickCase{"UnusedCommandsDoNothing", DEFAULT_MODE,
                 {{37, 2, 0x8, 0xFF}, {0, 0, 0xE, 0x12}},
                 {428, 428, 428, 428, 428, 428, 428, 428, 428, 428, 428, 428},
                 {32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32}}),
    tick_case_name);

// ---- Memories ----------------------------------------------------------------------------------

TEST_F(Effects, VibratoAndTremoloMergeTheirParameterNibbleByNibble) {
    struct Case {
        int command;
        int first, second, merged;
    };
    // A zero nibble keeps the remembered one and a non-zero nibble replaces it: 0x48 followed by
    // 0x02 keeps the 4 and takes the 2, giving 0x42, while 0x30 gives 0x38.
    const Case cases[] = {
        {0x4, 0x48, 0x02, 0x42}, {0x4, 0x48, 0x30, 0x38}, {0x4, 0x48, 0x00, 0x48}, {0x4, 0x48, 0x5A, 0x5A},
        {0x7, 0x48, 0x02, 0x42}, {0x7, 0x48, 0x30, 0x38}, {0x7, 0x48, 0x00, 0x48}, {0x7, 0x48, 0x5A, 0x5A},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.command << " " << c.first << " then " << c.second);
        // The cases share one fixture, so each needs a fresh pattern; otherwise cells of the
        // previous case could remain in the song.
        mod.patterns.clear();
        mod.add_pattern();
        start_rows({{37, 1, c.command, c.first}, {0, 0, c.command, c.second}});
        // Six ticks for row 0 and the row tick of row 1, which is where the second parameter is
        // merged.
        ticks(7);
        const ChannelState &channel = player_state.channels[0];
        EXPECT_EQ(c.command == 0x4 ? channel.vibrato_param : channel.tremolo_param, c.merged);
        // The merged parameter also goes back into the effect word, for example 0x0442, so the
        // later ticks of the row see the full parameter and not the one written in the cell.
        EXPECT_EQ(channel.effect_word, c.command << 8 | c.merged);
    }
}

// Each check falls right after a row tick: tick 7 for row 1, tick 13 for row 2 and tick 19 for row
// 3. Target and speed are thus seen as the row tick sets them, before any slide of that row.
TEST_F(Effects, TonePortamentoRowTickKeepsTheSpeedInForce) {
    start_rows({{37, 1, 0x0, 0x00}, {25, 0, 0x3, 0x40}, {13, 0, 0x3, 0x00}, {0, 0, 0x5, 0x00}});
    ticks(7);
    EXPECT_EQ(player_state.channels[0].porta_speed, 0x40);
    // Note 25 becomes the target, period 856, instead of being played at once.
    EXPECT_EQ(player_state.channels[0].porta_target, 856);
    ticks(6);
    EXPECT_EQ(player_state.channels[0].effect_word, 0x0340);  // parameter 0 replaced by the memory
    EXPECT_EQ(player_state.channels[0].porta_target, 1712);
    ticks(6);
    // 0x5 neither sets the target nor the speed.
    EXPECT_EQ(player_state.channels[0].porta_target, 1712);
    EXPECT_EQ(player_state.channels[0].porta_speed, 0x40);
}

// Row 1 names the note already sounding, so pitch and target are both 428 from the start and the
// slide has no distance to cover.
TEST_F(Effects, TonePortamentoAtItsTargetWritesNothing) {
    start_rows({{37, 1, 0x0, 0x00}, {37, 0, 0x3, 0x10}});
    ticks(7);
    // The marker is planted after the row tick of row 1. Rewriting the same pitch on each tick
    // would be inaudible, but it would overwrite this value and so be caught.
    voice_table.voice_step[0] = 12345;  // a change made by someone else stays
    // Ticks 8 to 12 are the five slide ticks of row 1; tick 13 would already read the next row.
    for (int tick = 8; tick <= 12; ++tick) {
        player_tick();
        EXPECT_EQ(voice_table.voice_step[0], 12345u) << "tick " << tick;
    }
}

TEST_F(Effects, ArpeggioPeriodsAreKeptWhenItStops) {
    start_rows({{37, 1, 0x0, 0x47}, {0, 0, 0x0, 0x00}, {49, 0, 0x0, 0x00}});
    // Two full rows and the row tick of the third. The empty effect in row 1 and the new note in
    // row 2 must both leave the stored periods as row 0 left them.
    ticks(13);
    const uint16_t *periods = player_state.channels[0].arpeggio_periods;
    // Each of the five ticks after the row tick rotates the list by one and sounds its first
    // entry. Three rotations bring back 428, 339, 285, so five have the effect of two, and 285
    // comes first.
    EXPECT_EQ(periods[0], 285);  // rotated five times from 428, 339, 285
    EXPECT_EQ(periods[1], 428);
    EXPECT_EQ(periods[2], 339);
    EXPECT_EQ(period_heard(0), 214);  // the new note sets the pitch again
}

// ---- Sample offset -------------------------------------------------------------------------------

struct OffsetCase {
    const char *name;
    // The last row carries the 0x9 under test; the rows before it bring the voice into the state
    // it meets.
    std::vector<Row> rows;
    int played_offset;        // where the mixer has got to before the last row (-1: not moved)
    int expected_instrument;  // the sample whose start the position is measured from (0: null)
    // In bytes from that start: the parameter times 256 where the effect applies, or the position
    // already reached where it is ignored.
    int expected_offset;
};

class SampleOffset : public Effects, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(SampleOffset, PositionAfterTheLastRow) {
    const OffsetCase &c = GetParam();
    start_rows(c.rows);
    // Runs the rows before the last to their end, six ticks each. With a single row this is no
    // tick at all, and the player_tick below is the very first.
    ticks(6 * ((int)c.rows.size() - 1));
    // Puts the mixer's progress in by hand, since no mixing happens here. Sample 4 can be fixed
    // because each case with a played_offset sounds instrument 4.
    if (c.played_offset >= 0) voice_table.voice_position[0] = song->sample_start[4] + c.played_offset;
    // Taken before the last row, to show below that moving the position leaves the end where it
    // was.
    const int8_t *end = voice_table.voice_end[0];
    player_tick();
    const int8_t *start = song->sample_start[c.expected_instrument];
    // Where the expected start is null, the position must be null as well, and no offset is added
    // to a null pointer.
    EXPECT_EQ(voice_table.voice_position[0], start ? start + c.expected_offset : nullptr);
    // With a single row the voice had no sample before the tick under test, so there is no earlier
    // end to compare with.
    if (c.rows.size() > 1) {
        EXPECT_EQ(voice_table.voice_end[0], end);
    }
}

// Sample 4 is 1024 bytes long, so a played offset of 1030 lies past its end and 0x08, or 2048,
// points well beyond it. The effect stores such a position unclamped; keeping the reads inside the
// sample is left to the mixer.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleOffset,
    ::testing::Values(
        OffsetCase{"WithANote", {{37, 4, 0x9, 0x02}}, -1, 4, 512},
        OffsetCase{"ZeroWithoutANoteRewinds", {{37, 4, 0x0, 0x00}, {0, 0, 0x9, 0x00}}, 300, 4, 0},
        OffsetCase{"AfterTheSampleEndedRestarts", {{37, 4, 0x0, 0x00}, {0, 0, 0x9, 0x01}}, 1030, 4, 256},
        OffsetCase{"BeyondTheEndIsKept", {{37, 4, 0x9, 0x08}}, -1, 4, 2048},
        // The channel's instrument is 6 but the voice still plays 4 up to 4's end: left alone.
        OffsetCase{"NewInstrumentWithoutNoteIsIgnored", {{37, 4, 0x0, 0x00}, {0, 6, 0x9, 0x01}}, 300, 4, 300},
        OffsetCase{"NoSampleYetIsIgnored", {{0, 0, 0x9, 0x01}}, -1, 0, 0}),
    [](const testing::TestParamInfo<OffsetCase> &param_info) { return std::string(param_info.param.name); });

// The channel still has instrument 4 from row 0 when a separate sound takes over its voice.
// Applying the offset then would put the position in sample 4 while the end stayed in the sound's
// data, two unrelated blocks.
TEST_F(Effects, SampleOffsetLeavesASoundOnTheVoiceAlone) {
    start_rows({{37, 4, 0x0, 0x00}, {0, 0, 0x9, 0x01}});
    ticks(6);
    std::vector<int8_t> data(100, 5);
    const Sound sound{428, 64, 100, data.data()};
    // Replaces the sample between two rows, just before the row tick that carries the 0x9. The
    // data vector must outlive the checks, since the voice points into it.
    voice_play(0, &sound);
    player_tick();
    EXPECT_EQ(voice_table.voice_position[0], data.data());
    EXPECT_EQ(voice_table.voice_end[0], data.data() + 100);
}

// What the mixer makes of an offset beyond the end: silence without a loop; with a loop the
// overshoot carries into it, and silence once the overshoot reaches the loop's length.
TEST_F(Effects, SampleOffsetBeyondTheEndIsMixedWithinTheSample) {
    struct Case {
        int instrument, param;
        int first_byte;  // index into the sample of the first byte mixed; -1 silent
    };
    // Sample 5 ends its loop at 1024 and the loop is 512 bytes long. Offset 0x05 is 1280, an
    // overshoot of 256, so mixing begins at 512 + 256 = 768. Offset 0x06 is 1536, an overshoot of
    // 512, which equals the loop's length and gives silence.
    const Case cases[] = {
        {4, 0x03, 768},  // within the sample
        {4, 0x04, -1},   // exactly at the end of a sample without a loop
        {5, 0x05, 768},  // 256 past the loop's end: 256 into the loop, which starts at 512
        {5, 0x06, -1},   // an overshoot of the loop's whole length
        {5, 0x0C, -1},
    };
    // The 256 extra bytes leave room to move the table up to a 256-byte boundary. Rounding up
    // skips at most 255 bytes, so the full table still fits; a block at an address ending in 0x10
    // loses 240. The vector has to live as long as the mixer uses the table.
    std::vector<int8_t> volume_table_block(VOLUME_TABLE_BYTES + 256);
    int8_t *table = (int8_t *)(((uintptr_t)volume_table_block.data() + 255) & ~(uintptr_t)255);
    volume_table_build(table);
    output_state.volume_table = table;
    output_state.voice_count = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "instrument " << c.instrument << ", offset " << c.param * 256);
        mod.patterns.clear();
        mod.add_pattern();
        start_rows({{37, c.instrument, 0x9, c.param}});
        player_tick();
        // Overrides what the row tick set for note 37, so that output sample i corresponds to byte
        // first_byte + i. It must come after player_tick, which would otherwise replace it.
        voice_table.voice_step[0] = 0x10000;  // one byte per output sample
        voice_table.voice_volume[0] = 64;     // the bytes themselves
        // Starting from ones instead of zeros shows that the mixer really writes silence;
        // untouched sums would otherwise pass for it.
        int32_t sums[4] = {1, 1, 1, 1};
        mixer_mix_voices(4, sums);
        // Instruments count from 1 and the samples vector from 0.
        const ModSample &sample = mod.samples[c.instrument - 1];
        for (int i = 0; i < 4; ++i) {
            const int expected = c.first_byte < 0 ? 0 : sample.data[c.first_byte + i];
            EXPECT_EQ(sums[i], expected) << "sample " << i;
        }
    }
}

// ---- Song position: 0xB, 0xD, 0xF ------------------------------------------------------------------

struct PositionCase {
    const char *name;
    std::vector<std::pair<int, Row>> row0;  // (channel, cell) of row 0 of order 0's pattern
    int next_order;                          // the order the next pattern start takes; -1: none
    // Speed and tempo as they stand right after row 0's tick; 6 and 125 are the values in force
    // when no 0xF changes them.
    int speed;
    int tempo;
};

class SongPosition : public Effects, public ::testing::WithParamInterface<PositionCase> {};

// Orders 0 .. 3 play patterns 3, 2, 1, 0; each pattern names itself with a note in row 1.
TEST_P(SongPosition, RowZeroEffectsSetTheNextPattern) {
    const PositionCase &c = GetParam();
    // Set before start, as the samples per tick checked below depend on it.
    output_state.mix_rate = 22222;
    mod.song_length = 4;
    for (int p = 1; p < 4; ++p) mod.add_pattern();
    for (int order = 0; order < 4; ++order) mod.orders[order] = (uint8_t)(3 - order);
    for (int p = 0; p < 4; ++p) {
        mod.cell(p, 0, 1) = mod_note(10 + p, 1);
        mod.cell(p, 1, 1) = mod_note(10 + p, 1);
    }
    // Order 0 plays pattern 3, so the case's cells go there. A cell on channel 1 replaces the
    // naming note of row 0; the one in row 1 stays.
    for (const auto &entry : c.row0) {
        const Row &row = entry.second;
        mod.cell(3, 0, entry.first) = mod_note(row.note, row.instrument, row.command, row.param);
    }
    start();

    player_tick();
    EXPECT_EQ(player_state.speed, c.speed);
    EXPECT_EQ(player_state.tempo, c.tempo);
    // Integer division drops the fraction: at tempo 125 this is 14222080 / 32000 = 444.
    EXPECT_EQ(output_state.samples_per_tick, 22222 * 640 / (c.tempo * 256));
    // The row lasts the new speed, its row tick included; the next tick that finds at most one
    // tick left is the next row tick.
    int ticks_in_row = 1;
    // The limit of 64 ends the loop if the counter never runs down; the longest row in the cases
    // has 31 ticks.
    while (player_state.tick_counter > 1 && ticks_in_row < 64) {
        player_tick();
        ++ticks_in_row;
    }
    player_tick();
    EXPECT_EQ(ticks_in_row, c.speed);
    const int pattern = c.next_order < 0 ? 3 : 3 - c.next_order;
    // The pointer stands just after the row last read, and a row has four cells. A new pattern has
    // had row 0 read, which gives + 4; going on in pattern 3 has had row 1 read, which gives + 8.
    EXPECT_EQ(player_state.row_pointer, song->patterns[pattern] + 4 * (c.next_order < 0 ? 2 : 1));
    // Order 0 reads this row 0 again, whose effects then set the position once more.
    if (c.next_order != 0) {
        // order_position has already moved past the order being played: it is 1 while order 0
        // plays and 3 after a jump to order 2.
        EXPECT_EQ(player_state.order_position, c.next_order < 0 ? 1 : c.next_order + 1);
    }
}

// Channels are handled in ascending order, so the highest one has the last word between two jumps,
// two speeds or two tempos. A jump beats a break on either side of it. The break's parameter does
// not choose a row: 0x20 still begins at row 0. For 0xF, 1 to 31 set the speed, 32 and above the
// tempo, and 0 is ignored, hence the cases at 0x1F and 0x20.
INSTANTIATE_TEST_SUITE_P(
    Cases, SongPosition,
    ::testing::Values(
        PositionCase{"NoEffectGoesOnInThePattern", {}, -1, 6, 125},
        PositionCase{"PatternBreakStartsTheNextOrder", {{2, {0, 0, 0xD, 0x20}}}, 1, 6, 125},
        PositionCase{"HighestChannelJumpWins", {{1, {0, 0, 0xB, 0x02}}, {3, {0, 0, 0xB, 0x01}}}, 1, 6, 125},
        PositionCase{"JumpBeatsALaterBreak", {{0, {0, 0, 0xB, 0x03}}, {2, {0, 0, 0xD, 0x10}}}, 3, 6, 125},
        PositionCase{"JumpBeatsAnEarlierBreak", {{0, {0, 0, 0xD, 0x00}}, {2, {0, 0, 0xB, 0x02}}}, 2, 6, 125},
        PositionCase{"JumpBeyondTheSongStartsOrderZero", {{0, {0, 0, 0xB, 0x07}}}, 0, 6, 125},
        PositionCase{"HighestChannelSpeedWins", {{1, {0, 0, 0xF, 0x03}}, {2, {0, 0, 0xF, 0x05}}}, -1, 5, 125},
        PositionCase{"HighestChannelTempoWins", {{0, {0, 0, 0xF, 0x40}}, {3, {0, 0, 0xF, 0x50}}}, -1, 6, 0x50},
        PositionCase{"SpeedAndTempoFromTwoChannels", {{0, {0, 0, 0xF, 0x04}}, {3, {0, 0, 0xF, 0x60}}}, -1, 4, 0x60},
        PositionCase{"ZeroChangesNothing", {{0, {0, 0, 0xF, 0x00}}}, -1, 6, 125},
        PositionCase{"Speed31", {{0, {0, 0, 0xF, 0x1F}}}, -1, 31, 125},
        PositionCase{"Tempo32", {{0, {0, 0, 0xF, 0x20}}}, -1, 6, 32},
        PositionCase{"Tempo255", {{0, {0, 0, 0xF, 0xFF}}}, -1, 6, 255},
        PositionCase{"SpeedOneWithAJump", {{0, {0, 0, 0xF, 0x01}}, {2, {0, 0, 0xB, 0x02}}}, 2, 1, 125}),
    [](const testing::TestParamInfo<PositionCase> &param_info) { return std::string(param_info.param.name); });

// A break or jump only notes where to go next; the switch waits for the following row tick. Were
// it made at once, channels 1 and 2 would take their cells from another row and the notes 49 and
// 37 would be lost.
TEST_F(Effects, ChannelsAfterABreakStillReadTheCurrentRow) {
    mod.cell(0, 0, 0) = mod_effect(0xD, 0);
    mod.cell(0, 0, 1) = mod_note(49, 1, 0xB, 0);
    mod.cell(0, 0, 2) = mod_note(37, 2);
    start();
    player_tick();
    EXPECT_EQ(period_heard(1), 214);
    EXPECT_EQ(period_heard(2), 428);
    EXPECT_EQ(player_state.row_pointer, song->patterns[0] + 4);  // row 1 follows in the loop
}

// At the 64th row a break changes nothing, and a jump still chooses the order that follows.
TEST_F(Effects, BreakAndJumpInTheLastRow) {
    struct Case {
        int command, param, next_pattern;
    };
    // Each pattern sits at the order of the same number, so next_pattern is also the order
    // reached. Pattern 1 follows anyway, and the breaks must not skip it; the jumps to 2 and 0
    // show that 0xB still decides.
    const Case cases[] = {{0x0, 0x00, 1}, {0xD, 0x00, 1}, {0xD, 0x30, 1}, {0xB, 0x02, 2}, {0xB, 0x00, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.command << " " << c.param);
        mod.patterns.clear();
        for (int p = 0; p < 3; ++p) {
            mod.add_pattern();
            mod.orders[p] = (uint8_t)p;
            // Speed 1 makes each row last one tick, so the 64 ticks below read exactly the 64
            // rows. It sits on channel 3 to keep clear of the command under test on channel 0.
            mod.cell(p, 0, 3) = mod_effect(0xF, 1);
        }
        mod.song_length = 3;
        mod.cell(0, 63, 0) = mod_effect(c.command, c.param);
        start();
        ticks(64);
        // row counts the rows read, so 64 means the last one is done and the next tick has to
        // begin a pattern.
        EXPECT_EQ(player_state.row, 64);
        player_tick();
        EXPECT_EQ(player_state.row_pointer, song->patterns[c.next_pattern] + 4);
    }
}

}  // namespace
