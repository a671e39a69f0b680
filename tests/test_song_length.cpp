// The song-length walk against the sequencer itself: for songs that jump, break, loop, delay and
// change speed and tempo, in both modes, the walk's ticks, samples and orders are exactly what
// player_tick plays up to the tick that comes back to an order already played (or F00).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mixer/render.h"
#include "output/output_state.h"
#include "player/replay_mode.h"
#include "player/sequencer.h"
#include "player/song_length.h"
#include "player/song_place.h"
#include "tests/support/sequencer_harness.h"
#include "tests/support/song_fixture.h"

namespace {

// Checks song_length_walk, which works out a song's length, against a tick-by-tick run of the real
// sequencer. Each WalkCase becomes a ModSong, is loaded once, and is then walked and played in
// both replay modes; ticks, samples, first-played orders and the kind of ending must agree. The
// sequencer side works on global state, so play_one_pass resets it before a run and puts the
// default mode back afterwards. Separate tests cover the row limit, a song played backwards and
// refused arguments.
constexpr uint16_t RATE = 22222;

// Holds what one pass played, in the terms SongLength uses. stopped tells a pass that ended on a
// stop from one that came round again.
struct Played {
    uint64_t samples = 0;
    uint32_t ticks = 0;
    std::vector<int> orders;
    bool stopped = false;
};

// Runs the real sequencer until the pass watch says the pass is over, as the live player
// watches it, noting each order's first start.
Played play_one_pass(Song *song, uint8_t mode, const SongInfo *info) {
    // player_tick takes no song, so it plays whatever this setup left in the global state; a run
    // must not begin on what the previous one left.
    sequencer_reset_machine(RATE);
    player_set_replay_mode(mode, info);
    player_start_sequencer(song, RATE);
    Played played;
    PassWatch watch;
    pass_watch_reset(&watch);
    std::vector<bool> seen(SONG_MAX_ORDERS);
    // The cap turns a pass that never ends into a failed comparison instead of a hang.
    for (uint32_t tick = 0; tick < 2000000; ++tick) {
        SongPlace place;
        EXPECT_EQ(player_song_place(&place), 0);
        const uint8_t note = pass_watch_note(&watch, &place);
        // The place describes the tick about to be played, so leaving here keeps the repeated tick
        // out of the counts.
        if (note == PASS_REPEATS) break;
        // An order that is entered again within the pass is listed once, at its first start.
        if (place.next_tick_starts_order && !seen[place.next_order]) {
            seen[place.next_order] = true;
            played.orders.push_back(place.next_order);
        }
        // Tested after the order is noted, so an order whose start is also the stopping point is
        // still listed, though no tick of it is counted.
        if (note == PASS_STOPPED) {
            played.stopped = true;
            break;
        }
        player_tick();
        // Read after the tick, since a tempo command played in it can change how many samples a
        // tick lasts.
        played.samples += (uint64_t)output_state.samples_per_tick;
        ++played.ticks;
    }
    player_set_replay_mode(REPLAY_MODE_DEFAULT, nullptr);
    return played;
}

struct WalkCase {
    const char *name;
    int song_length;
    std::vector<int> orders;
    // (pattern, row, channel, command, param)
    std::vector<std::vector<int>> effects;
    // When set, walk_song calls this and ignores song_length, orders and effects, which is why the
    // backwards case leaves those empty.
    ModSong (*build)() = nullptr;  // a song of its own instead
};

ModSong walk_song(const WalkCase &c) { return c.build ? c.build() : effect_cells_song(c.song_length, c.orders, c.effects); }

class SongLengthWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(SongLengthWalk, IsWhatTheSequencerPlaysInBothModes) {
    const WalkCase &c = GetParam();
    const ModSong mod = walk_song(c);
    SongInfo info;
    SongPtr song = load_mod_song_with_info(mod, &info);
    ASSERT_TRUE(song);
    for (uint8_t mode : {REPLAY_MODE_DEFAULT, REPLAY_MODE_PROTRACKER}) {
        SCOPED_TRACE(mode == REPLAY_MODE_DEFAULT ? "default mode" : "ProTracker mode");
        SongLength length;
        // The walk takes no SongInfo and fills only length, while the played run needs info to set
        // its mode.
        ASSERT_EQ(song_length_walk(song.get(), mode, RATE, &length), 0);
        const Played played = play_one_pass(song.get(), mode, &info);
        EXPECT_EQ(length.ticks, played.ticks);
        EXPECT_EQ(length.samples, played.samples);
        // Only the first order_count entries of length.orders are filled by the walk, so the rest
        // are left out of the comparison.
        EXPECT_EQ(std::vector<int>(length.orders, length.orders + length.order_count), played.orders);
        EXPECT_EQ(length.end, played.stopped ? SONG_END_STOP : SONG_END_REPEAT);
        EXPECT_EQ(length.order_start[0], 0u);
    }
}

// Commands are given as numbers. 0xB jumps to an order, and 0x50 = 80 lies past three orders, so
// it goes to order 0. 0xD reads its parameter as two decimal digits, 0x32 being row 32, a row the
// default mode does not use. 0xE 0x60 marks a loop start and 0x63 repeats from it three times, so
// ProTracker mode plays rows 2 to 4 four times. 0xE 0xE5 holds its row for five more. 0xF sets
// speed up to 0x1F and tempo from 0x20.
const WalkCase WalkCases[] = {
        WalkCase{"ThreeOrders", 3, {0, 1, 2}, {}},
        WalkCase{"LengthZeroPlaysOrderZeroOnce", 0, {0}, {}},
        WalkCase{"JumpBackEndsThePass", 3, {0, 1, 2}, {{1, 10, 2, 0xB, 0}}},
        WalkCase{"JumpPastTheEndGoesToOrderZero", 3, {0, 1, 2}, {{0, 3, 1, 0xB, 0x50}}},
        WalkCase{"BreakToARowWithSpeedAndTempo", 3, {0, 1, 2},
                 {{0, 0, 3, 0xF, 3}, {0, 5, 2, 0xD, 0x32}, {1, 40, 1, 0xF, 0xA0}, {1, 41, 0, 0xF, 0x01}}},
        WalkCase{"LoopsAndDelays", 2, {0, 1},
                 {{0, 2, 0, 0xE, 0x60}, {0, 4, 0, 0xE, 0x63}, {0, 8, 1, 0xE, 0xE5}, {1, 0, 2, 0xE, 0xEF}}},
        WalkCase{"F00StopsOnlyInProTrackerMode", 3, {0, 1, 2}, {{1, 20, 3, 0xF, 0x00}}},
        WalkCase{"F20IsATempoAndF1FASpeed", 3, {0, 1, 2}, {{0, 1, 3, 0xF, 0x20}, {1, 0, 2, 0xF, 0x1F}}},
        WalkCase{"JumpBackIntoTheSameOrderAtAnotherRow", 3, {0, 1, 2}, {{1, 40, 1, 0xB, 1}, {1, 40, 2, 0xD, 0x05}}},
        WalkCase{"PatternsPlayedBackwards", 0, {}, {}, [] { return backwards_song(3); }},
};

// The case name becomes part of the test name, so it must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(
    Songs, SongLengthWalk, ::testing::ValuesIn(WalkCases),
    [](const testing::TestParamInfo<WalkCase> &p) { return std::string(p.param.name); });

TEST(SongLengthLimits, LoopsNestedOnEightChannelsStopAtTheRowLimit) {
    SongPtr song = load_mod_song(nested_loops_song());
    ASSERT_TRUE(song);
    SongLength length;
    // Nested loops multiply their repeats, so the walk must give up by itself. That still returns
    // 0, with the limit reported in end.
    ASSERT_EQ(song_length_walk(song.get(), REPLAY_MODE_PROTRACKER, RATE, &length), 0);
    EXPECT_EQ(length.end, SONG_END_LIMIT);
    EXPECT_EQ(length.rows, SONG_LENGTH_ROWS_MAX);
    ASSERT_EQ(song_length_walk(song.get(), REPLAY_MODE_DEFAULT, RATE, &length), 0);
    EXPECT_EQ(length.end, SONG_END_REPEAT) << "the default mode ignores E6";
}

TEST(SongLengthPasses, ABackwardsSongPlaysEveryRowOfEveryOrderOnceInProTrackerMode) {
    SongPtr song = load_mod_song(backwards_song(4));
    ASSERT_TRUE(song);
    SongLength length;
    ASSERT_EQ(song_length_walk(song.get(), REPLAY_MODE_PROTRACKER, RATE, &length), 0);
    EXPECT_EQ(length.end, SONG_END_REPEAT);
    // Here the song goes back into the order it is playing, at another row, and that must not
    // count as a repeat, or the pass would end before its 256 rows.
    EXPECT_EQ(length.rows, 4u * 64) << "each order entered at its row 0 and played back to its row 1";
    // At the default tempo a tick is a fiftieth of a second: 22222 / 50 = 444.4, cut to 444. With
    // 6 ticks a row, 256 rows make 681984 samples.
    EXPECT_EQ(length.samples, 4u * 64 * 6 * 444);
    EXPECT_EQ(std::vector<int>(length.orders, length.orders + length.order_count), (std::vector<int>{0, 1, 2, 3}));
    ASSERT_EQ(song_length_walk(song.get(), REPLAY_MODE_DEFAULT, RATE, &length), 0);
    EXPECT_EQ(length.rows, 1u) << "without break rows, row 0 of order 0 jumps to itself";
}

TEST(SongLengthLimits, RefusesWhatItCannotWalk) {
    ModSong mod;
    mod.add_pattern();
    SongPtr song = load_mod_song(mod);
    SongLength length;
    EXPECT_EQ(song_length_walk(nullptr, REPLAY_MODE_DEFAULT, RATE, &length), -1);
    EXPECT_EQ(song_length_walk(song.get(), REPLAY_MODE_DEFAULT, RATE, nullptr), -1);
    // The modes are the two tested above; a number that is neither is refused and not taken as the
    // default.
    EXPECT_EQ(song_length_walk(song.get(), 2, RATE, &length), -1);
    EXPECT_EQ(song_length_walk(song.get(), REPLAY_MODE_DEFAULT, 54, &length), -1);
    // The same song and record now succeed, so the refusals above came from the one argument
    // changed in each call.
    ASSERT_EQ(song_length_walk(song.get(), REPLAY_MODE_DEFAULT, RATE, &length), 0);
    EXPECT_EQ(length.samples, 64u * 6 * 444) << "64 rows of 6 ticks of 444 samples";
}

}  // namespace
