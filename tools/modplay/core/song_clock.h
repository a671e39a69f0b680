// The song's time as heard, for both machines' status lines: where the song-length walk saw the
// order heard begin, plus what has been heard of it since it started to be heard (each start
// comes as a pattern-start cue, stamped with its first sample). Paused time does not count.
#pragma once
#include <stdint.h>

#include "player/music.h"
#include "player/song_length.h"

struct ModplaySongClock {
    const SongLength *length; // the walk of the song playing
    uint64_t order_start;     // the walk's time of the order heard, at the mixing rate's samples
    uint64_t order_heard_at;  // the sample at which it started to be heard
    uint64_t paused_samples;  // heard samples spent paused since then
    uint64_t paused_at;       // the sample at which the pause began; 0: not paused
    uint64_t paused_total;    // heard samples spent paused since the start, for the asked length
};

// After player_start: asks for the pattern-start cues the clock follows (the program takes no
// other cues). Result: false when no song plays.
bool modplay_song_clock_start(ModplaySongClock *clock, const SongLength *length);

// Takes the order starts heard since the last call and notes a pause beginning or ending.
// `heard` is music_position's answer of the moment. Foreground.
void modplay_song_clock_follow(ModplaySongClock *clock, const MusicPosition *heard);

// The song's time at that moment, in samples at the mixing rate: 0 before the first row is heard.
uint64_t modplay_song_clock_time(const ModplaySongClock *clock, const MusicPosition *heard);
