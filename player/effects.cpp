// The sixteen effect commands, as a row-tick and an other-tick action each. The actions run inside
// player_tick, in the timer interrupt: a few table lookups and additions, no division.
//
// Two writes recur: the pitch of a period p is voice_step = StepTable[p], and the loudness of a
// channel volume v is voice_volume = volume_scaled(v, music_volume). Every period handed to
// StepTable lies in 0 .. 3424 and every volume in 0 .. 64, so the mixer's tables are never read
// out of bounds.
#include "player/effects.h"

#include <stdint.h>

#include "mixer/panning.h"
#include "mixer/render.h"
#include "mixer/voices.h"
#include "player/default_flow.h"
#include "player/effect_helpers.h"
#include "player/pitch_tables.h"
#include "player/volume_scale.h"

namespace {

// ---- Shared writes and operations ---------------------------------------------------------------

void set_pitch(uint8_t channel, int period) { voice_table.voice_step[channel] = StepTable[period]; }

void set_loudness(uint8_t channel, int volume) {
    voice_table.voice_volume[channel] = volume_scaled((uint8_t)volume, player_state.music_volume);
}

// The arpeggio can ask for a note up to 84 + 15 + 15; the highest note (period 28) is the nearest
// pitch that the table holds, and stays within StepTable.
inline uint16_t note_period(int note) {
    return NotePeriodTable[note < NOTE_COUNT - 1 ? note : NOTE_COUNT - 1];
}

// x slides up and wins over y; the stored volume accumulates over ticks and rows.
void volume_slide(uint8_t channel, ChannelState *state, uint8_t param) {
    int volume = state->volume;
    if (high_nibble(param) != 0) {
        volume += high_nibble(param);
        if (volume > 64) volume = 64;
    } else {
        volume -= low_nibble(param);
        if (volume < 0) volume = 0;
    }
    state->volume = (uint8_t)volume;
    set_loudness(channel, volume);
}

// Never passes the target, which comes from NotePeriodTable, so the period stays in 0 .. 3424.
void tone_portamento_step(uint8_t channel, ChannelState *state, uint8_t speed) {
    int period = state->period;
    const int target = state->porta_target;
    if (period == target) return;
    if (period > target) {
        period -= speed;
        if (period < target) period = target;
    } else {
        period += speed;
        if (period > target) period = target;
    }
    state->period = (int16_t)period;
    set_pitch(channel, period);
}

// One step of a sine cycle of 256 positions: the offset comes from the position before the advance,
// positive in the first half of the cycle and negative in the second.
int sine_offset(uint8_t *position, uint8_t param, int depth_shift) {
    const uint8_t old = *position;
    *position = (uint8_t)(old + 4 * high_nibble(param));
    const int magnitude = (SineTable[(old >> 2) & 31] * low_nibble(param)) >> depth_shift;
    return (old & 0x80) ? -magnitude : magnitude;
}

void vibrato_step(uint8_t channel, ChannelState *state, uint8_t param) {
    int period = state->period + sine_offset(&state->vibrato_position, param, 7);
    if (period < PERIOD_MIN) period = PERIOD_MIN;
    if (period > PERIOD_MAX) period = PERIOD_MAX;
    set_pitch(channel, period);
}

// ---- The actions, by command --------------------------------------------------------------------

void no_effect(uint8_t, ChannelState *, uint16_t) {}

// 0x0 arpeggio
void arpeggio_setup(uint8_t, ChannelState *state, uint16_t effect_word) {
    const uint8_t param = param_of(effect_word);
    if (param == 0) return;
    const int note = state->note;
    state->arpeggio_periods[0] = note_period(note);
    state->arpeggio_periods[1] = note_period(note + high_nibble(param));
    state->arpeggio_periods[2] = note_period(note + low_nibble(param));
}

void arpeggio_step(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    if (param_of(effect_word) == 0) return;
    uint16_t *periods = state->arpeggio_periods;
    const uint16_t first = periods[0];
    periods[0] = periods[1];
    periods[1] = periods[2];
    periods[2] = first;
    set_pitch(channel, periods[0]);
}

// 0x1 portamento up: the period falls, not below 28 (a period of 0 before any note becomes 28).
void portamento_up(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    int period = state->period - param_of(effect_word);
    if (period < PERIOD_MIN) period = PERIOD_MIN;
    state->period = (int16_t)period;
    set_pitch(channel, period);
}

// 0x2 portamento down: the period rises, not above 3424.
void portamento_down(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    int period = state->period + param_of(effect_word);
    if (period > PERIOD_MAX) period = PERIOD_MAX;
    state->period = (int16_t)period;
    set_pitch(channel, period);
}

// 0x3 tone portamento: the note of the cell (stored, not played) or the latest note is the target.
void tone_portamento_setup(uint8_t, ChannelState *state, uint16_t effect_word) {
    uint8_t speed = param_of(effect_word);
    if (speed == 0) speed = state->porta_speed;
    state->porta_speed = speed;
    state->effect_word = with_param(effect_word, speed);
    state->porta_target = (int16_t)note_period(state->note);
}

void tone_portamento(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    tone_portamento_step(channel, state, param_of(effect_word));
}

// 0x4 vibrato
void vibrato_setup(uint8_t, ChannelState *state, uint16_t effect_word) {
    state->vibrato_param = merged_param(param_of(effect_word), state->vibrato_param);
    state->effect_word = with_param(effect_word, state->vibrato_param);
}

void vibrato(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    vibrato_step(channel, state, param_of(effect_word));
}

// 0x5 tone portamento and volume slide: runs on the speed and target that the latest 0x3 left.
void tone_portamento_volume_slide(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    volume_slide(channel, state, param_of(effect_word));
    tone_portamento_step(channel, state, state->porta_speed);
}

// 0x6 vibrato and volume slide: runs on the parameter that the latest 0x4 left.
void vibrato_volume_slide(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    volume_slide(channel, state, param_of(effect_word));
    vibrato_step(channel, state, state->vibrato_param);
}

// 0x7 tremolo: modulates the loudness only; the stored volume stays unmodulated.
void tremolo_setup(uint8_t, ChannelState *state, uint16_t effect_word) {
    state->tremolo_param = merged_param(param_of(effect_word), state->tremolo_param);
    state->effect_word = with_param(effect_word, state->tremolo_param);
}

void tremolo(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    int volume = state->volume + sine_offset(&state->tremolo_position, param_of(effect_word), 6);
    if (volume < 0) volume = 0;
    if (volume > 64) volume = 64;
    set_loudness(channel, volume);
}

// 0x9 sample offset. The position is taken from the channel's instrument while the voice's end and
// loop are those of whatever it plays. The offset is applied only when they are that instrument's
// own (the voice plays it, or played it to its end); otherwise (an instrument given since the last
// note, no sample yet, a sound effect put on the voice) it is ignored, so the mixer never walks from
// one sample's data towards another's end. Past the end, the mixer wraps into the loop or silences.
void sample_offset(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    const Song *song = player_state.song;
    const uint8_t instrument = state->instrument;
    int8_t *start = song->sample_start[instrument];
    if (!start) return;
    if (voice_table.voice_end[channel] != song->sample_end[instrument] ||
        voice_table.voice_loop[channel] != song->sample_loop[instrument])
        return;
    // The offset may lie past the sample's block: form that address as a number, since pointer
    // arithmetic beyond an object is undefined; the mixer only compares it with the end.
    voice_table.voice_position[channel] =
        (const int8_t *)((uintptr_t)start + (uintptr_t)param_of(effect_word) * 256);
}

// 0xA volume slide
void volume_slide_effect(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    volume_slide(channel, state, param_of(effect_word));
}

// 0xB position jump, 0xD pattern break and 0xF set speed or tempo move the song: default_flow.h.
void position_jump(uint8_t, ChannelState *, uint16_t effect_word) {
    default_flow_position_jump(&player_state, param_of(effect_word));
}

// 0xC set volume
void set_volume(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    const uint8_t param = param_of(effect_word);
    state->volume = param > 64 ? 64 : param;
    set_loudness(channel, state->volume);
}

void pattern_break(uint8_t, ChannelState *, uint16_t) { default_flow_pattern_break(&player_state); }

// Heard only in stereo (mixer/panning.h); the marker cue reads the same cell.
void set_panning(uint8_t channel, ChannelState *, uint16_t effect_word) {
    if (voice_pan_effect) voice_pan_effect(channel, param_of(effect_word));
}

void set_speed_or_tempo(uint8_t, ChannelState *, uint16_t effect_word) {
    const uint8_t tempo = default_flow_speed_or_tempo(&player_state, param_of(effect_word));
    if (tempo) set_tempo(tempo);
}

}  // namespace

const EffectAction RowTickEffects[16] = {
    arpeggio_setup,         // 0x0 arpeggio
    no_effect,              // 0x1 portamento up
    no_effect,              // 0x2 portamento down
    tone_portamento_setup,  // 0x3 tone portamento
    vibrato_setup,          // 0x4 vibrato
    no_effect,              // 0x5 tone portamento and volume slide
    no_effect,              // 0x6 vibrato and volume slide
    tremolo_setup,          // 0x7 tremolo
    set_panning,            // 0x8 panning, in stereo
    sample_offset,          // 0x9 sample offset
    no_effect,              // 0xA volume slide
    position_jump,          // 0xB position jump
    set_volume,             // 0xC set volume
    pattern_break,          // 0xD pattern break
    no_effect,              // 0xE (none)
    set_speed_or_tempo,     // 0xF set speed or tempo
};

const EffectAction OtherTickEffects[16] = {
    arpeggio_step,                 // 0x0 arpeggio
    portamento_up,                 // 0x1 portamento up
    portamento_down,               // 0x2 portamento down
    tone_portamento,               // 0x3 tone portamento
    vibrato,                       // 0x4 vibrato
    tone_portamento_volume_slide,  // 0x5 tone portamento and volume slide
    vibrato_volume_slide,          // 0x6 vibrato and volume slide
    tremolo,                       // 0x7 tremolo
    no_effect,                     // 0x8 (none)
    no_effect,                     // 0x9 sample offset
    volume_slide_effect,           // 0xA volume slide
    no_effect,                     // 0xB position jump
    no_effect,                     // 0xC set volume
    no_effect,                     // 0xD pattern break
    no_effect,                     // 0xE (none)
    no_effect,                     // 0xF set speed or tempo
};
