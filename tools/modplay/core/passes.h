// The passes of a song as modplay plays them, for both machines: the end of each pass (playback
// comes back to an order already played), the song started over after ProTracker's F00 when more
// passes are wanted, silence from the tick where the last pass ends, and the listener's moves
// between orders. Runs in the tick handler (the timer interrupt, or player_poll).
#pragma once
#include <stdint.h>


// After player_start: watches the song's passes from its next tick (passes 0: on and on). A pass
// ends where playback comes back to a row it played in the same state, or at F00 (the pass
// watch of player/song_place.h, which the song-length walk and music_position use too).
void modplay_passes_start(uint32_t passes_wanted);

// True once the passes asked for are over; from that tick on the song's voices are silent.
// Foreground (on Linux, another thread than the tick's).
bool modplay_passes_over(void);

// The listener moves `delta` orders on (or back) from the order playing, or from the one a move
// still pending goes to, so keys typed in a burst all count; held to the song's orders. The move
// happens at the next row (music_jump), and the pass starts over from it. Result: the order moved
// to; -1 when the song is not playing or has stopped. Foreground.
int32_t modplay_move_order(int32_t delta);

// The move itself, for a program that makes it by another call (player_move_to_order): notes a
// move of `delta` orders from the order playing (or the one a pending move goes to), held to the
// song's orders; the pass starts over from it. Result: the order to move to; -1 when the song is
// not playing or has stopped. modplay_passes_move_dropped forgets it when the move fails.
// Foreground.
int32_t modplay_passes_move(int32_t delta);
void modplay_passes_move_dropped(void);

// While held, the song's ticks stop (where the program has no music_pause: its voices are then
// to be made silent by the program). Foreground.
void modplay_passes_hold(bool held);
