// The output format modplay asks the card for, for both machines: what the options ask, whether
// the card plays it, --best's choice, and the format's name in messages.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "output/output_format.h"
#include "tools/modplay/core/options.h"

// A card as card_detect found it, its DMA channel as BLASTER's D sets it.
struct ModplayCard {
    uint16_t port;
    uint8_t irq, dma;
};

// The format the options ask for: channels, bits, interpolation and (where --separation chose)
// separation; the 16-bit DMA channel is BLASTER's H, or the card's own. With none of those
// options it is the fixed 8-bit mono, which player_set_output_format takes as no format.
OutputFormat modplay_output_format(const ModplayOptions &options);

// Whether the card plays the format at the rate with this many voices: a start with no song,
// stopped at once. The next start's format is left as none.
bool modplay_card_plays(const ModplayCard &card, const OutputFormat &format, uint32_t rate, uint8_t voices);

// --best: the options' rate, bits and channels set to the first the card plays of 16-bit stereo
// at 44100 Hz, 8-bit stereo at 44100 and 22050 Hz (the Pro) and 8-bit mono at 44100 Hz (the
// 2.0's high-speed mode), each with linear interpolation, else the fixed 8-bit mono at 22222 Hz,
// which any Sound Blaster plays; the interpolation is the choice's where --interpolate did not
// choose.
void modplay_choose_best(const ModplayCard &card, ModplayOptions *options);

// "16-bit stereo at 44100 Hz with linear interpolation", cut to fit `size`.
void modplay_format_text(const OutputFormat &format, uint32_t rate, char *text, size_t size);
