// The output format modplay asks the card for, and what the card BLASTER describes plays: --best,
// and the one-line refusal that names what it can do instead.
#pragma once
#include <stdint.h>

#include <string>

#include "tools/modplay/options.h"

struct ModplayFormat {
    uint8_t channels;  // 1 or 2
    uint8_t bits;      // 8 or 16
    uint32_t rate;     // the mixing rate asked for
    uint8_t interpolation = MODPLAY_INTERPOLATE_NEAREST;
    int16_t separation = -1;  // 0 .. 100; -1: the library's default
};

// The format the options ask for.
ModplayFormat modplay_format_asked(const ModplayOptions &options);

// "16-bit stereo at 44100 Hz".
std::string modplay_format_text(const ModplayFormat &format);

// Chooses the format of the next player_start (the player's own call, player_set_output_format).
void modplay_format_choose(const ModplayFormat &format);

// What the card plays, as a phrase: "8-bit mono up to 44100 Hz and 8-bit stereo up to 22050 Hz".
// Found by starting the player on a freshly reset modelled PC in each format (sounds only, for a
// moment of simulated time); the PC is left reset.
std::string modplay_card_reach(uint8_t voices);

// The best format the card plays, of 16-bit stereo at 44100 Hz, 8-bit stereo at 44100 or 22050
// Hz and 8-bit mono at 44100 Hz, each with linear interpolation, and the fixed 8-bit mono at
// 22222 Hz, found as modplay_card_reach finds it; false without a card that answers.
bool modplay_best_format(uint8_t voices, ModplayFormat *best);

// --best: the options' rate, bits, channels and interpolation set to the best format (the
// interpolation only where --interpolate did not choose). Result: true; false with a one-line
// reason in *error.
bool modplay_resolve_best(ModplayOptions *options, std::string *error);
