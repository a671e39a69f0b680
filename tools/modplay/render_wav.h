// modplay -o: the song played through the whole driver in simulated time, written as a WAV file
// (or to standard output).
#pragma once
#include <string>

#include "tools/modplay/options.h"
#include "tools/modplay/session.h"

// Renders the loaded song's passes (at most options.seconds) at the music volume. Result: 0; 1
// with a one-line reason in *error, and no output file left behind.
int render_to_wav(const ModplayOptions &options, const std::string &path, PlaySession *session,
                  uint8_t music_volume, std::string *error);
