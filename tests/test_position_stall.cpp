// The position as heard never goes backwards, whatever the game's loop does. A loop held up for
// half a second in polling mode leaves the card playing its 1024-byte buffer round and round, as a
// real card does, and the position holds meanwhile; then it goes on from where it stood. In
// simulated time, so every moment is exact.
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "output/interrupts.h"
#include "platform/host/machine.h"
#include "platform/host/sim_clock.h"
#include "player/music.h"
#include "tests/support/player_fixture.h"
#include "tests/support/song_fixture.h"

namespace {

constexpr uint16_t RATE = 22222;
constexpr uint64_t UNITS_PER_MS = SIM_UNITS_PER_SECOND / 1000;
constexpr uint32_t LOOP_MS = 5;      // the game's loop: a poll and a look every 5 ms
constexpr uint32_t STALL_MS = 500;   // a hitch: no poll for half a second
constexpr uint64_t DMA_BUFFER = 1024;

// Notes on every row of three orders, so that the position moves through rows and orders.
ModSong busy_song() {
    ModSong song;
    song.samples[0] = test_sample(3000, 64, 0, 3000, 2);
    song.song_length = 3;
    for (int p = 0; p < 3; ++p) {
        song.add_pattern();
        song.orders[p] = (uint8_t)p;
        for (int row = 0; row < 64; ++row) song.cell(p, row, 0) = mod_note(20 + (row + p) % 30, 1);
    }
    return song;
}

struct Look {
    uint32_t ms;
    MusicPosition heard;
};

class PositionStall : public TimerAndPollingTest {};

INSTANTIATE_TEST_SUITE_P(TimerAndPolling, PositionStall, ::testing::Values(false, true),
                         timer_and_polling_name);

// The game looks at the position every millisecond (even while its loop is held up: another
// thread of it might), polls every 5 ms except for the stall, and the position must never fall.
TEST_P(PositionStall, PositionHoldsThroughAStalledLoopAndResumes) {
    ASSERT_NO_FATAL_FAILURE(start(busy_song(), RATE));
    constexpr uint32_t STALL_FROM = 1000, STALL_TO = STALL_FROM + STALL_MS, END = STALL_TO + 1000;
    std::vector<Look> looks;
    for (uint32_t ms = 1; ms <= END; ++ms) {
        machine_advance(UNITS_PER_MS);
        const bool stalled = ms > STALL_FROM && ms <= STALL_TO;
        if (polling() && !stalled && ms % LOOP_MS == 0) player_poll();
        Look look = {ms, {}};
        ASSERT_EQ(music_position(&look.heard), 0);
        looks.push_back(look);
    }
    for (size_t i = 1; i < looks.size(); ++i) {
        const MusicPosition &before = looks[i - 1].heard, &now = looks[i].heard;
        ASSERT_GE(now.samples_played, before.samples_played) << "at " << looks[i].ms << " ms";
        // Within a pass, the order and row as heard only move forward too.
        if (now.passes == before.passes) {
            ASSERT_GE(now.order * 64 + now.row, before.order * 64 + before.row) << "at " << looks[i].ms << " ms";
        }
    }
    const MusicPosition at_stall = looks[STALL_FROM - 1].heard;
    const MusicPosition at_stall_end = looks[STALL_TO - 1].heard;
    const MusicPosition at_end = looks[END - 1].heard;
    if (polling()) {
        // The card went on with what it had: at most the buffer's 1024 new samples were heard.
        EXPECT_LE(at_stall_end.samples_played - at_stall.samples_played, DMA_BUFFER);
    } else {
        // The timer renders whatever the game's loop does: the stall is not heard at all.
        EXPECT_NEAR((double)(at_stall_end.samples_played - at_stall.samples_played), STALL_MS * RATE / 1000.0, 64);
    }
    // Afterwards the music moves again at its own pace: a second's worth, less at most the buffer
    // heard over again while the loop came back.
    const double after = (double)(at_end.samples_played - at_stall_end.samples_played);
    EXPECT_GT(after, RATE - 2.0 * DMA_BUFFER);
    EXPECT_LT(after, RATE + 2.0 * DMA_BUFFER);
}

}  // namespace
