// LOADCPU.EXE CHANNELS BITS RATE INTERPOLATION SONG: the share of the processor the player takes
// in an output format (INTERPOLATION 0 nearest, 1 linear; 1 8 22222 0 is the fixed format), as the
// program's own loop sees it: a loop counts its rounds for SECONDS BIOS ticks' worth without
// music, then as long with the song playing from the timer interrupt; the rounds it loses are the
// handlers' share. Prints that and the handlers' own 8254 measure, which the status lines show
// ("loop 31.8 %, handlers 31.7 %"): the two must agree, also where a format's timer interrupt
// renders longer than half a timer period (the 8254's count goes round twice a period in mode 3).
#include <stdio.h>

#include "output/detect.h"
#include "output/interrupts.h"
#include "output/output_format.h"
#include "platform/dos/program.h"
#include "platform/platform.h"
#include "player/sequencer.h"
#include "player/song.h"

namespace {

constexpr uint32_t BIOS_TICKS = 0x46C;
constexpr uint32_t TICKS = 182;  // 10 s

uint32_t bios_ticks(void) { return *(volatile uint32_t *)flat_pointer(BIOS_TICKS); }

// Rounds of a short loop over TICKS BIOS ticks, from the start of a tick.
uint64_t rounds(void) {
    const uint32_t first = bios_ticks();
    while (bios_ticks() == first) {
    }
    const uint32_t start = bios_ticks();
    uint64_t count = 0;
    volatile uint32_t sink = 0;
    while (bios_ticks() - start < TICKS) {
        for (int i = 0; i < 64; ++i) sink = sink + (uint32_t)i;
        ++count;
    }
    return count;
}

uint32_t number(const char *text) {
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9') value = value * 10 + (uint32_t)(*text++ - '0');
    return value;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        fputs("usage: LOADCPU CHANNELS BITS RATE INTERPOLATION SONG\n", stderr);
        return 1;
    }
    OutputFormat format = {};
    format.channels = (uint8_t)number(argv[1]);
    format.bits = (uint8_t)number(argv[2]);
    format.dma16_channel = card_dma16_channel_setting(0);
    format.interpolation = (uint8_t)number(argv[4]);
    const uint16_t rate = (uint16_t)number(argv[3]);
    uint16_t port;
    uint8_t irq, dma;
    Song *song = song_load(argv[5]);
    if (!song || card_detect(&port, &irq, &dma) != 0 || player_set_output_format(&format) != 0) {
        fputs("LOADCPU: no song, no card or not a format\n", stderr);
        return 1;
    }
    const uint64_t idle = rounds();
    if (player_start(song, 8, rate, port, irq, card_dma_channel_setting(dma), 0) != 0) {
        fputs("LOADCPU: the card does not play the format\n", stderr);
        return 1;
    }
    isr_clock_divisor_set(TIMER_DIVISOR);
    const uint32_t clocks_before = isr_clocks_spent();
    const uint64_t busy = rounds();
    const uint32_t clocks = isr_clocks_spent() - clocks_before;
    player_stop();
    song_free(song);
    const uint32_t loop_share = (uint32_t)(1000 - busy * 1000 / idle);
    const uint32_t handler_share = (uint32_t)((uint64_t)clocks * 1000 / ((uint64_t)TICKS * 65536));
    char line[80];
    snprintf(line, sizeof line, "loop %u.%u %%, handlers %u.%u %%\n", (unsigned)(loop_share / 10),
             (unsigned)(loop_share % 10), (unsigned)(handler_share / 10), (unsigned)(handler_share % 10));
    fputs(line, stdout);
    return 0;
}
