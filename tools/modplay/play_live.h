// modplay without -o: the song played live through the modelled Sound Blaster, with a status line
// on stderr and, when stdin is a terminal, keys to pause, quit, move between orders and change
// the volume.
#pragma once
#include <string>

#include "tools/modplay/options.h"

// Plays one pass of the song (or the asked length, or on and on with looping) and returns once it
// has been heard, or when the listener quits or the program is asked to stop (SIGINT, SIGTERM).
// Result: 0; 1 with a one-line reason in *error when the song cannot be played at all.
int play_live(const ModplayOptions &options, std::string *error);
