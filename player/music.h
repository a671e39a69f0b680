// What a game needs around the player: where the music is as the listener hears it, cues at
// moments of the music, jumps at musical boundaries, and a pause of the song alone.
//
// The renderer works ahead of the listener: a tick is computed when its DMA half is filled, up
// to 1024 samples before the DSP plays it, and on the modelled PC under Linux the audio device
// holds more. The calls here answer for the sample that has just left the DSP (less what the
// host's audio device still holds, see music_set_output_delay), never for what was computed.
//
// Samples are counted in the output stream from the first sample rendered after player_start (the
// silence the device starts with is not counted). A cue or a position carries such a sample index.
//
// Rules for every call here:
// - Foreground only: each call disables interrupts around its reads and writes and enables them
//   on return, like the voice-control calls. Never call them from an interrupt handler or a tick
//   handler.
// - Nothing runs in interrupt context on the game's behalf: the interrupt-time part only notes
//   ticks and cues in fixed tables; the game takes them from its own loop.
// - Failures are reported by results (-1, 0, false) and change nothing that plays.
// - player_start (with a song) starts the tracking afresh: cue requests, queued cues, a pending
//   jump and a pause are all dropped. player_stop ends it; the calls then fail.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "player/song.h"

// Where the music is, as heard now.
struct MusicPosition {
    uint8_t order;            // order index heard (0 .. song length - 1)
    uint8_t pattern;          // the pattern that order plays
    uint8_t row;              // row of that pattern, 0 .. 63
    uint8_t tick;             // tick within the row, 0 = the row tick
    uint8_t started;          // 0 while the first row has not been heard yet (the rest is then 0)
    uint8_t pass_complete;    // 1 once a pass has ended (the pass rule of player/song_place.h)
    uint16_t passes;          // passes completed as heard: returns to a row already played in the
                              // same state, and F00 in ProTracker mode
    uint64_t samples_played;  // output samples heard since player_start, effects and pauses included
};

// Fills *position with what is heard now. Result: 0; -1 with *position zeroed when no song is
// playing (player_start had none, or player_stop came since) or position is null. Foreground.
int32_t music_position(MusicPosition *position);

// ---- Cues --------------------------------------------------------------------------------------
enum MusicCueKind : uint8_t {
    MUSIC_CUE_ROW = 1,            // a row starts to be heard
    MUSIC_CUE_PATTERN_START = 2,  // an order starts to be heard (ProTracker mode: maybe past row 0)
    MUSIC_CUE_PASS_END = 3,       // a pass ends: the song comes back to a row it already played in
                                  // the same state, or stops at F00 (player/song_place.h)
    MUSIC_CUE_MARKER = 4,         // a row carrying effect 0x8 (unused by the player) is heard
};

constexpr int32_t MUSIC_ANY = -1;         // matches every order or every row in a request
constexpr int MUSIC_CUE_REQUESTS_MAX = 16;
constexpr int MUSIC_CUE_QUEUE = 64;       // cues waiting to be heard or taken

struct MusicCue {
    uint8_t kind;      // MusicCueKind
    uint8_t order;     // order heard
    uint8_t pattern;
    uint8_t row;       // 0 .. 63
    uint8_t channel;   // MARKER: the channel whose cell carries 0x8; else 0
    uint8_t value;     // MARKER: the effect's parameter; else 0
    uint16_t request;  // the request that asked for it (for MARKER, every channel's 0x8 in the row)
    uint64_t sample;   // the row's first sample, the moment it is heard
};

// Asks for cues of one kind. ROW: order 0 .. song length - 1 or MUSIC_ANY, row 0 .. 63 or
// MUSIC_ANY. PATTERN_START: order or MUSIC_ANY; row ignored. PASS_END, MARKER: order and row
// ignored. Result: the request's number 0 .. MUSIC_CUE_REQUESTS_MAX - 1; -1 when no song is
// playing, the kind, order or row is out of range, or all requests are in use (nothing changes).
// Foreground.
int32_t music_cue_add(uint8_t kind, int32_t order, int32_t row);

// Ends a request; cues it already queued stay queued. Result: 0; -1 for a number not in use.
// Foreground.
int32_t music_cue_remove(int32_t request);

// Takes the oldest cue that has been heard. Result: 1 with *cue filled; 0 when none has been heard
// yet (or no song is playing, or cue is null). Foreground.
int32_t music_cue_poll(MusicCue *cue);

// Takes every cue heard so far, in order, calling handler(context, cue) for each one in the
// foreground, with interrupts enabled (the handler may call any foreground call, voice_play
// included). Result: the number of cues handed over; 0 with no song or a null handler.
// Foreground; not from within the handler itself.
typedef void (*MusicCueHandler)(void *context, const MusicCue *cue);
int32_t music_cue_drain(MusicCueHandler handler, void *context);

// Cues that found the queue full (MUSIC_CUE_QUEUE waiting) and were dropped since player_start.
// Foreground.
uint32_t music_cues_dropped(void);

// ---- Musical changes ---------------------------------------------------------------------------
enum MusicJumpAt : uint8_t {
    MUSIC_AT_NEXT_ROW = 1,      // the next row to be rendered is row 0 of the chosen order
    MUSIC_AT_NEXT_PATTERN = 2,  // the pattern playing ends whole, then the chosen order starts
};

// Moves playback to row 0 of an order at the next row or pattern boundary (a later call replaces
// a jump still pending). The pass starts over from there: rows played before it no longer
// count as played. Result: 0; -1 when no song is playing, the order is outside the song or `at`
// is neither boundary (nothing changes). Foreground.
int32_t music_jump(int32_t order, uint8_t at);

// Pauses the song: its ticks stop and its voices fall silent, while sounds on the other voices
// (voice_play) and the voice-control calls go on. music_resume continues the song from the same
// place in each sample. Results: 0; -1 when no song is playing or it is already paused (resume:
// not paused). music_paused: true while paused. Foreground.
int32_t music_pause(void);
int32_t music_resume(void);
bool music_paused(void);

// ---- Hooks for the player and the host ---------------------------------------------------------
// Called by player_start once the output is open (song null: no tracking) and by player_stop
// before it closes. Foreground, from those two only.
void music_track_start(Song *song);
void music_track_stop(void);

// How many samples the host still holds beyond the DSP (an audio device's buffers). Called with
// interrupts disabled. Null (the default, and a real PC): none. Foreground, while no song plays
// or with the host's start and stop (host_pc.h installs it).
void music_set_output_delay(uint32_t (*samples_behind)(void));
