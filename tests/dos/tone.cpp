// TONE.EXE CHANNELS BITS RATE SECONDS [fault]: plays test tones through the card in an output
// format, the driver's own programming of it, so that a capture shows each channel reached its
// side: a square wave of rate / (rate / 441) frames on the left and one half again as high (2/3
// of the period) on the right, so that a swap, a channel lost or the two mixed shows; in mono the
// lower wave alone. Finds the card as the player does; the 16-bit channel is BLASTER's H or the
// card's own. Errorlevel 1 with a line on stderr when the card refuses the format.
// It ends after SECONDS, at Esc or q, at Ctrl-C or Ctrl-Break (the runtime's way out), or with
// "fault" by dividing by zero 300 ms in: every way must leave the machine as it was found.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "output/detect.h"
#include "output/device.h"
#include "output/output_format.h"
#include "platform/dos/program.h"
#include "platform/platform.h"
#include "player/failure.h"

namespace {

constexpr int KEY_ESC = 27;
constexpr uint32_t POLL_MS = 10;

uint32_t number(const char *text) {
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9') value = value * 10 + (uint32_t)(*text++ - '0');
    return value;
}

struct Wave {
    uint32_t period;  // frames
    uint32_t at;
    bool high() {
        const bool up = at < period / 2;
        if (++at == period) at = 0;
        return up;
    }
};
Wave left = {100, 0}, right = {66, 0};

void square(uint8_t *half, uint32_t frames) {
    const OutputFormatState &fs = output_format_state;
    for (uint32_t i = 0; i < frames; ++i) {
        const bool l = left.high(), r = right.high();
        if (fs.bits == 8) {
            half[i * fs.channels] = l ? 0xC0 : 0x40;
            if (fs.channels == 2) half[i * 2 + 1] = r ? 0xC0 : 0x40;
        } else {
            int16_t *words = (int16_t *)half;
            words[i * fs.channels] = l ? 12000 : -12000;
            if (fs.channels == 2) words[i * 2 + 1] = r ? 12000 : -12000;
        }
    }
}

void close_output(void) { output_close(); }

}  // namespace

int main(int argc, char **argv) {
    const bool fault = argc == 6 && !strcmp(argv[5], "fault");
    if (argc != 5 && !fault) {
        fputs("usage: TONE CHANNELS BITS RATE SECONDS [fault]\n", stderr);
        return 1;
    }
    uint16_t port;
    uint8_t irq, dma;
    if (card_detect(&port, &irq, &dma) != 0) {
        fputs("TONE: no card\n", stderr);
        return 1;
    }
    OutputFormat format = {};
    format.channels = (uint8_t)number(argv[1]);
    format.bits = (uint8_t)number(argv[2]);
    format.dma16_channel = card_dma16_channel_setting(0);
    const uint16_t rate = (uint16_t)number(argv[3]);
    if (player_set_output_format(&format) != 0) {
        fputs("TONE: not a format\n", stderr);
        return 1;
    }
    left.period = rate / 441 ? rate / 441 : 2;
    right.period = left.period * 2 / 3 ? left.period * 2 / 3 : 2;
    output_format_set_renderer(square);
    atexit(close_output);
    if (!output_open(8, rate, port, irq, card_dma_channel_setting(dma), 0)) {
        fputs("TONE: ", stderr);
        fputs(player_failure_text(player_last_failure()), stderr);
        fputs("\n", stderr);
        return 1;
    }
    char line[64];
    const unsigned minor = output_format_state.dsp_version & 0xFF;
    snprintf(line, sizeof line, "DSP %u.%s%u, %u Hz played\n", output_format_state.dsp_version >> 8,
             minor < 10 ? "0" : "", minor, (unsigned)output_format_state.rate_played);
    fputs(line, stdout);
    if (fault) {
        console_wait_ms(300);
        volatile int zero = 0;
        volatile int quotient = 100 / zero;
        (void)quotient;
    }
    for (uint32_t waited = 0; waited < number(argv[4]) * 1000; waited += POLL_MS) {
        const int key = console_poll_key();  // Ctrl-C and Ctrl-Break end the program here
        if (key == KEY_ESC || key == 'q') break;
        console_wait_ms(POLL_MS);
    }
    return 0;
}
