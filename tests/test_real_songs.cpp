// Real songs from Debian's game data packages: every MOD file loads, and the sequencer plays each
// for thousands of ticks, with the mixer running between the ticks, without ever handing StepTable
// a period outside 0 .. 3424, giving a voice a volume above 64, or pointing a voice's end and loop
// anywhere but at one of the song's samples.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/output_state.h"
#include "player/pitch_tables.h"
#include "player/sequencer.h"
#include "player/song.h"
#include "tests/support/real_songs.h"
#include "tests/support/sequencer_harness.h"
#include "tests/support/song_fixture.h"

namespace {

// At speed 6 a pattern of 64 rows lasts 384 ticks, so this covers nearly eight patterns; even at
// speed 31 (1984 ticks) a second one starts.
constexpr int TICKS = 3000;  // a minute at tempo 125

// Files that the loader refuses, by base name, with the reason; none so far.
const std::map<std::string, std::string> REFUSED = {};

// Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path comes back.
std::string base_name(const std::string &path) { return path.substr(path.find_last_of('/') + 1); }

bool in_range(int value, int low, int high) { return value >= low && value <= high; }

// What must hold for every song voice after every tick.
testing::AssertionResult voices_sound(const Song *song) {
    // Song channel v drives voice v, so one index serves both tables; voices past channel_count
    // are not checked.
    for (int v = 0; v < player_state.channel_count; ++v) {
        const ChannelState &channel = player_state.channels[v];
        if (!in_range(channel.period, 0, PERIOD_MAX))
            return testing::AssertionFailure() << "channel " << v << " period " << channel.period;
        if (!in_range(channel.porta_target, 0, PERIOD_MAX))
            return testing::AssertionFailure() << "channel " << v << " target " << channel.porta_target;
        // The periods are unsigned, so only the upper bound needs a check.
        for (uint16_t period : channel.arpeggio_periods)
            if (period > PERIOD_MAX) return testing::AssertionFailure() << "channel " << v << " arpeggio " << period;
        if (channel.volume > 64) return testing::AssertionFailure() << "channel " << v << " volume " << (int)channel.volume;
        // Step 0 is let through because a channel that has not yet played a note leaves its voice
        // at zero.
        const uint32_t step = voice_table.voice_step[v];
        if (step != 0 && !step_in_table(step))
            return testing::AssertionFailure() << "voice " << v << " step " << step << " is no StepTable entry";
        if (voice_table.voice_volume[v] > 64)
            return testing::AssertionFailure() << "voice " << v << " volume " << voice_table.voice_volume[v];
        // End and loop must match in the same slot, so the end of one sample with the loop of
        // another fails. The search begins at slot 0, whose null pointers match a voice that has
        // played nothing.
        bool own_sample = false;
        for (int n = 0; n < SONG_SAMPLE_SLOTS && !own_sample; ++n)
            own_sample = voice_table.voice_end[v] == song->sample_end[n] &&
                         voice_table.voice_loop[v] == song->sample_loop[n];
        if (!own_sample) return testing::AssertionFailure() << "voice " << v << " end and loop belong to no sample";
    }
    return testing::AssertionSuccess();
}

class RealSongs : public ::testing::TestWithParam<const char *> {};

TEST_P(RealSongs, LoadAndPlayWithinBounds) {
    const std::vector<std::string> files = package_mod_files(GetParam());
    if (files.empty()) GTEST_SKIP() << GetParam() << " is not installed (or has no MOD files)";

    std::vector<int8_t> volume_table_block(VOLUME_TABLE_BYTES + 256);
    // Rounds up to the next multiple of 256: 0x1010 becomes 0x1100. That skips at most 255 bytes,
    // which the 256 spare ones cover.
    int8_t *table = (int8_t *)(((uintptr_t)volume_table_block.data() + 255) & ~(uintptr_t)255);
    volume_table_build(table);
    std::vector<int32_t> sums(HALF_BUFFER_SAMPLES);

    for (const std::string &path : files) {
        SCOPED_TRACE(path);
        const SongPtr loaded(song_load(path.c_str()));
        const Song *song = loaded.get();
        // A listed file must still be refused, so an entry that no longer applies fails the test.
        const auto refused = REFUSED.find(base_name(path));
        if (refused != REFUSED.end()) {
            EXPECT_EQ(song, nullptr) << "expected to be refused: " << refused->second;
            continue;
        }
        ASSERT_NE(song, nullptr) << "the loader refused it";

        sequencer_reset_machine(22222);
        output_state.volume_table = table;
        output_state.voice_count = 8;
        player_start_sequencer(loaded.get(), 22222);
        int orders_started = 0;
        for (int tick = 0; tick < TICKS; ++tick) {
            // The row stands at 64 after the start and at 1 after the first tick, so that drop
            // already counts as the first order; a count of 2 means the song moved on once.
            const uint8_t row_before = player_state.row;
            player_tick();
            if (player_state.row < row_before) ++orders_started;
            ASSERT_TRUE(voices_sound(song)) << "after tick " << tick + 1;
            // A slow tempo gives ticks longer than sums can hold, so they are mixed in runs: 1736
            // samples at tempo 32 go as 512, 512, 512 and 200. The sums are not looked at; mixing
            // is there to move the voices through their samples before the next tick.
            for (int left = output_state.samples_per_tick; left > 0; left -= HALF_BUFFER_SAMPLES)
                mixer_mix_voices(left < HALF_BUFFER_SAMPLES ? left : HALF_BUFFER_SAMPLES, sums.data());
        }
        EXPECT_GE(orders_started, 2) << "the song did not move on through its orders";
    }
}

INSTANTIATE_TEST_SUITE_P(DebianPackages, RealSongs,
                         ::testing::ValuesIn(REAL_SONG_PACKAGES),
                         [](const testing::TestParamInfo<const char *> &param_info) {
                             std::string name = param_info.param;
                             // GoogleTest does not accept a dash in a parameter name.
                             for (char &ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

}  // namespace
