// modplay -o: the song played through the whole driver in simulated time, written as a WAV file
// (or to standard output).
#pragma once
#include <string>

#include "tools/modplay/options.h"
#include "tools/modplay/session.h"

// Runs the started session's machine in simulated time until its passes are over and what they
// left in the DMA buffer has played, or until options.seconds; with progress, a line on stderr.
// Result: false when the DSP stopped playing (its DMA never answered), which would otherwise hold
// the run for ever.
bool render_passes(const ModplayOptions &options, const std::string &path, const PlaySession &session,
                   bool progress);

// The most samples (frames) render_passes lets the DSP play: options.seconds, or the 30-minute
// limit, at the DSP's true rate.
uint64_t render_sample_limit(const ModplayOptions &options, const PlaySession &session);

// Whether the last render_passes was stopped by the longest render (MODPLAY_SECONDS_MAX) while the
// song's passes were not over, and no -t asked for a length.
bool render_cut_by_limit(void);

// Renders the loaded song's passes (at most options.seconds) at the music volume. Result: 0; 1
// with a one-line reason in *error, and no output file left behind.
int render_to_wav(const ModplayOptions &options, const std::string &path, PlaySession *session,
                  uint8_t music_volume, std::string *error);
