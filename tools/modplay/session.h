// One song playing on the modelled PC: the card found by detection, the player started in the
// chosen replay mode, and the sequencer watched so that the end of each pass is known.
#pragma once
#include <stdint.h>

#include <string>

#include "player/song.h"
#include "player/song_info.h"
#include "player/song_length.h"
#include "tools/modplay/options.h"

struct PlaySession {
    Song *song = nullptr;
    SongInfo info = {};
    uint8_t mode = 0;       // a ReplayMode
    SongLength length = {}; // one pass, at the mixing rate
    uint32_t dsp_rate = 0;  // what the DSP really plays, frames a second: 1000000 / (256 - time
                            // constant), or in a format the rate the card plays it at
    uint8_t frame_units = 1;  // the card's units (bytes, or 16-bit words) a frame: 1 mono, 2 stereo
    uint8_t frame_bytes = 1;  // bytes a frame: 1 .. 4
    bool in_format = false;   // playing a format other than the fixed 8-bit mono (its larger buffer)
};

// Loads the song (every format the player reads) and walks one pass of it. Result: true; false
// with a one-line reason in *error (nothing left allocated).
bool play_session_load(const std::string &path, const ModplayOptions &options, PlaySession *session,
                       std::string *error);

// Starts the loaded song on a freshly reset modelled PC at the music volume, in the options'
// format, to play options.passes passes (0: on and on). Result: true; false with a one-line reason
// in *error (for a format the card does not play, what it plays instead).
bool play_session_start(const ModplayOptions &options, uint8_t music_volume, PlaySession *session,
                        std::string *error);

// Stops the player; the song stays loaded for another start.
void play_session_stop(PlaySession *session);

// Frees the song.
void play_session_free(PlaySession *session);

// When the passes are over, what the renderer has already put into the DMA buffer is still to
// be played: one buffer and one half at most.
constexpr uint64_t PLAY_SESSION_DRAIN_SAMPLES = 1024 + 512;
// The same in the card's units for the session's format (whose buffer is larger).
uint64_t play_session_drain_units(const PlaySession &session);

// True once the passes asked for are over (playback came back to an order already played, or
// the song stopped itself). From that tick on the song's voices are silent.
bool play_session_pass_complete(void);

// Where the renderer is (ahead of what is heard): the order now rendered (counted from 1), its
// pattern and the row last read (from 0), for a render's progress.
struct PlayPosition {
    uint32_t order;
    uint32_t pattern;
    uint32_t row;
};
PlayPosition play_session_position(void);
