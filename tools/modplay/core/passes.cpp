#include "tools/modplay/core/passes.h"

#include <string.h>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "platform/platform.h"
#include "player/music.h"
#include "player/replay_mode.h"
#include "player/sequencer.h"

namespace {

struct PassWatch {
    bool visited[SONG_MAX_ORDERS];
    uint32_t passes_wanted;   // 0: on and on
    uint32_t passes_done;
    Song *song;
    uint32_t mix_rate;
    int32_t move_pending;     // the order a listener's move goes to, until it starts; -1: none
    bool over;                // written by the tick, read by the foreground (another thread on Linux)
};

PassWatch watch;

void set_over(bool over) { __atomic_store_n(&watch.over, over, __ATOMIC_RELEASE); }

void silence_song(void) {
    for (int v = 0; v < player_state.channel_count; ++v)
        voice_table.voice_position[v] = voice_table.voice_end[v] = voice_table.voice_loop[v] = nullptr;
}

// One pass is over. Result: true when more are to come.
bool next_pass(void) {
    ++watch.passes_done;
    if (watch.passes_wanted && watch.passes_done >= watch.passes_wanted) {
        set_over(true);
        return false;
    }
    memset(watch.visited, 0, sizeof watch.visited);
    return true;
}

// The order the coming tick starts, if any, counted for the pass. Result: false when the pass
// is over and no more are to come.
bool count_order_start(void) {
    const int32_t order = player_order_starting();
    if (order < 0) return true;
    if (order == watch.move_pending) {
        // The listener's move has come: the pass starts over from here.
        watch.move_pending = -1;
        memset(watch.visited, 0, sizeof watch.visited);
    }
    if (watch.visited[order] && !next_pass()) return false;
    watch.visited[order] = true;
    return true;
}

// The tick handler in place of player_tick, so it may write the voice table directly.
void watched_tick(void) {
    if (__atomic_load_n(&watch.over, __ATOMIC_RELAXED) || !count_order_start()) {
        // The pass ended exactly here: silence the song so that nothing of the repeat is heard.
        silence_song();
        return;
    }
    player_tick();
    if (player_song_stopped() && next_pass()) {
        // A ProTracker song that stopped itself (F00) starts again from its beginning for the
        // next pass, at the tick where the last one ended, as the walk counts them.
        const uint8_t volume = player_state.music_volume;
        player_start_sequencer(watch.song, (uint16_t)watch.mix_rate);
        player_state.music_volume = volume;
        set_tick_handler(watched_tick);
        count_order_start();
        player_tick();
    }
}

}  // namespace

void modplay_passes_start(Song *song, uint32_t mix_rate, uint32_t passes_wanted) {
    interrupts_disable();
    memset(&watch, 0, sizeof watch);
    watch.passes_wanted = passes_wanted;
    watch.song = song;
    watch.mix_rate = mix_rate;
    watch.move_pending = -1;
    set_tick_handler(watched_tick);
    interrupts_enable();
}

bool modplay_passes_over(void) { return __atomic_load_n(&watch.over, __ATOMIC_ACQUIRE); }

int32_t modplay_move_order(int32_t delta) {
    interrupts_disable();
    const PlayerState &p = player_state;
    int32_t target = -1;
    if (p.song && p.song_length && !player_song_stopped()) {
        // order_position names the next order to start, so the one playing is the one before it.
        const int32_t playing = p.order_position ? p.order_position - 1 : 0;
        target = (watch.move_pending >= 0 ? watch.move_pending : playing) + delta;
        if (target < 0) target = 0;
        if (target > p.song_length - 1) target = p.song_length - 1;
        watch.move_pending = target;
        memset(watch.visited, 0, sizeof watch.visited);
        set_over(false);
    }
    interrupts_enable();
    if (target >= 0 && music_jump(target, MUSIC_AT_NEXT_ROW) != 0) {
        interrupts_disable();
        watch.move_pending = -1;
        interrupts_enable();
        return -1;
    }
    return target;
}
