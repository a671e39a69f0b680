// CLOCK.EXE [--polling] [SONG]: plays SONG (MUSIC.MOD) with 8 voices for five seconds as the
// card's DMA transfer counts them (22222 bytes a second; an independent clock) and prints how far
// the BIOS clock at 0040:006C moved meanwhile and the share of the processor the interrupt
// handlers took: "ticks N in 5 s, handlers 5.2 %", N 91 at the standard 18.2 a second.
// Timer-driven, the player's timer handler must pass the BIOS its share of the faster interrupts;
// with --polling the player leaves the timer alone, so the count shows the rate the timer was
// left at before.
#include <stdio.h>
#include <string.h>

#include "output/detect.h"
#include "output/dma_position.h"
#include "output/interrupts.h"
#include "output/pc_ports.h"
#include "platform/platform.h"
#include "player/sequencer.h"
#include "platform/dos/pm/dos_pm.h"
#include "player/song.h"

namespace {

constexpr uint32_t RATE = 22222;
constexpr uint32_t SECONDS = 5;
constexpr uint32_t BIOS_TICKS = 0x46C;
constexpr int32_t DMA_BUFFER_BYTES = 1024;

uint32_t bios_ticks(void) { return *(volatile uint32_t *)flat_pointer(BIOS_TICKS); }

}  // namespace

int main(int argc, char **argv) {
    const bool polling = argc >= 2 && !strcmp(argv[1], "--polling");
    const char *song_name = argc > (polling ? 2 : 1) ? argv[polling ? 2 : 1] : "MUSIC.MOD";
    if (argc > (polling ? 3 : 2)) {
        fputs("usage: CLOCK [--polling] [SONG]\n", stderr);
        return 1;
    }
    uint16_t port;
    uint8_t irq, dma;
    Song *song = song_load(song_name);
    if (!song || card_detect(&port, &irq, &dma) != 0 ||
        player_start(song, 8, RATE, port, irq, card_dma_channel_setting(dma), polling) != 0) {
        fputs("CLOCK: cannot play the song\n", stderr);
        return 1;
    }
    isr_clock_divisor_set(polling ? 65536 : TIMER_DIVISOR);
    // The DMA position wraps every 1024 bytes: poll it far more often than that (46 ms).
    interrupts_disable();
    int32_t last = dma_position();
    interrupts_enable();
    uint32_t played = 0;
    const uint32_t start = bios_ticks();
    const uint32_t clocks_before = isr_clocks_spent();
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
    // The 8254's input clock over the five seconds, against what the handlers took of it.
    const uint32_t share = (uint32_t)((uint64_t)(isr_clocks_spent() - clocks_before) * 1000 / (1193182u * SECONDS));
    player_stop();
    song_free(song);
    char line[64];
    snprintf(line, sizeof line, "ticks %u in %u s, handlers %u.%u %%\n", (unsigned)ticks, (unsigned)SECONDS,
             (unsigned)(share / 10), (unsigned)(share % 10));
    fputs(line, stdout);
    return 0;
}
