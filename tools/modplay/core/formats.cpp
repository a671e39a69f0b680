/*
 * Turns modplay's options into an output format, asks the player whether a card takes it, and
 * settles --best. For --best each row of a preference table is written into a copy of the options,
 * converted to a format and given a trial start; the accepted copy replaces the caller's options.
 * A trial changes the player's output format and clears it afterwards, so trials belong before the
 * real start, and the real format has to be set after them.
 */
#include "tools/modplay/core/formats.h"

#include <stdio.h>

#include "platform/platform.h"
#include "player/sequencer.h"

namespace {

// --best's choices, best first: what a Sound Blaster 16, a Pro, a 2.0 and a 1.x play at most.
struct Choice {
    uint8_t channels, bits;
    uint32_t rate;
    uint8_t interpolation;
};
const Choice BEST[] = {
    {2, 16, 44100, MODPLAY_INTERPOLATE_LINEAR},  // Sound Blaster 16
    {2, 8, 44100, MODPLAY_INTERPOLATE_LINEAR},   // none yet: preferred to the Pro's 22050 Hz
    {2, 8, 22050, MODPLAY_INTERPOLATE_LINEAR},   // Pro: its time constant counts both channels' bytes
    {1, 8, 44100, MODPLAY_INTERPOLATE_LINEAR},   // Sound Blaster 2.0: high-speed mono
    {1, 8, MODPLAY_RATE_DEFAULT, MODPLAY_INTERPOLATE_NEAREST},  // any Sound Blaster: the fixed format
};
constexpr size_t BEST_COUNT = sizeof BEST / sizeof BEST[0];

}  // namespace

OutputFormat modplay_output_format(const ModplayOptions &options) {
    OutputFormat format = {};
    format.channels = options.stereo ? 2 : 1;
    format.bits = (uint8_t)options.bits;
    format.dma16_channel = card_dma16_channel_setting(0);
    format.interpolation = options.interpolation == MODPLAY_INTERPOLATE_LINEAR ? OUTPUT_INTERPOLATION_LINEAR
                                                                               : OUTPUT_INTERPOLATION_NEAREST;
    // Without --separation the field keeps what the empty initialiser gave it; the parser leaves
    // options.separation at 0 then, and that 0 must not be taken for a choice.
    if (options.separation_given) format.separation = (uint8_t)options.separation;
    return format;
}

bool modplay_card_plays(const ModplayCard &card, const OutputFormat &format, uint32_t rate, uint8_t voices) {
    // Set before the start, which is given no format of its own, and cleared below whether or not
    // the start succeeded.
    player_set_output_format(&format);
    const bool started = player_start(nullptr, voices, (uint16_t)rate, card.port, card.irq, card.dma, 0) == 0;
    // Only a start that succeeded has anything to stop.
    if (started) player_stop();
    player_set_output_format(nullptr);
    return started;
}

void modplay_choose_best(const ModplayCard &card, ModplayOptions *options) {
    for (size_t i = 0; i < BEST_COUNT; ++i) {
        // A fresh copy for each row, so a refused row leaves nothing behind in the caller's
        // options or in the next trial.
        ModplayOptions tried = *options;
        tried.stereo = BEST[i].channels == 2;
        tried.bits = BEST[i].bits;
        tried.mix_rate = BEST[i].rate;
        if (!options->interpolation_given) tried.interpolation = BEST[i].interpolation;
        // The last row is taken without a trial, so the loop always ends with a choice. A card
        // that refuses the first two rows and plays the third gets 8-bit stereo at 22050 Hz.
        if (i == BEST_COUNT - 1 ||
            modplay_card_plays(card, modplay_output_format(tried), tried.mix_rate, (uint8_t)options->voices)) {
            *options = tried;
            return;
        }
    }
}

void modplay_format_text(const OutputFormat &format, uint32_t rate, char *text, size_t size) {
    snprintf(text, size, "%u-bit %s at %u Hz%s", (unsigned)format.bits, format.channels == 2 ? "stereo" : "mono",
             (unsigned)rate, format.interpolation == OUTPUT_INTERPOLATION_LINEAR ? " with linear interpolation" : "");
}
