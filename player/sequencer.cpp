// The tick sequencer. It keeps the place in the song (order, row, tick), reads one row of cells at
// each row tick and runs the effect actions at every tick. Its only output is what it writes into
// the voice table for voices 0 .. channel_count - 1. It runs inside the block renderer, in the timer
// interrupt: no allocation, no system call, no division (pitch goes through StepTable).
#include "player/sequencer.h"

#include <string.h>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/dsp_rate.h"
#include "player/effects.h"
#include "player/pitch_tables.h"
#include "player/replay_hooks.h"
#include "player/volume_scale.h"

PlayerState player_state;
ReplayHooks replay_hooks_selected;
ReplayHooks replay_hooks_playing;

void player_start_sequencer(Song *song, uint16_t mix_rate) {
    player_state.song = song;
    // Pitch for the rate the card really plays, which the time constant's whole microseconds make
    // other than the rate asked for (35714 Hz for 35000): built for 35000, every note would sound
    // 2 % sharp. At 22222 Hz both are 22222.
    step_table_build(dsp_rate_played(mix_rate));
    player_state.music_volume = 255;
    player_state.sound_volume = 255;
    memset(player_state.channels, 0, sizeof player_state.channels);
    player_state.channel_count = 0;
    // Without a song the renderer keeps the empty tick handler and all eight voices are for sounds.
    if (!song) return;

    player_state.song_length = (uint8_t)song->song_length;
    player_state.channel_count = song->channel_count;
    player_state.speed = 6;
    player_state.tempo = 125;
    player_state.order_position = 0;
    // The first tick decrements 0 to -1, a row tick, and row 64 makes it start order 0.
    player_state.tick_counter = 0;
    player_state.row = PATTERN_ROWS;
    // The mode chosen for this start; ProTracker mode keeps its own place in the song as well.
    replay_hooks_playing = replay_hooks_selected;
    if (replay_hooks_playing.start) replay_hooks_playing.start();
    // The state is complete before the handler pointer is stored: the next tick may come at once.
    set_tick_handler(player_tick);
    set_tempo(player_state.tempo);
}

void player_tick(void) {
    PlayerState &ps = player_state;
    // Only installed with a song; a stray call without one has nothing to read.
    if (!ps.song) return;
    if (replay_hooks_playing.tick) {
        replay_hooks_playing.tick();
        return;
    }

    ps.tick_counter = (int8_t)(ps.tick_counter - 1);
    if (ps.tick_counter > 0) {
        for (uint16_t channel = 0; channel < ps.channel_count; ++channel)
            channel_other_tick((uint8_t)channel);
        return;
    }

    ps.tick_counter = (int8_t)ps.speed;
    if (ps.row >= PATTERN_ROWS) {
        ps.row = 0;
        if (ps.order_position >= ps.song_length) ps.order_position = 0;
        const uint8_t pattern = ps.song->orders[ps.order_position];
        ++ps.order_position;
        ps.row_pointer = ps.song->patterns[pattern];
    }
    ++ps.row;
    // Effects of this row (0xB, 0xD, 0xF) change the position state, never row_pointer: the
    // channels after the one carrying them are still read from this row.
    const PatternCell *cells = ps.row_pointer;
    for (uint16_t channel = 0; channel < ps.channel_count; ++channel)
        channel_row_tick((uint8_t)channel, cells + channel);
    ps.row_pointer += ps.channel_count;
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
