/*
 * Starts the player on whatever card detection reports, and gives each test fresh global records
 * and an environment without leftovers from the one before.
 */
#include "tests/support/host_pc_fixture.h"

#include <stdlib.h>

#include "output/detect.h"
#include "output/output_state.h"
#include "platform/host/host_pc.h"
#include "platform/host/machine.h"
#include "player/failure.h"
#include "player/sequencer.h"

::testing::AssertionResult start_on_detected_card(Song *song, uint16_t mix_rate, uint8_t polling) {
    uint16_t port;
    uint8_t irq, dma;
    // port, irq and dma are uninitialised until detection succeeds, so player_start must not be
    // reached without this check.
    if (card_detect(&port, &irq, &dma) != 0) return ::testing::AssertionFailure() << "card_detect found no card";
    if (player_start(song, 8, mix_rate, port, irq, dma, polling) != 0)
        return ::testing::AssertionFailure() << "player_start failed: " << player_failure_text(player_last_failure());
    return ::testing::AssertionSuccess();
}

void HostPcTest::SetUp() {
    unsetenv("BLASTER");
    output_state = OutputState{};
    player_state = PlayerState{};
}

void HostPcTest::TearDown() {
    // The player stops first, while the PC it plays on is still there; the machine is reset last.
    player_stop();
    host_pc_stop();
    for (const char *name : {"BLASTER", "SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "MODPLAYER_AUDIO_LEAD_MS"})
        unsetenv(name);
    machine_reset("");
}
