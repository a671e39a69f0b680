// modplay -o: the song rendered in simulated time into a WAV file, or to standard output.
#pragma once
#include <string>

#include "tools/modplay/options.h"
#include "tools/modplay/session.h"

// Renders the loaded song's passes (at most options.seconds) at the music volume. Result: 0; 1
// with a one-line reason in *error.
int render_to_wav(const ModplayOptions &options, const std::string &path, PlaySession *session,
                  uint8_t music_volume, std::string *error);
