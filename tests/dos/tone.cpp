// TONE.EXE CHANNELS BITS RATE SECONDS: plays a test tone through the card in an output format, the
// driver's own programming of it, so that a capture shows the format reached the right channels:
// a 441 Hz square wave on the left, silence on the right (in mono, the wave alone). Finds the card
// as the player does; the 16-bit channel is BLASTER's H or the card's own. Errorlevel 1 with a
// line on stderr when the card refuses the format.
#include <stdio.h>

#include "output/detect.h"
#include "output/device.h"
#include "output/output_format.h"
#include "platform/platform.h"
#include "player/failure.h"

namespace {

uint32_t number(const char *text) {
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9') value = value * 10 + (uint32_t)(*text++ - '0');
    return value;
}

uint32_t wave_period = 100;  // frames
uint32_t wave_at = 0;

void square(uint8_t *half, uint32_t frames) {
    const OutputFormatState &fs = output_format_state;
    for (uint32_t i = 0; i < frames; ++i) {
        const bool high = wave_at < wave_period / 2;
        if (++wave_at == wave_period) wave_at = 0;
        if (fs.bits == 8) {
            half[i * fs.channels] = high ? 0xC0 : 0x40;
            if (fs.channels == 2) half[i * 2 + 1] = 0x80;
        } else {
            int16_t *words = (int16_t *)half;
            words[i * fs.channels] = high ? 12000 : -12000;
            if (fs.channels == 2) words[i * 2 + 1] = 0;
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        fputs("usage: TONE CHANNELS BITS RATE SECONDS\n", stderr);
        return 1;
    }
    uint16_t port;
    uint8_t irq, dma;
    if (card_detect(&port, &irq, &dma) != 0) {
        fputs("TONE: no card\n", stderr);
        return 1;
    }
    const OutputFormat format = {(uint8_t)number(argv[1]), (uint8_t)number(argv[2]),
                                 card_dma16_channel_setting(0)};
    const uint16_t rate = (uint16_t)number(argv[3]);
    if (player_set_output_format(&format) != 0) {
        fputs("TONE: not a format\n", stderr);
        return 1;
    }
    wave_period = rate / 441 ? rate / 441 : 2;
    output_format_set_renderer(square);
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
    console_wait_ms((uint32_t)number(argv[4]) * 1000);
    output_close();
    return 0;
}
