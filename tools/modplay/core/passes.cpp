#include "tools/modplay/core/passes.h"

#include "mixer/tick_handler.h"
#include "platform/platform.h"
#include "player/sequencer.h"
#include "player/song_place.h"

namespace {

struct Passes {
    PassWatch rows;           // the rows this pass has played
    uint32_t passes_wanted;   // 0: on and on
    uint32_t passes_done;
    int32_t move_pending;     // the order a listener's move goes to, until it starts; -1: none
    bool over;                // written by the tick, read by the foreground (another thread on Linux)
    bool held;                // no ticks while held
};

Passes passes;

void set_over(bool over) { __atomic_store_n(&passes.over, over, __ATOMIC_RELEASE); }

// One pass is over. Result: true when more are to come.
bool next_pass(void) {
    ++passes.passes_done;
    if (passes.passes_wanted && passes.passes_done >= passes.passes_wanted) {
        set_over(true);
        return false;
    }
    return true;
}

// Notes the row the coming tick reads. Result: false when the pass ends there and no more are
// to come.
bool note_coming_tick(void) {
    SongPlace place;
    player_song_place(&place);
    if (place.next_tick_starts_order && (int32_t)place.next_order == passes.move_pending) {
        // The listener's move has come: the pass starts over from here.
        passes.move_pending = -1;
        pass_watch_reset(&passes.rows);
    }
    const uint8_t note = pass_watch_note(&passes.rows, &place);
    if (note == PASS_GOES_ON) return true;
    if (!next_pass()) return false;
    if (note == PASS_STOPPED) {
        // F00 ends the pass where its row tick begins: the next pass starts over from order 0
        // at that very tick, as the walk counts them.
        player_restart_song_in_tick();
        player_song_place(&place);
        pass_watch_note(&passes.rows, &place);
    }
    return true;
}

// The tick handler in place of player_tick.
void watched_tick(void) {
    if (passes.held) return;
    if (__atomic_load_n(&passes.over, __ATOMIC_RELAXED) || !note_coming_tick()) {
        // The pass ended exactly here: silence the song so that nothing of the repeat is heard.
        player_silence_song_voices();
        return;
    }
    player_tick();
}

}  // namespace

void modplay_passes_start(uint32_t passes_wanted) {
    interrupts_disable();
    pass_watch_reset(&passes.rows);
    passes.passes_wanted = passes_wanted;
    passes.passes_done = 0;
    passes.move_pending = -1;
    passes.held = false;
    set_over(false);
    set_tick_handler(watched_tick);
    interrupts_enable();
}

bool modplay_passes_over(void) { return __atomic_load_n(&passes.over, __ATOMIC_ACQUIRE); }

int32_t modplay_passes_move(int32_t delta) {
    interrupts_disable();
    SongPlace place;
    int32_t target = -1;
    const Song *song = player_state.song;
    if (player_song_place(&place) == 0 && !place.stopped && song && song->song_length) {
        target = (passes.move_pending >= 0 ? passes.move_pending : place.order_playing) + delta;
        if (target < 0) target = 0;
        if (target > song->song_length - 1) target = song->song_length - 1;
        passes.move_pending = target;
        pass_watch_reset(&passes.rows);
        set_over(false);
    }
    interrupts_enable();
    return target;
}

void modplay_passes_move_dropped(void) {
    interrupts_disable();
    passes.move_pending = -1;
    interrupts_enable();
}

void modplay_passes_hold(bool held) {
    interrupts_disable();
    passes.held = held;
    interrupts_enable();
}
