// How long one pass of a song lasts, found by walking its orders and rows without mixing.
#pragma once
#include <stdint.h>
#include "player/song.h"

enum SongEnd : uint8_t {
    SONG_END_REPEAT = 0,  // playback comes back to a row already played in the same state
    SONG_END_STOP = 1,    // F00 stopped the song (ProTracker mode)
    SONG_END_LIMIT = 2,   // no end within SONG_LENGTH_ROWS_MAX rows (loops that never finish)
};

// Rows walked at most, pattern delays and loops counted: far beyond any real song (a pass of 128
// orders of 64 rows is 8192); walking that many takes about 40 ms (bench_sequencer).
constexpr uint32_t SONG_LENGTH_ROWS_MAX = 1u << 20;

struct SongLength {
    uint64_t samples;                   // the pass's duration at the mixing rate
    uint32_t ticks;                     // player_tick calls in the pass
    uint32_t rows;                      // rows played, each repeat of a delayed row counted
    uint16_t order_count;               // orders started, in the order they were first started
    uint8_t orders[SONG_MAX_ORDERS];    // (each once, though a pass may start one again)
    uint64_t order_start[SONG_MAX_ORDERS];  // samples into the pass at which each first started
    uint8_t end;                        // a SongEnd
};

// Walks one pass of the song in a replay mode (a ReplayMode) as the sequencer plays it from
// player_start, with the tick lengths the renderer gives at the mixing rate (55 .. 65535; from
// 3892 Hz up counted at the rate the card really plays for it, output/dsp_rate.h): from the first
// tick to the tick where the pass ends (player/song_place.h: a row already played in the same
// state, or the row with F00).
// Reads only the song; the player's state and voices are not touched, so it may run while a song
// plays. Result: 0 with *length filled in; -1 for a null song, a null length, an unknown mode or a
// rate below 55.
int32_t song_length_walk(const Song *song, uint8_t mode, uint16_t mix_rate, SongLength *length);
