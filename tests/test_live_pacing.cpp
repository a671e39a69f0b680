// Live time under SDL drivers that are no sound card ("dummy" discards, "disk" writes a file) and
// pull at a pace of their own: the music must still keep its true speed against the host's clock.
// And a game's polling loop, with the clock told to wait for its poll (live_set_foreground_poll),
// must never leave the device short of sound, whether the loop runs at a frame's pace or stalls.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "output/interrupts.h"
#include "platform/host/host_pc.h"
#include "platform/host/live.h"
#include "platform/host/machine.h"
#include "platform/host/sim_clock.h"
#include "platform/platform.h"
#include "player/music.h"
#include "player/sequencer.h"
#include "tests/support/host_pc_fixture.h"
#include "tests/support/song_fixture.h"
#include "tests/support/test_files.h"

namespace {

constexpr uint16_t RATE = 22222;
// Speed 1 at tempo 125: a row every tick, 50 rows a second, a pattern in 1.28 s.
constexpr double ROWS_PER_SECOND = 50;
constexpr double SPEED_TOLERANCE = 0.01;

ModSong fast_rows_song() {
    ModSong song = one_note_orders_song(2, 30, 1);
    song.cell(0, 0, 1) = mod_effect(0xF, 1);
    return song;
}

double wall_seconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

uint64_t locked_machine_time() {
    interrupts_disable();
    const uint64_t t = machine_time();
    interrupts_enable();
    return t;
}

// The rows heard since the start, counting whole passes of the two patterns.
double rows_heard(const MusicPosition &p) { return (p.passes * 2.0 + p.order) * 64 + p.row; }

class LivePacing : public HostPcTest, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override {
        HostPcTest::SetUp();
        capture_ = temp_file_path(".raw");
        setenv("SDL_AUDIODRIVER", GetParam(), 1);
        setenv("SDL_DISKAUDIOFILE", capture_.c_str(), 1);
        // Room for a machine thread held up by a busy test machine: the pace is measured between
        // two moments, which the lead does not move.
        setenv("MODPLAYER_AUDIO_LEAD_MS", "100", 1);
    }
    void TearDown() override {
        HostPcTest::TearDown();
        remove(capture_.c_str());
    }
    std::string capture_;
};

INSTANTIATE_TEST_SUITE_P(Drivers, LivePacing, ::testing::Values("dummy", "disk"),
                         [](const ::testing::TestParamInfo<const char *> &param_info) {
                             return std::string(param_info.param);
                         });

// Over six seconds of the host's clock the modelled clock, the samples heard and the rows heard
// all move by six seconds' worth, within 1 %. (Measured between two moments after the start, so
// the device's buffer and the lead, the same at both, drop out; six seconds is enough for 1 % to
// stand well clear of a device request's 10 ms.)
TEST_P(LivePacing, TheMusicKeepsItsSpeedAgainstTheHostsClock) {
    SongPtr song = load_mod_song(fast_rows_song());
    ASSERT_TRUE(song);
    ASSERT_TRUE(host_pc_start(RATE)) << host_pc_message();
    ASSERT_TRUE(host_pc_has_sound()) << host_pc_message();
    ASSERT_TRUE(start_on_detected_card(song.get(), RATE, 0));
    console_wait_ms(500);

    MusicPosition from, to;
    const double wall_from = wall_seconds();
    const uint64_t machine_from = locked_machine_time();
    ASSERT_EQ(music_position(&from), 0);
    console_wait_ms(6000);
    const double wall_to = wall_seconds();
    const uint64_t machine_to = locked_machine_time();
    ASSERT_EQ(music_position(&to), 0);

    const double wall = wall_to - wall_from;
    const double machine = (double)(machine_to - machine_from) / SIM_UNITS_PER_SECOND;
    const double heard = (double)(to.samples_played - from.samples_played) / host_pc_dsp_rate(RATE);
    const double rows = rows_heard(to) - rows_heard(from);
    EXPECT_NEAR(machine / wall, 1.0, SPEED_TOLERANCE) << "the modelled clock ran " << machine << " s in " << wall;
    EXPECT_NEAR(heard / wall, 1.0, SPEED_TOLERANCE) << heard << " s heard in " << wall;
    EXPECT_NEAR(rows / (wall * ROWS_PER_SECOND), 1.0, SPEED_TOLERANCE) << rows << " rows heard in " << wall << " s";
    EXPECT_EQ(live_underruns(), 0u);
}

// A game's loop that renders by polling: at 60 frames a second, with the clock waiting for its
// poll, and then held up for half a second. The device is never short of bytes, the position
// never goes back, and the music goes on after the stall.
TEST_P(LivePacing, AGameLoopThatPollsNeverStarvesTheDevice) {
    // With a longer lead than the default (SetUp's) the clock may wait for a late poll.
    SongPtr song = load_mod_song(fast_rows_song());
    ASSERT_TRUE(song);
    ASSERT_TRUE(host_pc_start(RATE)) << host_pc_message();
    ASSERT_TRUE(start_on_detected_card(song.get(), RATE, 1));
    live_set_foreground_poll(player_poll);
    uint64_t last = 0;
    bool backwards = false;
    auto frames = [&](int count, useconds_t frame_us) {
        for (int frame = 0; frame < count; ++frame) {
            usleep(frame_us);  // the game's own work and its wait for the display
            player_poll();
            MusicPosition heard;
            EXPECT_EQ(music_position(&heard), 0);
            backwards = backwards || heard.samples_played < last;
            last = heard.samples_played;
        }
    };
    frames(120, 16667);
    const uint64_t before_stall = last;
    usleep(500000);
    frames(60, 16667);
    live_set_foreground_poll(nullptr);
    EXPECT_FALSE(backwards);
    EXPECT_GT(last, before_stall + RATE / 2) << "the music goes on after the stall";
    EXPECT_EQ(live_underruns(), 0u);
}

}  // namespace
