// modplay without -o: the song played live through the modelled Sound Blaster, with a status line
// on stderr and, when stdin is a terminal, keys to pause, quit, change songs, move between orders
// and change the volume.
#pragma once
#include <string>

#include "tools/modplay/options.h"
#include "tools/modplay/session.h"

enum LiveResult {
    LIVE_FINISHED,   // the passes (or the asked length) were heard
    LIVE_NEXT,       // the listener asked for the next song
    LIVE_PREVIOUS,   // ... or the previous one
    LIVE_QUIT,       // the listener quit, or the program was asked to stop (SIGINT, SIGTERM)
    LIVE_FAILED,     // the song could not be played at all: a one-line reason in *error
};

// Plays the loaded song's passes (or at most the asked length, or on and on) and returns once
// they have been heard, or when the listener or a signal ends it. The terminal stays raw for the
// next song; console_restore_terminal gives it back.
LiveResult play_live(const ModplayOptions &options, const std::string &path, PlaySession *session,
                     uint8_t music_volume, std::string *error);
