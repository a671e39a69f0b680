// Where the song is (player_song_place) in both replay modes, the pass watch's rule, and the
// calls that act on the song playing: silence its voices, start it over, move to an order.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/output_state.h"
#include "player/pitch_tables.h"
#include "player/replay_mode.h"
#include "player/sequencer.h"
#include "player/song_place.h"
#include "player/voice_control.h"
#include "tests/support/sequencer_harness.h"
#include "tests/support/song_fixture.h"

namespace {

constexpr uint16_t RATE = 22222;
// The SongPlaceModes tests run once for each value here, and the name generator below tells the
// two apart.
const uint8_t MODES[] = {REPLAY_MODE_DEFAULT, REPLAY_MODE_PROTRACKER};


// Needs a song that has been started, since the call returns -1 without one. The result is a copy,
// so call it again after each tick or move.
SongPlace place_now() {
    SongPlace place;
    EXPECT_EQ(player_song_place(&place), 0);
    return place;
}

// What a start (or restart) leaves: the first row of order 0 next, at speed 6 and tempo 125.
void expect_song_start(const SongPlace &place) {
    // Leaves out ticks_played, which is not reset: it is 20 after the restart tested below.
    EXPECT_EQ(place.started, 0);
    EXPECT_EQ(place.next_tick_reads_row, 1);
    EXPECT_EQ(place.next_tick_starts_order, 1);
    EXPECT_EQ(place.next_order, 0);
    EXPECT_EQ(place.next_row, 0);
    EXPECT_EQ(place.speed, 6);
    EXPECT_EQ(place.tempo, 125);
}

// Three orders at speed 3; order 0 breaks at row 2 (to row 5 in ProTracker mode), order 1 jumps
// to order 2 at its row 1.
ModSong flow_song() {
    // In the default mode order 0 plays rows 0 to 2, order 1 rows 0 and 1, then order 2 starts. In
    // ProTracker mode order 1 is entered at row 5, beyond its jump at row 1, so that jump is not
    // met. The two modes therefore part after row 2.
    ModSong mod;
    mod.song_length = 3;
    // The comma joins both steps into the loop body: each order gets its own pattern, which must
    // exist before a cell is set in it.
    for (int i = 0; i < 3; ++i) mod.orders[i] = (uint8_t)i, mod.add_pattern();
    mod.samples[0] = test_sample(64, 64);
    mod.cell(0, 0, 0) = mod_note(37, 1, 0xF, 3);
    mod.cell(0, 2, 1) = mod_effect(0xD, 0x05);
    mod.cell(1, 1, 2) = mod_effect(0xB, 2);
    return mod;
}

// Runs a song in the replay mode given as the parameter. The mode, the voice table and the output
// state are global, so SetUp resets the machine and TearDown restores the default mode for the
// tests that follow.
class SongPlaceModes : public ::testing::TestWithParam<uint8_t> {
protected:
    void SetUp() override { sequencer_reset_machine(RATE); }
    // Runs before the fixture's members are destroyed, so info is still alive when the mode is
    // changed.
    void TearDown() override { player_set_replay_mode(REPLAY_MODE_DEFAULT, nullptr); }
    // The order matters: loading fills info, choosing the mode needs it, and the sequencer starts
    // last with the mode already set. Both objects are members so that they last as long as the
    // test.
    void start(const ModSong &mod) {
        song = load_mod_song_with_info(mod, &info);
        ASSERT_TRUE(song);
        ASSERT_EQ(player_set_replay_mode(GetParam(), &info), 0);
        player_start_sequencer(song.get(), RATE);
    }
    bool protracker() const { return GetParam() == REPLAY_MODE_PROTRACKER; }

    SongInfo info;
    SongPtr song;
};

TEST_P(SongPlaceModes, SaysWhichRowTheNextTickReadsAndWhichRowPlays) {
    start(flow_song());
    SongPlace place = place_now();
    expect_song_start(place);
    // (order, row) of each row read, and whether it started its order.
    const int break_row = protracker() ? 5 : 0;
    // Row 2 still plays in full before its break takes effect. The row after it is the first of
    // order 1, at the row the mode chooses.
    const std::vector<std::pair<int, int>> rows = {{0, 0}, {0, 1}, {0, 2}, {1, break_row}, {1, break_row + 1}};
    uint32_t ticks = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(testing::Message() << "row " << r);
        place = place_now();
        ASSERT_EQ(place.next_tick_reads_row, 1);
        EXPECT_EQ(place.next_order, rows[r].first);
        EXPECT_EQ(place.next_row, rows[r].second);
        // Entries 0 and 3 are the first rows read of orders 0 and 1. In ProTracker mode entry 3 is
        // row 5, so starting an order does not imply row 0.
        EXPECT_EQ(place.next_tick_starts_order, r == 0 || r == 3);
        // The speed command in row 0 acts on the very tick that reads it, so that row has 3 ticks
        // already and not 6. ticks_left goes 2, 1, 0, and at 0 the next tick reads a row.
        for (int tick = 0; tick < 3; ++tick) {
            player_tick();
            ++ticks;
            place = place_now();
            EXPECT_EQ(place.started, 1);
            EXPECT_EQ(place.order_playing, rows[r].first);
            EXPECT_EQ(place.pattern_playing, song->orders[rows[r].first]);
            EXPECT_EQ(place.row_playing, rows[r].second);
            EXPECT_EQ(place.ticks_left, 2 - tick);
            EXPECT_EQ(place.speed, 3);
            EXPECT_EQ(place.ticks_played, ticks);
            EXPECT_EQ(place.next_tick_reads_row, tick == 2);
        }
    }
    // Order 1's row after the break row carries nothing; the jump in its row 1 in the default mode
    // is at row 1 too, so the next row read is order 2's first.
    if (!protracker()) {
        EXPECT_EQ(place.next_order, 2);
        EXPECT_EQ(place.next_row, 0);
        EXPECT_EQ(place.next_tick_starts_order, 1);
    }
}

TEST_P(SongPlaceModes, RestartGoesBackToOrderZeroKeepingVolumesStepsAndTheHandler) {
    start(flow_song());
    player_set_music_volume(100);
    player_set_sound_volume(50);
    // Order 0 takes 3 rows of 3 ticks, 9 in all. Tick 20 is in order 2 in the default mode and in
    // order 1, row 8, in ProTracker mode, so a return to order 0 is visible in both.
    for (int tick = 0; tick < 20; ++tick) player_tick();
    ASSERT_NE(place_now().order_playing, 0);
    const uint32_t step = StepTable[428];
    // The song has 4 channels, so voice 3 belongs to it and voice 5 does not. A position that is
    // not null marks a voice as in use.
    voice_table.voice_position[3] = song->sample_start[1];  // a song voice, silenced by the restart
    voice_table.voice_position[5] = song->sample_start[1];  // a sound's voice, left alone
    set_tick_handler(empty_tick_handler);                   // stands for a program's own handler
    // Must go back to the start without installing a handler or resetting volumes; the checks
    // below compare with the values set above.
    ASSERT_EQ(player_restart_song(), 0);
    EXPECT_EQ(output_state.tick_handler, empty_tick_handler);
    EXPECT_EQ(voice_table.voice_position[3], nullptr);
    EXPECT_EQ(voice_table.voice_position[5], song->sample_start[1]);
    const SongPlace place = place_now();
    expect_song_start(place);
    EXPECT_EQ(place.ticks_played, 20u) << "ticks count on across a restart";
    EXPECT_EQ(player_state.music_volume, 100);
    EXPECT_EQ(player_state.sound_volume, 50);
    EXPECT_EQ(StepTable[428], step);
    // The song has changed its speed but not its tempo; the tick length must be the one for tempo
    // 125.
    EXPECT_EQ(output_state.samples_per_tick, tick_samples(RATE, 125));
    player_tick();
    // Sample volume 64 scaled by music volume 100 is 6400 >> 8 = 25. The product is formed before
    // the shift, so the fraction is lost only once.
    EXPECT_EQ(voice_table.voice_volume[0], 64u * 100 >> 8) << "the first note at the kept music volume";
    EXPECT_EQ(place_now().order_playing, 0);
    // The variant for use inside a tick must also leave the song unstarted, right after a tick has
    // played order 0.
    EXPECT_EQ(player_restart_song_in_tick(), 0);
    EXPECT_EQ(place_now().started, 0);
}

TEST_P(SongPlaceModes, MoveToOrderMakesTheNextTickStartItAtRowZero) {
    start(flow_song());
    // Three ticks finish row 0 and the fourth reads row 1, leaving 2 ticks in it. The move must
    // drop these, or the next tick would not read a row.
    for (int tick = 0; tick < 4; ++tick) player_tick();  // inside row 1 of order 0
    ASSERT_EQ(player_move_to_order(2), 0);
    SongPlace place = place_now();
    EXPECT_EQ(place.next_tick_reads_row, 1);
    EXPECT_EQ(place.next_tick_starts_order, 1);
    EXPECT_EQ(place.next_order, 2);
    EXPECT_EQ(place.next_row, 0);
    player_tick();
    place = place_now();
    EXPECT_EQ(place.order_playing, 2);
    EXPECT_EQ(place.row_playing, 0);
    // Valid orders are 0 to song_length - 1, here 0 to 2. Order 2 has just begun and has more
    // rows, so next_order stays 2 after the refusal.
    EXPECT_EQ(player_move_to_order(3), -1) << "past the song's end";
    EXPECT_EQ(place_now().next_order, 2) << "a refused move changes nothing";
}

TEST_P(SongPlaceModes, SilencingTakesTheSongsVoicesOnly) {
    ModSong mod = flow_song();
    // With 6 channels the boundary moves to voice 6, which shows that the song's channel count
    // decides and not a fixed 4.
    mod.channels = 6;
    mod.tag = "6CHN";
    start(mod);
    // Gives each voice pointers that are not null, so a cleared voice and an untouched one can be
    // told apart.
    for (int v = 0; v < VOICE_COUNT_MAX; ++v) voice_table.voice_position[v] = voice_table.voice_end[v] = song->sample_start[1];
    player_silence_song_voices();
    for (int v = 0; v < VOICE_COUNT_MAX; ++v) {
        SCOPED_TRACE(v);
        EXPECT_EQ(voice_table.voice_position[v] == nullptr, v < 6);
        EXPECT_EQ(voice_table.voice_end[v] == nullptr, v < 6);
    }
}

INSTANTIATE_TEST_SUITE_P(BothModes, SongPlaceModes, ::testing::ValuesIn(MODES),
                         [](const testing::TestParamInfo<uint8_t> &p) {
                             // Test names may hold only letters, digits and underscores, and must
                             // differ within the suite.
                             return std::string(p.param == REPLAY_MODE_DEFAULT ? "Default" : "ProTracker");
                         });

TEST(SongPlaceWithoutASong, CallsRefuseAndTheRecordIsZeroed) {
    sequencer_reset_machine(RATE);
    // Starting with a null song leaves no song playing and the empty tick handler in place.
    player_start_sequencer(nullptr, RATE);
    SongPlace place;
    // Filled with a non-zero pattern first, so a field the failing call did not write would differ
    // from the zeroed record.
    memset(&place, 0xAA, sizeof place);
    EXPECT_EQ(player_song_place(&place), -1);
    const SongPlace zero{};
    EXPECT_EQ(memcmp(&place, &zero, sizeof place), 0);
    EXPECT_EQ(player_restart_song(), -1);
    EXPECT_EQ(player_restart_song_in_tick(), -1);
    EXPECT_EQ(player_move_to_order(0), -1);
    EXPECT_EQ(output_state.tick_handler, empty_tick_handler);
}

// ---- The pass watch on places given by hand -------------------------------------------------

struct NoteCase {
    // Becomes part of the test's name, so it must be one word without spaces or punctuation.
    const char *name;
    // Each place: order, row, reads a row, loop repeating, stops; and the note expected.
    std::vector<std::vector<int>> places;
};

// Takes the first five numbers of a place; the sixth is the expected result and is read by the
// test itself. Fields not listed stay zero.
SongPlace hand_place(const std::vector<int> &p) {
    SongPlace place{};
    place.next_order = (uint8_t)p[0];
    place.next_row = (uint8_t)p[1];
    place.next_tick_reads_row = (uint8_t)p[2];
    place.loop_repeating = (uint8_t)p[3];
    place.next_tick_stops = (uint8_t)p[4];
    return place;
}

class PassWatchNotes : public ::testing::TestWithParam<NoteCase> {};

TEST_P(PassWatchNotes, EndThePassWhereTheRuleSays) {
    PassWatch watch;
    // Reset once per case and not per place: each result depends on the rows noted before it.
    pass_watch_reset(&watch);
    const auto &places = GetParam().places;
    for (size_t i = 0; i < places.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "place " << i);
        const SongPlace place = hand_place(places[i]);
        EXPECT_EQ(pass_watch_note(&watch, &place), places[i][5]);
    }
}

// A 0 means the pass goes on. In TheRepeatBeginsTheNextPass, order 1 repeats at the third place,
// which clears the earlier rows but counts as the new pass's first: order 2 is then new, and order
// 1 repeats again. After PASS_STOPPED even row 0 is new. A row skipped while its loop repeats
// keeps its earlier note, so playing it later without the flag ends the pass.
const NoteCase NoteCases[] = {
    {"ARowPlayedAgainEndsThePass", {{0, 0, 1, 0, 0, 0}, {0, 1, 1, 0, 0, 0}, {0, 0, 1, 0, 0, PASS_REPEATS}}},
    {"AnotherRowOfAnOrderPlayedIsNew",
     {{3, 63, 1, 0, 0, 0}, {3, 62, 1, 0, 0, 0}, {3, 61, 1, 0, 0, 0}, {3, 63, 1, 0, 0, PASS_REPEATS}}},
    {"TicksThatReadNoRowAreNotNoted", {{0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0}}},
    {"RowsOfARepeatingLoopAreNotNoted",
     {{0, 4, 1, 0, 0, 0}, {0, 4, 1, 1, 0, 0}, {0, 4, 1, 1, 0, 0}, {0, 5, 1, 0, 0, 0}, {0, 4, 1, 0, 0, PASS_REPEATS}}},
    {"TheRepeatBeginsTheNextPass",
     {{1, 0, 1, 0, 0, 0}, {2, 0, 1, 0, 0, 0}, {1, 0, 1, 0, 0, PASS_REPEATS}, {2, 0, 1, 0, 0, 0}, {1, 0, 1, 0, 0, PASS_REPEATS}}},
    {"F00EndsThePassAndWhatFollowsIsNew", {{0, 0, 1, 0, 0, 0}, {0, 1, 1, 0, 1, PASS_STOPPED}, {0, 0, 1, 0, 0, 0}}},
    {"EveryOrderAndRowHasItsOwnPlace", {{127, 63, 1, 0, 0, 0}, {127, 55, 1, 0, 0, 0}, {0, 63, 1, 0, 0, 0}, {127, 63, 1, 0, 0, PASS_REPEATS}}},
};

INSTANTIATE_TEST_SUITE_P(Rule, PassWatchNotes, ::testing::ValuesIn(NoteCases),
                         [](const testing::TestParamInfo<NoteCase> &p) { return std::string(p.param.name); });

}  // namespace
