// modplay -o: the song played through the whole driver in simulated time, written as a WAV file.
#pragma once
#include <string>

#include "tools/modplay/options.h"

// Result: 0 on success; 1 with a one-line reason in *error, and no output file left behind.
int render_to_wav(const ModplayOptions &options, std::string *error);
