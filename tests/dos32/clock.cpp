// CLOCK.EXE [--polling]: plays MUSIC.MOD for five seconds as the card's DMA transfer counts them
// (22222 bytes a second; an independent clock) and prints how far the BIOS clock at 0040:006C
// moved meanwhile: "ticks N in 5 s", 91 at the standard 18.2 a second. Timer-driven, the player's
// timer handler must pass the BIOS its share of the faster interrupts; with --polling the player
// leaves the timer alone, so the count shows the rate the timer was left at before.
#include <stdio.h>
#include <string.h>

#include "output/detect.h"
#include "output/dma_position.h"
#include "output/interrupts.h"
#include "platform/platform.h"
#include "player/sequencer.h"
#include "player/song.h"

namespace {

constexpr uint32_t RATE = 22222;
constexpr uint32_t SECONDS = 5;
constexpr uint32_t BIOS_TICKS = 0x46C;
constexpr int32_t DMA_BUFFER_BYTES = 1024;

uint32_t bios_ticks(void) { return *(volatile uint32_t *)flat_pointer(BIOS_TICKS); }

}  // namespace

int main(int argc, char **argv) {
    const bool polling = argc == 2 && !strcmp(argv[1], "--polling");
    if (argc > 2 || (argc == 2 && !polling)) {
        fputs("usage: CLOCK [--polling]\n", stderr);
        return 1;
    }
    uint16_t port;
    uint8_t irq, dma;
    Song *song = song_load("MUSIC.MOD");
    if (!song || card_detect(&port, &irq, &dma) != 0 ||
        player_start(song, 8, RATE, port, irq, card_dma_channel_setting(dma), polling) != 0) {
        fputs("CLOCK: cannot play MUSIC.MOD\n", stderr);
        return 1;
    }
    // The DMA position wraps every 1024 bytes: poll it far more often than that (46 ms).
    interrupts_disable();
    int32_t last = dma_position();
    interrupts_enable();
    uint32_t played = 0;
    const uint32_t start = bios_ticks();
    while (played < RATE * SECONDS) {
        if (polling) player_poll();
        // The renderer reads the controller too: its reads must not fall between ours.
        interrupts_disable();
        const int32_t now = dma_position();
        interrupts_enable();
        played += (uint32_t)((now - last + DMA_BUFFER_BYTES) % DMA_BUFFER_BYTES);
        last = now;
    }
    const uint32_t ticks = bios_ticks() - start;
    player_stop();
    song_free(song);
    char line[48];
    snprintf(line, sizeof line, "ticks %u in %u s\n", (unsigned)ticks, (unsigned)SECONDS);
    fputs(line, stdout);
    return 0;
}
