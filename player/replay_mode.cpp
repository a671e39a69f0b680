// The replay mode chosen for the next start, and the mode playing, through the modes' tables.
#include "player/replay_mode.h"

#include "player/replay_mode_interface.h"
#include "player/sequencer.h"
#include "player/song_place.h"

namespace {

int8_t chosen_finetunes[SONG_SAMPLE_SLOTS];

}  // namespace

int32_t player_set_replay_mode(uint8_t mode, const SongInfo *info) {
    if (mode != REPLAY_MODE_DEFAULT && mode != REPLAY_MODE_PROTRACKER) return -1;
    replay_mode_chosen = mode == REPLAY_MODE_PROTRACKER ? &protracker_replay_mode : &default_replay_mode;
    // Copied: the caller's record may go before the song starts, and only the next start reads
    // them, so a song playing now keeps its own.
    for (int n = 0; n < SONG_SAMPLE_SLOTS; ++n) {
        int8_t finetune = info ? info->sample_finetune[n] : 0;
        if (finetune < -8 || finetune > 7) finetune = 0;
        chosen_finetunes[n] = finetune;
    }
    return 0;
}

uint8_t player_replay_mode_chosen(void) { return replay_mode_chosen->mode; }

uint8_t player_replay_mode_playing(void) { return replay_mode_playing->mode; }

const int8_t *replay_mode_finetunes(void) { return chosen_finetunes; }

int32_t player_order_starting(void) {
    SongPlace place;
    if (player_song_place(&place) != 0 || !place.next_tick_starts_order) return -1;
    return place.next_order;
}

bool player_song_stopped(void) {
    SongPlace place;
    return player_song_place(&place) == 0 && place.stopped;
}
