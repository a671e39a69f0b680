// Where the song is, in both replay modes, and where one pass of it ends.
//
// The place is the sequencer's, in the renderer's time: a tick is computed up to a DMA buffer
// (and, on the modelled PC, the audio device's lead) before it is heard. For the place as heard,
// see music_position (player/music.h).
#pragma once
#include <stdint.h>

#include "player/song.h"

// Where the song is now, and what the next tick does.
struct SongPlace {
    uint8_t started;           // 0 before the first row tick (the three fields below are then 0)
    uint8_t order_playing;     // the order of the row the latest row tick read
    uint8_t pattern_playing;   // the pattern that order plays
    uint8_t row_playing;       // that row, 0 .. 63
    uint8_t ticks_left;        // ticks of that row still to come before the next row tick
    uint8_t speed;             // ticks per row
    uint8_t tempo;
    uint8_t stopped;           // F00 stopped the song (ProTracker mode): nothing more plays
    // The next tick.
    uint8_t next_tick_reads_row;     // it is a row tick that reads next_order, next_row (a repeat
                                     // of a pattern delay's row reads none)
    uint8_t next_tick_starts_order;  // it reads a row and so starts next_order (row 0 in the
                                     // default mode, where a break says in ProTracker mode)
    uint8_t next_tick_stops;         // it reads a row with F00 (ProTracker mode)
    uint8_t loop_repeating;          // a pattern loop (E6x, ProTracker mode) has repeats to come
    uint8_t next_order;              // the order and row the next row tick reads
    uint8_t next_row;
    uint32_t ticks_played;           // ticks played since the start (a stopped song's not counted)
};

// Fills *place from the sequencer. Result: 0; -1 with *place zeroed when no song plays (none was
// started, or player_start had none). It reads the state as it stands: call it from a tick
// handler, or from the foreground with interrupts disabled around the call.
int32_t player_song_place(SongPlace *place);

// ---- The end of a pass -----------------------------------------------------------------------
// A pass ends where playback comes back to a row it has played in the same state: the same order
// and row, with no pattern loop repeating. Each repeat of a loop is a state of its own, so rows
// played while a loop has repeats to come are not noted; a loop that never ends (nested loops
// that ProTracker plays forever) comes back to a row played after it in the same state, and the
// pass ends there. A song that jumps back to another row of an order it has played plays on, as
// the trackers play it. In ProTracker mode a pass also ends at the row tick with F00.
struct PassWatch {
    uint8_t rows_played[SONG_MAX_ORDERS][PATTERN_ROWS / 8];  // bit (row & 7) of byte row / 8
};

enum PassNote : uint8_t {
    PASS_GOES_ON = 0,
    PASS_REPEATS = 1,  // the next tick reads a row played before: a new pass begins with it
    PASS_STOPPED = 2,  // the next tick stops the song (F00): the pass ends where it begins
};

// Forgets every row played: the next row noted begins a pass.
void pass_watch_reset(PassWatch *watch);

// Notes the row the next tick reads, given the place before that tick (ticks that read no row
// are passed over). Result: a PassNote. When the pass is over the watch begins the next one by
// itself: after PASS_REPEATS with the row that repeats, after PASS_STOPPED with nothing, so that
// a song started over counts its first row as new.
uint8_t pass_watch_note(PassWatch *watch, const SongPlace *place);
