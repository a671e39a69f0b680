// The tick sequencer. It keeps the place in the song (order, row, tick), reads one row of cells at
// each row tick and runs the effect actions at every tick. Its only output is what it writes into
// the voice table for voices 0 .. channel_count - 1. It runs inside the block renderer, in the timer
// interrupt: no allocation, no system call, no division (pitch goes through StepTable).
#include "player/sequencer.h"

#include <string.h>

#include "mixer/panning.h"
#include "mixer/render.h"
#include "mixer/voices.h"
#include "platform/platform.h"
#include "player/default_flow.h"
#include "output/dsp_rate.h"
#include "player/effects.h"
#include "player/pitch_tables.h"
#include "player/replay_mode.h"
#include "player/replay_mode_interface.h"
#include "player/volume_scale.h"

PlayerState player_state;
SequencerProgress sequencer_progress;
const ReplayModeInterface *replay_mode_chosen = &default_replay_mode;
const ReplayModeInterface *replay_mode_playing = &default_replay_mode;

namespace {

// The default mode's tick: the row tick reads the next row, the other ticks run the effects.
uint8_t default_tick(void) {
    PlayerState &ps = player_state;
    ps.tick_counter = (int8_t)(ps.tick_counter - 1);
    if (ps.tick_counter > 0) {
        for (uint16_t channel = 0; channel < ps.channel_count; ++channel)
            channel_other_tick((uint8_t)channel);
        return 1;
    }

    ps.tick_counter = (int8_t)ps.speed;
    const PatternCell *cells = default_flow_read_row(&ps, &sequencer_progress.order_read);
    sequencer_progress.row_read_any = 1;
    sequencer_progress.row_read = (uint8_t)(ps.row - 1);
    // Effects of this row (0xB, 0xD, 0xF) change the position state, never the cells read: the
    // channels after the one carrying them are still read from this row.
    for (uint16_t channel = 0; channel < ps.channel_count; ++channel)
        channel_row_tick((uint8_t)channel, cells + channel);
    return 1;
}

// The song's state as a start leaves it; the mode playing then adds its own. Inlined: on DOS the
// call would cost more than it saves.
inline __attribute__((always_inline)) void reset_song(Song *song) {
    PlayerState &ps = player_state;
    memset(ps.channels, 0, sizeof ps.channels);
    ps.channel_count = 0;
    // A restart counts its ticks on from those played before it.
    sequencer_progress.row_read_any = 0;
    if (voice_pan_start) voice_pan_start(song);
    // Without a song the renderer keeps the empty tick handler and all eight voices are for sounds.
    if (!song) return;

    ps.song_length = (uint8_t)song->song_length;
    ps.channel_count = song->channel_count;
    ps.speed = 6;
    ps.tempo = 125;
    ps.order_position = 0;
    // The first tick decrements 0 to -1, a row tick, and row 64 makes it start order 0.
    ps.tick_counter = 0;
    ps.row = PATTERN_ROWS;
    if (replay_mode_playing->start) replay_mode_playing->start();
}

}  // namespace

const ReplayModeInterface default_replay_mode = {
    REPLAY_MODE_DEFAULT, nullptr, default_tick, nullptr, nullptr,
};

void player_start_sequencer(Song *song, uint16_t mix_rate) {
    player_state.song = song;
    // Pitch for the rate the card really plays, which the time constant's whole microseconds make
    // other than the rate asked for (35714 Hz for 35000): built for 35000, every note would sound
    // 2 % sharp. At 22222 Hz both are 22222.
    step_table_build(output_rate_played(mix_rate));
    player_state.music_volume = 255;
    player_state.sound_volume = 255;
    // The mode chosen for this start.
    replay_mode_playing = replay_mode_chosen;
    sequencer_progress.ticks_played = 0;
    reset_song(song);
    if (!song) return;
    // The state is complete before the handler pointer is stored: the next tick may come at once.
    set_tick_handler(player_tick);
    set_tempo(player_state.tempo);
}

int32_t player_restart_song_in_tick(void) {
    if (!player_state.song) return -1;
    player_silence_song_voices();
    reset_song(player_state.song);
    set_tempo(player_state.tempo);
    return 0;
}

int32_t player_restart_song(void) {
    interrupts_disable();
    const int32_t result = player_restart_song_in_tick();
    interrupts_enable();
    return result;
}

void player_tick(void) {
    // Only installed with a song; a stray call without one has nothing to read.
    if (!player_state.song) return;
    if (replay_mode_playing->tick()) ++sequencer_progress.ticks_played;
}

int32_t player_song_place(SongPlace *place) {
    memset(place, 0, sizeof *place);
    const PlayerState &ps = player_state;
    if (!ps.song) return -1;
    if (replay_mode_playing->place)
        replay_mode_playing->place(place);
    else
        default_flow_place(&ps, sequencer_progress.order_read, place);
    const SequencerProgress &progress = sequencer_progress;
    place->ticks_played = progress.ticks_played;
    if (progress.row_read_any) {
        place->started = 1;
        place->order_playing = progress.order_read;
        place->pattern_playing = ps.song->orders[progress.order_read & (SONG_MAX_ORDERS - 1)];
        place->row_playing = progress.row_read;
    }
    return 0;
}

int32_t player_move_to_order(uint8_t order) {
    const PlayerState &ps = player_state;
    if (!ps.song || order >= (ps.song_length ? ps.song_length : 1)) return -1;
    if (replay_mode_playing->move_to_order) {
        replay_mode_playing->move_to_order(order);
    } else {
        default_flow_position_jump(&player_state, order);
        player_state.tick_counter = 0;
    }
    return 0;
}

void player_silence_song_voices(void) {
    for (uint16_t v = 0; v < player_state.channel_count && v < VOICE_COUNT_MAX; ++v)
        voice_table.voice_position[v] = voice_table.voice_end[v] = voice_table.voice_loop[v] = nullptr;
}

void channel_row_tick(uint8_t channel, const PatternCell *cell) {
    ChannelState *state = &player_state.channels[channel];
    const Song *song = player_state.song;

    // An instrument alone sets the volume; the sample keeps playing.
    if (cell->instrument != 0) {
        state->instrument = cell->instrument;
        state->volume = song->sample_volume[state->instrument];
        voice_table.voice_volume[channel] = volume_scaled(state->volume, player_state.music_volume);
    }

    // A note restarts the latest instrument at the channel's current volume. With tone portamento
    // the note only becomes the target (set by the 0x3 action below) and nothing restarts.
    if (cell->note != 0) {
        state->note = cell->note;
        if (cell->effect_command != 0x3) {
            state->period = (int16_t)NotePeriodTable[state->note];
            voice_table.voice_step[channel] = StepTable[state->period];
            voice_table.voice_position[channel] = song->sample_start[state->instrument];
            voice_table.voice_end[channel] = song->sample_end[state->instrument];
            voice_table.voice_loop[channel] = song->sample_loop[state->instrument];
        }
    }

    state->effect_word = pattern_cell_effect_word(cell);
    RowTickEffects[cell->effect_command & 0x0F](channel, state, state->effect_word);
}

void channel_other_tick(uint8_t channel) {
    ChannelState *state = &player_state.channels[channel];
    OtherTickEffects[(state->effect_word >> 8) & 0x0F](channel, state, state->effect_word);
}
