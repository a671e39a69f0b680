// ProTracker mode, tick by tick: each 0xE command, finetune, the break row, jumps, loops, delays,
// F00 and instrument-only rows, with tiny songs. Expected values are worked out by hand from
// ProTracker 2.3's period tables and rules (C-2 = note 37 = period 428 at finetune 0).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mixer/voices.h"
#include "player/pitch_tables.h"
#include "player/protracker.h"
#include "player/protracker_pitch.h"
#include "player/replay_mode.h"
#include "player/sequencer.h"
#include "tests/support/sequencer_harness.h"
#include "tests/support/song_fixture.h"

namespace {

using Row = TickRow;

class ProTracker : public TickTest {
protected:
    void start_rows(const std::vector<Row> &rows, int speed = 6) { TickTest::start_rows(rows, speed, PROTRACKER_MODE); }
    void start() { start_in(PROTRACKER_MODE); }
};

class ProTrackerTicks : public TickTest, public ::testing::WithParamInterface<TickCase> {};

TEST_P(ProTrackerTicks, VoiceFollowsTheEffect) { run_tick_case(GetParam()); }

std::vector<int> repeat(int value, int times) { return std::vector<int>((size_t)times, value); }
std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Notes: 37 = C-2 (428), 39 = D-2 (381), 41 = E-2 (339), 44 = G-2 (285), 26 = C#1 (808),
// 59 = A#3 (120).
INSTANTIATE_TEST_SUITE_P(
    Commands, ProTrackerTicks,
    ::testing::Values(
        TickCase{"E1FinePortamentoUpActsOnceAtTheRowTick", PROTRACKER_MODE, {{37, 1, 0xE, 0x12}, {0, 0, 0xE, 0x12}},
                 join({repeat(426, 6), repeat(424, 6)}), {}},
        TickCase{"E2FinePortamentoDownStopsAt856", PROTRACKER_MODE,
             {{26, 1, 0xE, 0x2F}, {0, 0, 0xE, 0x2F}, {0, 0, 0xE, 0x2F}, {0, 0, 0xE, 0x2F}},
                 join({repeat(823, 6), repeat(838, 6), repeat(853, 6), repeat(856, 6)}), {}},
        TickCase{"PortamentoUpStopsAt113", PROTRACKER_MODE, {{59, 1, 0x1, 0x04}}, {120, 116, 113, 113, 113, 113}, {}},
        // E31, then a tone portamento by 16 from 428 to 381: the voice sounds whole semitones.
        TickCase{"E3GlissandoSoundsSemitones", PROTRACKER_MODE, {{37, 1, 0, 0}, {0, 0, 0xE, 0x31}, {39, 0, 0x3, 0x10}},
                 join({repeat(428, 12), {428, 404, 381, 381, 381, 381}}), {}},
        // Ramp down (E41): 0, 32, 64, 96, 128 of 255 at depth 8 (>> 7): +0, +2, +4, +6, +8.
        TickCase{"E4VibratoRampDown", PROTRACKER_MODE, {{37, 1, 0xE, 0x41}, {0, 0, 0x4, 0x48}},
                 join({repeat(428, 7), {428, 430, 432, 434, 436}}), {}},
        TickCase{"E4VibratoSquare", PROTRACKER_MODE, {{37, 1, 0xE, 0x42}, {0, 0, 0x4, 0x48}},
                 join({repeat(428, 7), repeat(443, 5)}), {}},
        // ProTracker's sine 0, 97, 180, 235, 255 at depth 8: +0, +6, +11, +14, +15.
        TickCase{"VibratoSineRestartsWithTheNote", PROTRACKER_MODE, {{37, 1, 0x4, 0x48}, {37, 0, 0x4, 0x00}},
                 {428, 428, 434, 439, 442, 443, 428, 428, 434, 439, 442, 443}, {}},
        TickCase{"E5FinetunePlusOneWithTheNote", PROTRACKER_MODE, {{37, 1, 0xE, 0x51}}, repeat(425, 6), {}},
        TickCase{"E5FinetuneMinusEight", PROTRACKER_MODE, {{37, 1, 0xE, 0x58}}, repeat(453, 6), {}},
        TickCase{"SampleFinetuneFromTheHeader", PROTRACKER_MODE, {{37, 7, 0, 0}, {41, 0, 0, 0}}, join({repeat(407, 6), repeat(323, 6)}),
                 {}},
        // Square tremolo (E72) at depth 8 (>> 6): 255 * 8 >> 6 = 31 over volume 32; from the next
        // row tick the volume is heard again.
        TickCase{"E7TremoloSquareThenTheVolumeAgain", PROTRACKER_MODE, {{37, 2, 0xE, 0x72}, {0, 0, 0x7, 0x48}, {0, 0, 0, 0}}, {},
                 join({repeat(32, 7), repeat(63, 5), repeat(32, 6)})},
        TickCase{"EAEBFineVolumeSlidesOncePerRow", PROTRACKER_MODE, {{37, 2, 0xE, 0xA4}, {0, 0, 0xE, 0xB8}}, {},
                 join({repeat(36, 6), repeat(28, 6)})},
        TickCase{"ECNoteCutAtTickThree", PROTRACKER_MODE, {{37, 1, 0xE, 0xC3}}, {}, {64, 64, 64, 0, 0, 0}},
        TickCase{"EDNoteDelayStartsTheNoteAtTickTwo", PROTRACKER_MODE, {{37, 1, 0, 0}, {41, 0, 0xE, 0xD2}},
                 join({repeat(428, 6), {428, 428, 339, 339, 339, 339}}), {}},
        // Arpeggio follows the tick within the row, and the row tick sounds the note again.
        TickCase{"ArpeggioByTheTickWithinTheRow", PROTRACKER_MODE, {{37, 1, 0x0, 0x47}, {0, 0, 0x0, 0x47}},
                 {428, 339, 285, 428, 339, 285, 428, 339, 285, 428, 339, 285}, {}},
        // 5xx with a note sets the target instead of playing it; 5 00 slides at the kept speed.
        TickCase{"ToneAndVolumeSlideWithANoteSlidesToIt", PROTRACKER_MODE,
             {{37, 1, 0, 0}, {41, 0, 0x3, 0x10}, {44, 0, 0x5, 0x00}},
                 join({repeat(428, 6), {428, 412, 396, 380, 364, 348}, {348, 332, 316, 300, 285, 285}}), {}}),
    tick_case_name);

// The same rows in both modes, where ProTracker mode differs from the default one.
INSTANTIATE_TEST_SUITE_P(
    BothModes, ProTrackerTicks,
    ::testing::Values(
        // The default mode never restarts the vibrato's position; ProTracker mode does with each
        // note unless E4x has 4 added (E44: sine, kept), and then goes on as the default mode.
        TickCase{"VibratoPositionCarriesOnInTheDefaultMode", DEFAULT_MODE,
                 {{37, 1, 0xE, 0x44}, {0, 0, 0x4, 0x48}, {37, 0, 0x4, 0x00}},
                 join({repeat(428, 6), {428, 428, 434, 439, 442, 443}, {428, 442, 439, 434, 428, 422}}), {}},
        TickCase{"E44KeepsTheVibratoPositionAcrossANote", PROTRACKER_MODE,
                 {{37, 1, 0xE, 0x44}, {0, 0, 0x4, 0x48}, {37, 0, 0x4, 0x00}},
                 join({repeat(428, 6), {428, 428, 434, 439, 442, 443}, {428, 442, 439, 434, 428, 422}}), {}},
        TickCase{"TremoloPositionCarriesOnInTheDefaultMode", DEFAULT_MODE,
                 {{37, 2, 0xE, 0x74}, {0, 0, 0x7, 0x48}, {37, 0, 0x7, 0x00}}, {},
                 join({repeat(32, 6), {32, 32, 44, 54, 61, 63}, {63, 61, 54, 44, 32, 20}})},
        TickCase{"E74KeepsTheTremoloPositionAcrossANote", PROTRACKER_MODE,
                 {{37, 2, 0xE, 0x74}, {0, 0, 0x7, 0x48}, {37, 0, 0x7, 0x00}}, {},
                 join({repeat(32, 6), {32, 32, 44, 54, 61, 63}, {63, 61, 54, 44, 32, 20}})},
        TickCase{"TremoloRestartsWithTheNote", PROTRACKER_MODE, {{37, 2, 0x7, 0x48}, {37, 0, 0x7, 0x00}}, {},
                 {32, 32, 44, 54, 61, 63, 63, 32, 44, 54, 61, 63}},
        // E71 (ramp) at speed 15, depth 4: the ramp's direction comes from the vibrato position
        // (0 here), so past position 128 the ramp still rises while the sign turns negative.
        TickCase{"TremoloRampTakesItsDirectionFromTheVibratoPosition", PROTRACKER_MODE,
                 {{37, 2, 0xE, 0x71}, {0, 0, 0x7, 0xF4}}, {}, join({repeat(32, 6), {32, 32, 39, 47, 26, 18}})},
        // A vibrato pitch lasts while the effect does in ProTracker mode; the default mode keeps it.
        TickCase{"VibratoPitchStaysAfterTheEffectInTheDefaultMode", DEFAULT_MODE, {{37, 1, 0x4, 0x48}, {0, 0, 0, 0}},
                 join({{428, 428, 434, 439, 442, 443}, repeat(443, 6)}), {}},
        TickCase{"VibratoPitchEndsWithTheEffect", PROTRACKER_MODE, {{37, 1, 0x4, 0x48}, {0, 0, 0, 0}},
                 join({{428, 428, 434, 439, 442, 443}, repeat(428, 6)}), {}},
        // Notes outside ProTracker's three octaves are held to C-1 and B-3.
        TickCase{"NotesOfTheWholeTableInTheDefaultMode", DEFAULT_MODE, {{13, 1, 0, 0}, {61, 0, 0, 0}},
                 join({repeat(1712, 6), repeat(107, 6)}), {}},
        TickCase{"NotesHeldToC1AndB3", PROTRACKER_MODE, {{13, 1, 0, 0}, {61, 0, 0, 0}},
                 join({repeat(856, 6), repeat(113, 6)}), {}},
        // A#3 with 0x37: the default mode rotates the notes' periods; ProTracker mode stays at B-3.
        TickCase{"ArpeggioAboveB3InTheDefaultMode", DEFAULT_MODE, {{59, 1, 0x0, 0x37}}, {120, 101, 80, 120, 101, 80}, {}},
        TickCase{"ArpeggioPastB3StaysAtB3", PROTRACKER_MODE, {{59, 1, 0x0, 0x37}}, {120, 113, 113, 120, 113, 113}, {}}),
    tick_case_name);

TEST_F(ProTracker, E9RetriggersEveryThirdTickAndTheNoteCountsAsTheFirst) {
    start_rows({{37, 4, 0xE, 0x93}, {0, 0, 0xE, 0x93}});
    const int8_t *start = song->sample_start[4];
    std::vector<int> restarted;
    for (int tick = 0; tick < 12; ++tick) {
        voice_table.voice_position[0] = start + 100;  // as if the voice had played on
        player_tick();
        if (voice_table.voice_position[0] == start) restarted.push_back(tick);
    }
    // Row 0: the note at tick 0, the retrigger at 3. Row 1 has no note: 0 and 3 of it retrigger.
    EXPECT_EQ(restarted, (std::vector<int>{0, 3, 6, 9}));
}

TEST_F(ProTracker, SampleOffsetRemembersItsParameterAndPastTheEndGoesToTheLoop) {
    start_rows({{37, 4, 0x9, 0x02}, {37, 0, 0x9, 0x00}, {37, 5, 0x9, 0x08}, {37, 0, 0, 0}}, 1);
    player_tick();
    EXPECT_EQ(voice_table.voice_position[0], song->sample_start[4] + 512);
    player_tick();
    EXPECT_EQ(voice_table.voice_position[0], song->sample_start[4] + 512);  // 900: the remembered 02
    player_tick();
    // 0x800 = 2048 is past sample 5's 1024 bytes: the loop plays from its start.
    EXPECT_EQ(voice_table.voice_position[0], song->sample_loop[5]);
    player_tick();
    EXPECT_EQ(voice_table.voice_position[0], song->sample_start[5]) << "a note without 9xx: no offset";
}

TEST_F(ProTracker, AnInstrumentAloneSetsTheVolumeAndTheNextNotesSampleAndThePlayingOneGoesOn) {
    start_rows({{37, 5, 0, 0}, {0, 2, 0, 0}, {0, 0, 0, 0}, {41, 0, 0, 0}}, 1);
    player_tick();
    voice_table.voice_position[0] = song->sample_loop[5] + 8;  // playing on in its loop
    player_tick();
    EXPECT_EQ(voice_table.voice_volume[0], 32u * 255 >> 8);
    EXPECT_EQ(voice_table.voice_position[0], song->sample_loop[5] + 8);
    EXPECT_EQ(voice_table.voice_end[0], song->sample_end[5]);
    EXPECT_EQ(voice_table.voice_loop[0], song->sample_loop[5]);
    voice_table.voice_position[0] = song->sample_loop[5];  // wrapped
    player_tick();
    EXPECT_EQ(voice_table.voice_end[0], song->sample_end[5]) << "still after the loop wrapped";
    player_tick();
    EXPECT_EQ(voice_snapshot(0), sample_voice(song.get(), 2, ProTrackerStepTable[339], 32u * 255 >> 8));
}

TEST_F(ProTracker, F00StopsTheSongAndSilencesItsVoices) {
    start_rows({{37, 4, 0, 0}, {0, 0, 0xF, 0x00}});
    for (int tick = 0; tick < 6; ++tick) player_tick();
    EXPECT_FALSE(player_song_stopped());
    EXPECT_NE(voice_table.voice_position[0], nullptr);
    player_tick();
    EXPECT_TRUE(player_song_stopped());
    EXPECT_EQ(voice_table.voice_position[0], nullptr);
    EXPECT_EQ(player_order_starting(), -1);
}

// ---- Where the song goes: rows read tick by tick at speed 1 ---------------------------------------

struct FlowCase {
    const char *name;
    std::vector<std::vector<Row>> cells;  // row 0 of pattern 0, channels 0 and 1; later rows by index
    std::vector<std::pair<int, int>> read;  // (order, row) read at each tick, from tick 1
};

class ProTrackerRows : public ProTracker, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(ProTrackerRows, RowsAreReadInProTrackersOrder) {
    const FlowCase &c = GetParam();
    mod.song_length = 3;
    mod.orders[0] = 0, mod.orders[1] = 1, mod.orders[2] = 2;
    mod.add_pattern();
    mod.add_pattern();
    for (size_t r = 0; r < c.cells.size(); ++r)
        for (size_t ch = 0; ch < c.cells[r].size(); ++ch) {
            const Row &cell = c.cells[r][ch];
            mod.cell(0, (int)r, (int)ch) = mod_note(cell.note, cell.instrument, cell.command, cell.param);
        }
    mod.cell(0, 0, 3) = mod_effect(0xF, 1);
    start();
    for (size_t tick = 0; tick < c.read.size(); ++tick) {
        SCOPED_TRACE(testing::Message() << "tick " << tick + 1);
        player_tick();
        EXPECT_EQ(player_state.order_position - 1, c.read[tick].first);
        EXPECT_EQ(player_state.row - 1, c.read[tick].second);
    }
}

const FlowCase FlowCases[] = {
    FlowCase{"BreakGoesToTheRowItsTwoDecimalDigitsName", {{{0, 0, 0xD, 0x12}}}, {{0, 0}, {1, 12}, {1, 13}}},
    FlowCase{"BreakPastRow63GoesToRow0", {{{0, 0, 0xD, 0x70}}}, {{0, 0}, {1, 0}, {1, 1}}},
    FlowCase{"JumpThenBreakGoesToThatOrderAndRow", {{{0, 0, 0xB, 0x02}, {0, 0, 0xD, 0x05}}}, {{0, 0}, {2, 5}}},
        // The jump in the channel right of the break clears its row, as in ProTracker.
    FlowCase{"BreakThenJumpGoesToRow0", {{{0, 0, 0xD, 0x05}, {0, 0, 0xB, 0x02}}}, {{0, 0}, {2, 0}}},
    FlowCase{"E6LoopsTwiceBackToTheMarkedRow",
             {{{0, 0, 0xE, 0x60}}, {}, {{0, 0, 0xE, 0x62}}},
             {{0, 0}, {0, 1}, {0, 2}, {0, 0}, {0, 1}, {0, 2}, {0, 0}, {0, 1}, {0, 2}, {0, 3}}},
    FlowCase{"EEHoldsTheRowForTwoMoreRows", {{{0, 0, 0xE, 0xE2}}}, {{0, 0}, {0, 0}, {0, 0}, {0, 1}}},
    // The break moves at once; the delay's repeat runs there, and the row after row 3 comes next.
    FlowCase{"EEWithABreakMovesAtOnceAndReadsTheRowAfterTheTarget", {{{0, 0, 0xE, 0xE1}, {0, 0, 0xD, 0x03}}},
             {{0, 0}, {0, 0}, {1, 4}}},
};

INSTANTIATE_TEST_SUITE_P(
    Flow, ProTrackerRows, ::testing::ValuesIn(FlowCases),
    [](const testing::TestParamInfo<FlowCase> &p) { return std::string(p.param.name); });

TEST_F(ProTracker, APatternDelayRepeatsTheRowsTicksWithoutReadingIt) {
    // Speed 6, EE1: the row lasts 12 ticks. The repeat reads no cell and runs the tick effects at
    // all its six ticks (ProTracker's mt_NoNewAllChannels): the volume slide 5 + 6 times, and the
    // fine slide at the row tick and again at the repeat's first tick.
    mod.cell(0, 0, 0) = mod_note(37, 2, 0xA, 0x10);
    mod.cell(0, 0, 1) = mod_effect(0xE, 0xE1);
    mod.cell(0, 0, 2) = mod_note(37, 2, 0xE, 0x11);
    start();
    for (int tick = 0; tick < 12; ++tick) player_tick();
    EXPECT_EQ(player_state.row, 1) << "row 0 still";
    EXPECT_EQ(player_state.channels[0].volume, 32 + 11);
    EXPECT_EQ(player_state.channels[2].period, 428 - 2);
    player_tick();
    EXPECT_EQ(player_state.row, 2);
}

TEST_F(ProTracker, TheDefaultModeIsUntouchedByTheModeCall) {
    start_rows({{37, 7, 0xE, 0x12}});
    player_set_replay_mode(REPLAY_MODE_DEFAULT, nullptr);
    player_start_sequencer(song.get(), PITCH_RATE);
    player_tick();
    EXPECT_EQ(period_heard(0), 428) << "neither finetune nor E1 in the default mode";
    EXPECT_EQ(player_set_replay_mode(7, nullptr), -1);
    EXPECT_EQ(player_replay_mode_chosen(), REPLAY_MODE_DEFAULT);
}

}  // namespace
