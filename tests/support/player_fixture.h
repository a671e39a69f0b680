// The player on the modelled PC in simulated time, started as a game starts it: for tests of what
// it plays and when, on a machine fresh for each test.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "authoring/mod_writer.h"
#include "player/song.h"
#include "tests/support/song_fixture.h"

// A fresh machine (the card at the default A220 I7 D1) with the output's and the sequencer's
// records cleared, as a program finds them. Result: false when the machine could not be made.
bool player_machine_reset();

// Each test runs twice: rendered by the timer interrupt ("Timer"), and by player_poll from the
// test's own loop ("Polling"). SetUp makes the fresh machine; TearDown stops the player and takes
// the machine down.
class TimerAndPollingTest : public ::testing::TestWithParam<bool> {
public:
    void SetUp() override;
    void TearDown() override;
    bool polling() const { return GetParam(); }
    // player_start with 8 voices at `mix_rate` on the default card, rendered this run's way.
    // Result: player_start's.
    int32_t start_player(Song *song, uint16_t mix_rate = 22222) const;
    // Loads `mod` into `song` and starts it with start_player: a fatal failure when either fails.
    void start(const ModSong &mod, uint16_t mix_rate = 22222);

    SongPtr song;
};

// The runs' names, for INSTANTIATE_TEST_SUITE_P(TimerAndPolling, Suite,
// ::testing::Values(false, true), timer_and_polling_name): "Timer" and "Polling".
std::string timer_and_polling_name(const ::testing::TestParamInfo<bool> &info);
