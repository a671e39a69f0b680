// What the modelled card BLASTER describes plays, for Linux's modplay: --best found on it, and
// the one-line refusal that names what it can do instead. The format asked, the probe and --best's
// choices are the shared core's (tools/modplay/core/formats.h).
#pragma once
#include <stdint.h>

#include <string>

#include "output/output_format.h"
#include "tools/modplay/options.h"

// "16-bit stereo at 44100 Hz".
std::string modplay_format_text(const OutputFormat &format, uint32_t rate);

// What the card plays, as a phrase: "8-bit mono up to 44100 Hz and 8-bit stereo up to 22050 Hz".
// Found by starting the player on a freshly reset modelled PC in each format (sounds only, for a
// moment of simulated time); the PC is left reset.
std::string modplay_card_reach(uint8_t voices);

// --best on a freshly reset modelled PC (modplay_choose_best); the PC is left reset. Result:
// true; false with a one-line reason in *error when no card answers.
bool modplay_resolve_best(ModplayOptions *options, std::string *error);
