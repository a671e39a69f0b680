// The way the sequencer plays a song, chosen before each player_start.
//
// REPLAY_MODE_DEFAULT is the player's own behaviour: it ignores the 0xE commands, the row of a
// pattern break and the sample finetune, and plays forever. REPLAY_MODE_PROTRACKER plays a song
// as ProTracker 2.3 does: the 0xE commands, break rows, finetune with ProTracker's period range,
// its memories and retrigger rules, and F00 as the end of the song. The mixer, the renderer and
// the driver are the same in both modes.
#pragma once
#include <stdint.h>
#include "player/song_info.h"

enum ReplayMode : uint8_t {
    REPLAY_MODE_DEFAULT = 0,
    REPLAY_MODE_PROTRACKER = 1,
};

// Selects the mode that the next player_start (or player_start_sequencer) plays in; the song
// playing now is not affected. ProTracker mode takes the samples' finetunes from info (copied
// here; null plays every sample at finetune 0). Result: 0, or -1 for an unknown mode, which
// changes nothing.
int32_t player_set_replay_mode(uint8_t mode, const SongInfo *info);

// The mode chosen for the next start.
uint8_t player_replay_mode_chosen(void);

// The Amiga whose clock turns ProTracker mode's periods into pitch: PAL (3546895 Hz, the
// default: the machines most songs were composed on, and what other players assume) or NTSC
// (3579364 Hz). The default mode always keeps its own tables.
enum AmigaClock : uint8_t {
    AMIGA_CLOCK_PAL = 0,
    AMIGA_CLOCK_NTSC = 1,
};

// Selects the clock for the next start in ProTracker mode; the song playing is not affected.
// Result: 0, or -1 for an unknown clock, which changes nothing.
int32_t player_set_amiga_clock(uint8_t clock);

// The clock chosen for the next start.
uint8_t player_amiga_clock(void);

// The mode of the song started last (what plays now, whatever has been chosen since).
uint8_t player_replay_mode_playing(void);

// The order the next player_tick starts (its first row read is then that tick's), or -1 when that
// tick starts no order: player_song_place's next_order when next_tick_starts_order is set.
int32_t player_order_starting(void);

// True once a ProTracker song has stopped itself (F00): the song's voices are then silent and
// player_tick does nothing more until the next start or restart. Always false in the default mode
// (player_song_place's stopped).
bool player_song_stopped(void);
