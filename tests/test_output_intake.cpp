// player_output_check on the modelled PC: a card on the DMA channel player_start was given takes
// data at once and goes on; a card on another channel takes none, and the check says so after
// about a second (not before), with its reason; a channel that stops answering later is noticed
// the same way. Both with the timer rendering and with the program polling.
#include <gtest/gtest.h>

#include <stdint.h>

#include "output/interrupts.h"
#include "output/output_state.h"
#include "platform/host/machine.h"
#include "platform/host/sim_clock.h"
#include "platform/platform.h"
#include "player/failure.h"
#include "player/sequencer.h"
#include "tests/support/card_stream.h"
#include "tests/support/song_fixture.h"

namespace {

constexpr uint32_t POLL_MS = 5;

class OutputIntake : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(machine_reset("A220 I7 D1"));
        output_state = OutputState{};
        player_state = PlayerState{};
        song = load_mod_song(card_test_song());
        ASSERT_TRUE(song);
    }
    void TearDown() override {
        player_stop();
        machine_reset("");
    }
    bool polling() const { return GetParam(); }
    // Runs the PC for ms milliseconds, polling as a program's loop would when it renders.
    void run_ms(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += POLL_MS) {
            machine_advance((uint64_t)POLL_MS * (SIM_UNITS_PER_SECOND / 1000));
            player_poll();
        }
    }
    int32_t start_on(uint8_t dma_channel) {
        return player_start(song.get(), 8, 22222, 0x220, 7, dma_channel, polling() ? 1 : 0);
    }
    SongPtr song;
};

INSTANTIATE_TEST_SUITE_P(TimerAndPolling, OutputIntake, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "Polling" : "Timer"; });

TEST_P(OutputIntake, TheCardsOwnChannelTakesDataAtOnceAndGoesOn) {
    EXPECT_EQ(player_output_check(), 0) << "no output open";
    ASSERT_EQ(start_on(1), 0);
    EXPECT_EQ(player_output_check(), 0) << "nothing read yet";
    run_ms(50);
    EXPECT_EQ(player_output_check(), 1);
    player_set_failure(PLAYER_FAILURE_NONE);
    for (int second = 0; second < 3; ++second) {
        run_ms(1000);
        EXPECT_EQ(player_output_check(), 1) << "second " << second;
    }
    EXPECT_EQ(player_last_failure(), PLAYER_FAILURE_NONE);
    EXPECT_GT(player_state.order_position, 0) << "the song plays on";
    player_stop();
    EXPECT_EQ(player_output_check(), 0) << "closed again";
}

TEST_P(OutputIntake, AnotherChannelTakesNothingAndIsNamedAfterASecond) {
    for (uint8_t wrong : {0, 3}) {
        SCOPED_TRACE(wrong);
        ASSERT_EQ(start_on(wrong), 0) << "the start itself cannot tell";
        run_ms(500);
        EXPECT_EQ(player_output_check(), 0) << "half a second is not enough to say";
        run_ms(600);
        EXPECT_EQ(player_output_check(), -1);
        EXPECT_EQ(player_last_failure(), PLAYER_FAILURE_NO_TRANSFER);
        EXPECT_STREQ(player_failure_text(player_last_failure()), "the card takes no data");
        EXPECT_EQ(player_state.order_position, 0) << "the song never moved on";
        player_stop();
        EXPECT_EQ(player_output_check(), 0);
    }
}

TEST_P(OutputIntake, AChannelThatStopsAnsweringIsNoticedAsLate) {
    ASSERT_EQ(start_on(1), 0);
    run_ms(2000);
    ASSERT_EQ(player_output_check(), 1);
    port_out(0x0A, 4 | 1);  // the 8237's mask bit for channel 1: the card's requests go unanswered
    run_ms(500);
    EXPECT_EQ(player_output_check(), 1) << "the count stood still for half a second only";
    run_ms(700);
    EXPECT_EQ(player_output_check(), -1);
}

}  // namespace
