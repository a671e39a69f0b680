// One song playing on the modelled PC: the card found by detection, the player started, and the
// sequencer watched so that the end of one pass through the song is known.
#pragma once
#include <stdint.h>

#include <string>

#include "player/song.h"
#include "tools/modplay/options.h"

struct PlaySession {
    Song *song = nullptr;
    uint32_t dsp_rate = 0;  // what the DSP really plays: 1000000 / (256 - time constant)
};

// Loads the song and starts it on a freshly reset modelled PC. Result: true; false with a
// one-line reason in *error (nothing left running or allocated).
bool play_session_start(const ModplayOptions &options, PlaySession *session, std::string *error);

// Stops the player and frees the song.
void play_session_stop(PlaySession *session);

// When the pass is over, what the renderer has already put into the DMA buffer is still to be
// played: one buffer and one half at most.
constexpr uint64_t PLAY_SESSION_DRAIN_SAMPLES = 1024 + 512;

// True once playback has come back to an order it already played (the song's pass is over).
// From that tick on, unless looping was asked for, the song's voices are silent.
bool play_session_pass_complete(void);

// Where the song is: the order now playing (counted from 1), its pattern and the row last read
// (from 0). The timer interrupt moves them, so read them with interrupts disabled when it runs.
struct PlayPosition {
    uint32_t order;
    uint32_t pattern;
    uint32_t row;
};
PlayPosition play_session_position(void);

// After the listener moved to another order: the pass starts over, counted from the next order
// started. The timer interrupt keeps the same record, so call it with interrupts disabled.
void play_session_forget_orders(void);
