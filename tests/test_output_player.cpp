// player_start and player_stop on the modelled PC: the device opened first and the sequencer
// started on it, nothing changed when the device cannot be opened, and the tick handler removed
// before the device closes.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include "mixer/render.h"
#include "output/output_state.h"
#include "platform/host/dos_extender.h"
#include "platform/host/machine.h"
#include "platform/host/port_bus.h"
#include "player/failure.h"
#include "player/pitch_tables.h"
#include "player/sequencer.h"
#include "tests/support/card_stream.h"
#include "tests/support/machine_support.h"
#include "tests/support/player_fixture.h"
#include "tests/support/song_fixture.h"

namespace {

// Starts and stops the player on a modelled card and checks how the device and the sequencer
// depend on each other. A start opens the device first and touches the song, the step table and
// the tick handler only once that has worked; a stop takes the handler away before the device
// closes. SetUp provides a fresh machine and a song. TearDown stops the player before the song is
// destroyed with the fixture, as the player holds a bare pointer to it.
class PlayerStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(player_machine_reset());
        song = load_mod_song(card_test_song());
        ASSERT_TRUE(song);
    }
    void TearDown() override {
        player_stop();
        machine_reset("");
    }
    SongPtr song;
};

TEST_F(PlayerStartTest, OpensTheDeviceThenStartsTheSong) {
    ASSERT_EQ(player_start(song.get(), 8, 22222, 0x220, 7, 1, 0), 0);
    EXPECT_EQ(output_state.is_open, 1);
    EXPECT_EQ(output_state.voice_count, 8);
    EXPECT_EQ(player_state.song, song.get());
    EXPECT_EQ(player_state.channel_count, 8);
    EXPECT_EQ(output_state.tick_handler, &player_tick);
    // 22222 / 50 rounded down: fifty ticks a second.
    EXPECT_EQ(output_state.samples_per_tick, 444);
    EXPECT_EQ(StepTable[0], step_numerator(22222));
    machine_advance_samples(22222);
    EXPECT_GT(player_state.order_position, 0) << "the song plays from the timer";
}

TEST_F(PlayerStartTest, WithoutASongOnlyTheDeviceRuns) {
    ASSERT_EQ(player_start(nullptr, 8, 22222, 0x220, 7, 1, 0), 0);
    EXPECT_EQ(output_state.is_open, 1);
    EXPECT_EQ(player_state.channel_count, 0);
    EXPECT_EQ(output_state.tick_handler, &empty_tick_handler);
    // With no song to set a tempo, the tick length stays at 256 samples.
    EXPECT_EQ(output_state.samples_per_tick, 256);
}

// Tries three reasons for a failed open. Each pass prepares a recognisable state, takes a
// snapshot, lets two starts fail and compares.
TEST_F(PlayerStartTest, FailedOpenChangesNothing) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        if (attempt == 0) {
            ASSERT_TRUE(machine_reset(""));  // no card: the DSP never answers
            // Built for another rate than the start asks for, so a table rebuilt too early would
            // differ.
            step_table_build(8000);
        } else if (attempt == 1) {
            ASSERT_TRUE(machine_reset(nullptr));  // a song already playing
            ASSERT_EQ(player_start(song.get(), 8, 8000, 0x220, 7, 1, 0), 0);
            machine_advance_samples(30000);
        } else {
            ASSERT_TRUE(machine_reset(nullptr));  // the card answers, but no DOS memory is free
            step_table_build(8000);
            // Put in place so that a start that cleared the handler before failing would be
            // noticed.
            set_tick_handler(player_tick);
            uint16_t segment, selector;
            ASSERT_TRUE(dos_memory_alloc(dos_memory_largest_free(), &segment, &selector));
        }
        const PlayerState before = player_state;
        const TickHandler handler = output_state.tick_handler;
        const uint32_t step = StepTable[428];
        SongPtr other = load_mod_song(card_test_song());
        EXPECT_EQ(player_start(other.get(), 4, 22222, 0x220, 7, 1, 0), -1);
        // In the order of the attempts.
        const PlayerFailure why[] = {PLAYER_FAILURE_NO_CARD, PLAYER_FAILURE_BUSY, PLAYER_FAILURE_OUT_OF_MEMORY};
        EXPECT_EQ(player_last_failure(), why[attempt]);
        // A voice count of 0 is invalid in itself, yet with a song already playing BUSY is
        // reported, so that check comes first.
        EXPECT_EQ(player_start(other.get(), 0, 22222, 0x220, 7, 1, 0), -1);
        EXPECT_EQ(player_last_failure(), attempt == 1 ? PLAYER_FAILURE_BUSY : PLAYER_FAILURE_BAD_ARGUMENT);
        EXPECT_EQ(memcmp(&before, &player_state, sizeof before), 0);
        EXPECT_EQ(output_state.tick_handler, handler);
        EXPECT_EQ(StepTable[428], step);
        player_stop();
    }
}

// Null means that nothing has been noted yet.
TickHandler handler_at_close;
// Port 0x43 is the timer's control port, which the close writes to when it gives the timer back.
// Keeping the first write alone records the handler at the moment closing begins.
void note_handler_at_first_timer_write(uint16_t port, uint8_t, bool is_write) {
    if (is_write && port == 0x43 && !handler_at_close) handler_at_close = output_state.tick_handler;
}

TEST_F(PlayerStartTest, StopRemovesTheTickHandlerBeforeClosing) {
    ASSERT_EQ(player_start(song.get(), 8, 22222, 0x220, 7, 1, 0), 0);
    machine_advance_samples(5000);
    handler_at_close = nullptr;
    // Hooked in after the start, whose own timer writes would otherwise be the first ones seen.
    port_bus_trace = note_handler_at_first_timer_write;
    player_stop();
    port_bus_trace = nullptr;
    EXPECT_EQ(handler_at_close, &empty_tick_handler);
    EXPECT_EQ(output_state.is_open, 0);
    EXPECT_EQ(player_state.song, song.get()) << "the song is not freed or forgotten";
}

}  // namespace
