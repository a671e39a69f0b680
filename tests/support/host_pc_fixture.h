// The modelled PC as a Linux program meets it through the host header (platform/host/host_pc.h):
// started live or into a WAV file, the card found the way a program finds it.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include "player/song.h"

// A program's own start: card_detect finds the card (BLASTER's setting, or the default), then
// player_start plays the song (or, with null, sound effects only) on it with 8 voices. Fails,
// saying which step did, when either does.
::testing::AssertionResult start_on_detected_card(Song *song, uint16_t mix_rate, uint8_t polling);

// A test of the host PC. SetUp takes BLASTER away (so the card is the default A220 I7 D1) and
// clears the output's and the sequencer's records; TearDown stops the player and the PC, unsets
// all a test may set for it (BLASTER, SDL_AUDIODRIVER, SDL_DISKAUDIOFILE,
// MODPLAYER_AUDIO_LEAD_MS) and takes the machine down. A parameterised test adds
// ::testing::WithParamInterface<T>.
class HostPcTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};
