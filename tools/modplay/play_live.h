// modplay without -o: the song played live through the modelled Sound Blaster, with a status line
// on stderr and, when stdin is a terminal, keys to pause, quit, change songs, move between orders
// and change the volume.
#pragma once
#include <signal.h>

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
// they have been heard, or when the listener or a signal (*stop_signal set) ends it. The
// terminal stays raw for the next song; console_restore_terminal gives it back. `path` is shown
// as it is (cleaned by the caller).
LiveResult play_live(const ModplayOptions &options, const std::string &path, PlaySession *session,
                     uint8_t music_volume, volatile sig_atomic_t *stop_signal, std::string *error);

// The width of the terminal on the descriptor, or 0 when it cannot be told.
int terminal_width(int descriptor);
