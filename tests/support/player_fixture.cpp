/*
 * Gives each test a new modelled machine with cleared player and output state, then loads a song
 * and starts the player on it. The fixture owns the song, while the player gets only a raw
 * pointer.
 */
#include "tests/support/player_fixture.h"

#include "output/output_state.h"
#include "platform/host/machine.h"
#include "player/sequencer.h"

bool player_machine_reset() {
    if (!machine_reset(nullptr)) return false;
    output_state = OutputState{};
    player_state = PlayerState{};
    return true;
}

void TimerAndPollingTest::SetUp() { ASSERT_TRUE(player_machine_reset()); }

void TimerAndPollingTest::TearDown() {
    // Stops the player while its machine and song still exist; the song member is released only
    // after TearDown.
    player_stop();
    machine_reset("");
}

int32_t TimerAndPollingTest::start_player(Song *played, uint16_t mix_rate) const {
    return player_start(played, 8, mix_rate, 0x220, 7, 1, polling() ? 1 : 0);
}

void TimerAndPollingTest::start(const ModSong &mod, uint16_t mix_rate) {
    song = load_mod_song(mod);
    ASSERT_TRUE(song);
    ASSERT_EQ(start_player(song.get(), mix_rate), 0);
}

std::string timer_and_polling_name(const ::testing::TestParamInfo<bool> &info) {
    return info.param ? "Polling" : "Timer";
}
