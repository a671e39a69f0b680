/*
 * Turns pattern-start cues and the count of samples played into a song time that stands still
 * during pauses. The follow call has to come before the time is read, since it alone drains the
 * cues and records pauses in the shared clock.
 */
#include "tools/modplay/core/song_clock.h"

bool modplay_song_clock_start(ModplaySongClock *clock, const SongLength *length) {
    *clock = ModplaySongClock{};
    clock->length = length;
    return music_cue_add(MUSIC_CUE_PATTERN_START, MUSIC_ANY, MUSIC_ANY) >= 0;
}

void modplay_song_clock_follow(ModplaySongClock *c, const MusicPosition *heard) {
    MusicCue cue;
    while (music_cue_poll(&cue)) {
        if (cue.kind != MUSIC_CUE_PATTERN_START) continue;
        c->order_start = 0;
        for (uint16_t i = 0; i < c->length->order_count; ++i)
            if (c->length->orders[i] == cue.order) c->order_start = c->length->order_start[i];
        c->order_heard_at = cue.sample;
        c->paused_samples = 0;
    }
    const uint64_t now = heard->samples_played;
    const bool paused = music_paused();
    // Zero means not paused, so a pause that begins at sample 0 is noted as 1.
    if (paused && !c->paused_at) c->paused_at = now ? now : 1;
    if (!paused && c->paused_at) {
        c->paused_samples += now - c->paused_at;
        c->paused_total += now - c->paused_at;
        c->paused_at = 0;
    }
}

uint64_t modplay_song_clock_time(const ModplaySongClock *c, const MusicPosition *heard) {
    if (!heard->started) return 0;
    const uint64_t now = c->paused_at ? c->paused_at : heard->samples_played;
    // With order_start 1000, order_heard_at 500, 200 samples paused and now 900, into is 200 and
    // the result 1200.
    const uint64_t into = now > c->order_heard_at + c->paused_samples ? now - c->order_heard_at - c->paused_samples : 0;
    return c->order_start + into;
}
