// A replay mode as the rest of the player sees it: everything the sequencer, player_song_place and
// the music tracking ask of the mode playing goes through one table of calls, which each mode fills.
// The default mode's table is the one chosen until player_set_replay_mode (player/replay_mode.cpp)
// names another, so a program that never chooses ProTracker mode links none of its code.
#pragma once
#include <stdint.h>

#include "player/song_place.h"

// The default mode leaves start, place and move_to_order null: player_song_place and
// player_move_to_order carry the default mode's own, so a program that calls neither (the demo)
// links neither.
struct ReplayModeInterface {
    uint8_t mode;                           // its ReplayMode number
    void (*start)(void);                    // after PlayerState has been reset for a (re)start
    uint8_t (*tick)(void);                  // one tick; result 0 when the song has stopped
    void (*place)(SongPlace *place);        // the mode's part of player_song_place
    void (*move_to_order)(uint8_t order);   // the next tick starts the order at its row 0
};

extern const ReplayModeInterface default_replay_mode;     // sequencer.cpp
extern const ReplayModeInterface protracker_replay_mode;  // protracker.cpp

extern const ReplayModeInterface *replay_mode_chosen;   // for the next start
extern const ReplayModeInterface *replay_mode_playing;  // of the song started last

// The samples' finetunes chosen with the replay mode, for the next start (ProTracker mode's):
// written by player_set_replay_mode, and put back by sequencer_restore (player/sequencer_save.h).
int8_t *replay_mode_finetunes(void);

// What both modes note as they play, for player_song_place: the ticks played and the row the
// latest row tick read.
struct SequencerProgress {
    uint32_t ticks_played;
    uint8_t row_read_any;  // 0 until the first row tick
    uint8_t order_read;
    uint8_t row_read;
};

extern SequencerProgress sequencer_progress;

inline void sequencer_note_row(uint8_t order, uint8_t row) {
    sequencer_progress.row_read_any = 1;
    sequencer_progress.order_read = order;
    sequencer_progress.row_read = row;
}
