// The replay mode chosen for the next start, and what watches a song from outside in both modes.
#include "player/replay_mode.h"

#include "player/protracker.h"
#include "player/replay_hooks.h"
#include "player/sequencer.h"

namespace {

uint8_t selected_mode = REPLAY_MODE_DEFAULT;
int8_t selected_finetunes[SONG_SAMPLE_SLOTS];

bool protracker_playing(void) { return replay_hooks_playing.tick == protracker_tick; }

}  // namespace

uint8_t player_replay_mode_playing(void) {
    return protracker_playing() ? REPLAY_MODE_PROTRACKER : REPLAY_MODE_DEFAULT;
}

int32_t player_set_replay_mode(uint8_t mode, const SongInfo *info) {
    if (mode != REPLAY_MODE_DEFAULT && mode != REPLAY_MODE_PROTRACKER) return -1;
    selected_mode = mode;
    if (mode == REPLAY_MODE_PROTRACKER) {
        replay_hooks_selected.start = protracker_start;
        replay_hooks_selected.tick = protracker_tick;
    } else {
        replay_hooks_selected.start = nullptr;
        replay_hooks_selected.tick = nullptr;
    }
    // Copied: the caller's record may go before the song starts, and only the next start reads
    // them, so a song playing now keeps its own.
    for (int n = 0; n < SONG_SAMPLE_SLOTS; ++n) {
        int8_t finetune = info ? info->sample_finetune[n] : 0;
        if (finetune < -8 || finetune > 7) finetune = 0;
        selected_finetunes[n] = finetune;
    }
    return 0;
}

uint8_t player_replay_mode(void) { return selected_mode; }

const int8_t *replay_mode_finetunes(void) { return selected_finetunes; }

int32_t player_order_starting(void) {
    const PlayerState &p = player_state;
    if (!p.song) return -1;
    if (protracker_playing()) {
        const ProTrackerFlow &flow = protracker_state.flow;
        if (flow.stopped || flow.tick != 0 || flow.repeating || !flow.order_starting) return -1;
        return flow.song_position;
    }
    const bool row_tick = (int8_t)(p.tick_counter - 1) <= 0;
    if (!row_tick || p.row < PATTERN_ROWS) return -1;
    return p.order_position >= p.song_length ? 0 : p.order_position;
}

bool player_song_stopped(void) {
    return protracker_playing() && player_state.song && protracker_state.flow.stopped;
}
