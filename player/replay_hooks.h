// How the sequencer reaches a replay mode other than the default one: through two pointers that
// player_set_replay_mode (player/replay_mode.cpp) fills in. A program that never chooses a mode
// so links none of that mode's code, which matters on DOS, where a .COM program has 64 KiB in all.
#pragma once

struct ReplayHooks {
    void (*start)(void);  // after player_start_sequencer has reset the state for a song
    void (*tick)(void);   // in place of the default mode's tick
};

extern ReplayHooks replay_hooks_selected;  // for the next start; both null: the default mode
extern ReplayHooks replay_hooks_playing;   // of the song started last
