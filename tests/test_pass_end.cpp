// One end of a pass everywhere: for songs that jump back into an order at another row, loop,
// stop at F00 or skip an order, and for every real song, the song-length walk's end, the
// MUSIC_CUE_PASS_END cue and music_position's pass count, played on the modelled card, fall on
// the same sample in both replay modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/machine.h"
#include "player/music.h"
#include "player/replay_mode.h"
#include "player/sequencer.h"
#include "player/song_length.h"
#include "tests/support/real_songs.h"
#include "tests/support/player_fixture.h"
#include "tests/support/song_fixture.h"

namespace {

constexpr uint16_t RATE = 22222;
constexpr uint64_t OPEN_SILENCE = 1024;  // the DMA buffer's silence, played before any music
constexpr uint64_t STEP = 256;           // samples the machine runs between looks at the cues

const uint8_t MODES[] = {REPLAY_MODE_DEFAULT, REPLAY_MODE_PROTRACKER};

// The stream sample at which the renderer runs the tick that begins `samples` into the song: the
// first multiple of 64 at or after it.
uint64_t tick_sample(uint64_t samples) { return (samples + 63) / 64 * 64; }

uint16_t passes_heard() {
    MusicPosition position;
    EXPECT_EQ(music_position(&position), 0);
    return position.passes;
}

// Plays the song on the modelled card from player_start until the first pass-end cue is heard.
// Result: the cue's sample, or -1 when none came within `samples_max`. Checks that the pass count
// turns from 0 to 1 exactly at that sample.
void start_playing(Song *song, const SongInfo &info, uint8_t mode) {
    EXPECT_TRUE(player_machine_reset());
    player_set_replay_mode(mode, &info);
    EXPECT_EQ(player_start(song, 8, RATE, 0x220, 7, 1, 0), 0);
}

int64_t pass_end_heard(Song *song, const SongInfo &info, uint8_t mode, uint64_t samples_max) {
    start_playing(song, info, mode);
    EXPECT_GE(music_cue_add(MUSIC_CUE_PASS_END, MUSIC_ANY, MUSIC_ANY), 0);
    int64_t heard = -1;
    MusicCue cue;
    while (machine_samples_played() < OPEN_SILENCE + samples_max) {
        machine_advance_samples(STEP);
        if (music_cue_poll(&cue)) {
            heard = (int64_t)cue.sample;
            break;
        }
        if (passes_heard() != 0) {
            ADD_FAILURE() << "a pass counted without its cue";
            break;
        }
    }
    player_stop();
    if (heard < 0) {
        player_set_replay_mode(REPLAY_MODE_DEFAULT, nullptr);
        return heard;
    }
    // Again to just before the cue's sample, then one sample on: the DSP has then played it.
    start_playing(song, info, mode);
    const uint64_t before = OPEN_SILENCE + (uint64_t)heard;
    while (machine_samples_played() + STEP < before) machine_advance_samples(STEP);
    while (machine_samples_played() < before) machine_advance_samples(1);
    EXPECT_EQ(passes_heard(), 0) << "the sample before the cue's";
    machine_advance_samples(1);
    EXPECT_EQ(passes_heard(), 1) << "the cue's sample";
    player_stop();
    player_set_replay_mode(REPLAY_MODE_DEFAULT, nullptr);
    return heard;
}

void expect_one_pass_end(Song *song, const SongInfo &info, uint8_t mode) {
    SCOPED_TRACE(mode == REPLAY_MODE_DEFAULT ? "default mode" : "ProTracker mode");
    SongLength length;
    ASSERT_EQ(song_length_walk(song, mode, RATE, &length), 0);
    ASSERT_NE(length.end, SONG_END_LIMIT);
    const int64_t heard = pass_end_heard(song, info, mode, length.samples + 4096);
    EXPECT_EQ(heard, (int64_t)tick_sample(length.samples))
        << "the walk ends the pass after " << length.samples << " samples";
}

struct PassSong {
    const char *name;
    int song_length;
    // Effect cells on orders 0, 1, 2 (, 3) playing patterns 0, 1, 2 (, 3): (pattern, row,
    // channel, command, param).
    std::vector<std::vector<int>> effects;
    ModSong (*build)() = nullptr;  // a song of its own instead
};

ModSong pass_song(const PassSong &c) {
    if (c.build) return c.build();
    return effect_cells_song(c.song_length, {0, 1, 2, 3}, c.effects);
}

const PassSong PassSongs[] = {
    {"PatternsPlayedBackwards", 0, {}, [] { return backwards_song(2); }},
    // To order 1's row 5 (row 0 in the default mode).
    {"JumpBackIntoTheSameOrderAtAnotherRow", 3, {{1, 40, 1, 0xB, 1}, {1, 40, 2, 0xD, 0x05}}},
    {"JumpToAnEarlierOrdersLaterRow", 3, {{2, 10, 1, 0xB, 0}, {2, 10, 2, 0xD, 0x32}}},
    // Row 2 .. 4 four times, then order 1 twice over.
    {"PatternLoops", 3, {{0, 2, 0, 0xE, 0x60}, {0, 4, 0, 0xE, 0x63}, {1, 0, 1, 0xE, 0x60}, {1, 63, 1, 0xE, 0x61}}},
    // One channel, two loop ends on one mark: the second sets the count that the first then uses
    // up, so ProTracker goes back to row 2 forever; row 5 comes again in the same state.
    {"ALoopThatNeverEnds", 3, {{0, 2, 0, 0xE, 0x60}, {0, 4, 0, 0xE, 0x61}, {0, 6, 0, 0xE, 0x61}}},
    {"F00", 3, {{1, 20, 3, 0xF, 0x00}}},
    {"JumpOverAnOrderNeverPlayed", 4, {{0, 10, 1, 0xB, 2}}},
    // F20 is tempo 32, not a speed.
    {"SpeedAndTempoChanges", 3, {{0, 0, 3, 0xF, 3}, {1, 7, 3, 0xF, 0x20}, {2, 30, 3, 0xF, 0xC0}}},
};

class PassEnd : public ::testing::TestWithParam<PassSong> {};

TEST_P(PassEnd, TheWalkTheCueAndThePassCountAgreeInBothModes) {
    SongInfo info;
    SongPtr song = load_mod_song_with_info(pass_song(GetParam()), &info);
    ASSERT_TRUE(song);
    for (uint8_t mode : MODES) expect_one_pass_end(song.get(), info, mode);
}

INSTANTIATE_TEST_SUITE_P(Songs, PassEnd, ::testing::ValuesIn(PassSongs),
                         [](const testing::TestParamInfo<PassSong> &p) { return std::string(p.param.name); });

TEST(PassEndOfRealSongs, TheWalkTheCueAndThePassCountAgreeInBothModes) {
    const std::vector<std::string> files = real_song_files();
    if (files.empty()) GTEST_SKIP() << "no MOD files from the game data packages installed";
    for (const std::string &path : files) {
        SCOPED_TRACE(path);
        SongInfo info;
        SongPtr song(song_load_with_info(path.c_str(), SONG_FORMATS_EXTENDED, &info));
        ASSERT_TRUE(song);
        for (uint8_t mode : MODES) expect_one_pass_end(song.get(), info, mode);
    }
}

}  // namespace
