// The effect commands as ProTracker 2.3 plays them, in the default mode's shape: a row-tick and an
// other-tick action per command (ProTracker's mt_CheckMoreEfx and mt_CheckEfx), and the 0xE
// commands as a table of their own, run at every tick with the tick within the row. How they differ
// from the default mode, and the test that shows each difference, is listed in protracker.cpp.
#include <stdint.h>

#include "mixer/panning.h"
#include "mixer/render.h"
#include "mixer/voices.h"
#include "player/effect_helpers.h"
#include "player/effects.h"
#include "player/protracker.h"

namespace {

// ---- Shared writes and operations ---------------------------------------------------------------

ProTrackerChannel *protracker_channel(uint8_t channel) { return &protracker_state.channels[channel]; }

// Most commands write the channel's period back to the voice when they do not set the pitch
// themselves, so a vibrato or arpeggio pitch lasts only while its effect does.
void write_period(uint8_t channel, const ChannelState *state) { protracker_set_pitch(channel, state->period); }

void slide_period(uint8_t channel, ChannelState *state, int delta) {
    state->period = (int16_t)clamped(state->period + delta, PROTRACKER_PERIOD_MIN, PROTRACKER_PERIOD_MAX);
    write_period(channel, state);
}

void change_volume(uint8_t channel, ChannelState *state, int delta) {
    state->volume = (uint8_t)clamped(state->volume + delta, 0, 64);
    protracker_set_loudness(channel, state->volume);
}

// Ax (and the second half of 5xy and 6xy): x slides up and wins over y.
void volume_slide(uint8_t channel, ChannelState *state, uint8_t param) {
    if (high_nibble(param))
        change_volume(channel, state, high_nibble(param));
    else
        change_volume(channel, state, -low_nibble(param));
}

// One tone-portamento step towards the target; a target of 0 means none (reached, or never set).
// With glissando the voice sounds the nearest semitone at or below the period.
void tone_portamento_step(uint8_t channel, ChannelState *state) {
    ProTrackerChannel *c = protracker_channel(channel);
    if (state->porta_target == 0) return;
    int period = state->period;
    if (c->porta_up) {
        period -= state->porta_speed;
        if (period <= state->porta_target) {
            period = state->porta_target;
            state->porta_target = 0;
        }
    } else {
        period += state->porta_speed;
        if (period >= state->porta_target) {
            period = state->porta_target;
            state->porta_target = 0;
        }
    }
    state->period = (int16_t)period;
    if (c->glissando) {
        int index = protracker_note_index(channel, period);
        if (index < 0) index = PROTRACKER_NOTES - 1;
        protracker_set_pitch(channel, protracker_period(channel, index));
    } else {
        protracker_set_pitch(channel, period);
    }
}

// The waveform value 0 .. 255 at a position: sine, ramp down, or square (E4x / E7x, x & 3).
// ProTracker's tremolo ramp reads the vibrato position for its direction; that is kept.
int waveform(uint8_t shape, uint8_t position, uint8_t ramp_position) {
    const int index = (position >> 2) & 0x1F;
    switch (shape & 3) {
        case 0:
            return ProTrackerSine[index];
        case 1:
            return (ramp_position & 0x80) ? 255 - index * 8 : index * 8;
        default:
            return 255;
    }
}

void vibrato_step(uint8_t channel, ChannelState *state) {
    const uint8_t position = state->vibrato_position;
    const int value = waveform(protracker_channel(channel)->wave_control, position, position);
    const int magnitude = (value * low_nibble(state->vibrato_param)) >> 7;
    protracker_set_pitch(channel, state->period + ((position & 0x80) ? -magnitude : magnitude));
    state->vibrato_position = (uint8_t)(position + 4 * high_nibble(state->vibrato_param));
}

void tremolo_step(uint8_t channel, ChannelState *state) {
    const uint8_t position = state->tremolo_position;
    const int value =
        waveform((uint8_t)(protracker_channel(channel)->wave_control >> 4), position, state->vibrato_position);
    const int magnitude = (value * low_nibble(state->tremolo_param)) >> 6;
    protracker_set_loudness(channel, clamped(state->volume + ((position & 0x80) ? -magnitude : magnitude), 0, 64));
    protracker_channel(channel)->tremolo_heard = 1;
    state->tremolo_position = (uint8_t)(position + 4 * high_nibble(state->tremolo_param));
}

// tick % step == 0 without a division (ticks are below 32, so a few subtractions at most).
bool multiple_of(uint8_t tick, uint8_t step) {
    while (tick >= step) tick = (uint8_t)(tick - step);
    return tick == 0;
}

// ---- The 0xE commands, by x: (channel, state, y, tick within the row) ---------------------------
// They run at every tick. The fine slides act at tick 0 only, which includes the repeats of a
// delayed row, as in ProTracker.

typedef void (*ExtendedAction)(uint8_t channel, ChannelState *state, uint8_t y, uint8_t tick);

void extended_none(uint8_t, ChannelState *, uint8_t, uint8_t) {}

void fine_portamento_up(uint8_t channel, ChannelState *state, uint8_t y, uint8_t tick) {
    if (tick == 0) slide_period(channel, state, -y);
}

void fine_portamento_down(uint8_t channel, ChannelState *state, uint8_t y, uint8_t tick) {
    if (tick == 0) slide_period(channel, state, y);
}

void glissando_control(uint8_t channel, ChannelState *, uint8_t y, uint8_t) { protracker_channel(channel)->glissando = y; }

// E4x: 0 sine, 1 ramp down, 2 and 3 square; + 4 keeps the position when a note starts.
void vibrato_waveform(uint8_t channel, ChannelState *, uint8_t y, uint8_t) {
    ProTrackerChannel *c = protracker_channel(channel);
    c->wave_control = (uint8_t)((c->wave_control & 0xF0) | y);
}

void tremolo_waveform(uint8_t channel, ChannelState *, uint8_t y, uint8_t) {
    ProTrackerChannel *c = protracker_channel(channel);
    c->wave_control = (uint8_t)((c->wave_control & 0x0F) | y << 4);
}

// E9x: every x ticks; at tick 0 only when the cell has no note of its own (the note is the first).
void retrigger(uint8_t channel, ChannelState *, uint8_t y, uint8_t tick) {
    if (y == 0 || (tick == 0 && protracker_channel(channel)->note_in_cell)) return;
    if (multiple_of(tick, y)) protracker_trigger(channel, 0);
}

void fine_volume_up(uint8_t channel, ChannelState *state, uint8_t y, uint8_t tick) {
    if (tick == 0) change_volume(channel, state, y);
}

void fine_volume_down(uint8_t channel, ChannelState *state, uint8_t y, uint8_t tick) {
    if (tick == 0) change_volume(channel, state, -y);
}

void note_cut(uint8_t channel, ChannelState *state, uint8_t y, uint8_t tick) {
    if (tick != y) return;
    state->volume = 0;
    protracker_set_loudness(channel, 0);
}

// EDx: the cell's note, held back by the row tick (protracker.cpp), starts at tick x.
void note_delay(uint8_t channel, ChannelState *, uint8_t y, uint8_t tick) {
    if (tick == y && tick != 0 && protracker_channel(channel)->note_in_cell) protracker_trigger(channel, 0);
}

const ExtendedAction ExtendedCommands[16] = {
    extended_none,         // 0xE0 filter: nothing to do in mono
    fine_portamento_up,    // 0xE1 fine portamento up
    fine_portamento_down,  // 0xE2 fine portamento down
    glissando_control,     // 0xE3 glissando control
    vibrato_waveform,      // 0xE4 vibrato waveform
    extended_none,         // 0xE5 set finetune: at the row tick, before the cell's note (protracker.cpp)
    extended_none,         // 0xE6 pattern loop: moves the song (protracker_flow.cpp)
    tremolo_waveform,      // 0xE7 tremolo waveform
    extended_none,         // 0xE8 (none)
    retrigger,             // 0xE9 retrigger note
    fine_volume_up,        // 0xEA fine volume slide up
    fine_volume_down,      // 0xEB fine volume slide down
    note_cut,              // 0xEC note cut
    note_delay,            // 0xED note delay
    extended_none,         // 0xEE pattern delay: moves the song (protracker_flow.cpp)
    extended_none,         // 0xEF invert loop: not played
};

// ---- The actions, by command --------------------------------------------------------------------

void no_effect(uint8_t, ChannelState *, uint16_t) {}

void period_again(uint8_t channel, ChannelState *state, uint16_t) { write_period(channel, state); }

// ProTracker itself has no 8xx; the players that play its songs in stereo pan with it
// (mixer/panning.h).
void period_pan(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    if (voice_pan_effect) voice_pan_effect(channel, (uint8_t)effect_word);
    write_period(channel, state);
}

void extended(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    const uint8_t param = param_of(effect_word);
    ExtendedCommands[high_nibble(param)](channel, state, low_nibble(param), protracker_state.flow.tick);
}

// 0x0 arpeggio: the note, then x and y semitones above it, by the tick within the row. The note
// is found again from the period at the channel's finetune; none found (a period below B-3): no
// change. 000, the empty effect, writes the period again.
void arpeggio(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    const uint8_t param = param_of(effect_word);
    const int step = protracker_state.flow.tick % 3;
    if (param == 0 || step == 0) {
        write_period(channel, state);
        return;
    }
    const int index = protracker_note_index(channel, state->period);
    if (index < 0) return;
    const int offset = step == 1 ? high_nibble(param) : low_nibble(param);
    protracker_set_pitch(channel, protracker_period(channel, index + offset));
}

void portamento_up(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    slide_period(channel, state, -param_of(effect_word));
}

void portamento_down(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    slide_period(channel, state, param_of(effect_word));
}

// 0x3: the target was set with the cell's note (protracker.cpp); 300 keeps the speed in force.
void tone_portamento(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    if (param_of(effect_word)) state->porta_speed = param_of(effect_word);
    tone_portamento_step(channel, state);
}

void vibrato(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    state->vibrato_param = merged_param(param_of(effect_word), state->vibrato_param);
    vibrato_step(channel, state);
}

void tone_portamento_volume_slide(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    tone_portamento_step(channel, state);
    volume_slide(channel, state, param_of(effect_word));
}

void vibrato_volume_slide(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    vibrato_step(channel, state);
    volume_slide(channel, state, param_of(effect_word));
}

void tremolo(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    write_period(channel, state);
    state->tremolo_param = merged_param(param_of(effect_word), state->tremolo_param);
    tremolo_step(channel, state);
}

void volume_slide_effect(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    write_period(channel, state);
    volume_slide(channel, state, param_of(effect_word));
}

void set_volume(uint8_t channel, ChannelState *state, uint16_t effect_word) {
    const uint8_t param = param_of(effect_word);
    state->volume = param > 64 ? 64 : param;
    protracker_set_loudness(channel, state->volume);
}

const EffectAction ProTrackerRowTickEffects[16] = {
    period_again,  // 0x0 arpeggio: the note's own pitch at the row tick
    period_again,  // 0x1 portamento up
    period_again,  // 0x2 portamento down
    period_again,  // 0x3 tone portamento (its target comes with the cell's note, protracker.cpp)
    period_again,  // 0x4 vibrato
    period_again,  // 0x5 tone portamento and volume slide
    period_again,  // 0x6 vibrato and volume slide
    period_again,  // 0x7 tremolo
    period_pan,    // 0x8 panning, in stereo
    no_effect,     // 0x9 sample offset: taken by the cell's note (protracker.cpp)
    period_again,  // 0xA volume slide
    no_effect,     // 0xB position jump: moves the song (protracker_flow.cpp)
    set_volume,    // 0xC set volume
    no_effect,     // 0xD pattern break: moves the song (protracker_flow.cpp)
    extended,      // 0xE the 0xE commands
    no_effect,     // 0xF set speed or tempo: moves the song (protracker_flow.cpp)
};

const EffectAction ProTrackerOtherTickEffects[16] = {
    arpeggio,                      // 0x0 arpeggio
    portamento_up,                 // 0x1 portamento up, not above B-3 (113)
    portamento_down,               // 0x2 portamento down, not below C-1 (856)
    tone_portamento,               // 0x3 tone portamento
    vibrato,                       // 0x4 vibrato
    tone_portamento_volume_slide,  // 0x5 tone portamento and volume slide
    vibrato_volume_slide,          // 0x6 vibrato and volume slide
    tremolo,                       // 0x7 tremolo
    period_again,                  // 0x8 (none)
    period_again,                  // 0x9 sample offset
    volume_slide_effect,           // 0xA volume slide
    period_again,                  // 0xB position jump
    period_again,                  // 0xC set volume
    period_again,                  // 0xD pattern break
    extended,                      // 0xE the 0xE commands
    period_again,                  // 0xF set speed or tempo
};

// After a tremolo the channel's own volume is heard again, from the next row tick on.
void end_tremolo(uint8_t channel, const ChannelState *state, uint8_t command) {
    ProTrackerChannel *c = protracker_channel(channel);
    if (!c->tremolo_heard || command == 0x7) return;
    c->tremolo_heard = 0;
    protracker_set_loudness(channel, state->volume);
}

}  // namespace

void protracker_row_effect(uint8_t channel) {
    ChannelState *state = &player_state.channels[channel];
    const uint8_t command = (state->effect_word >> 8) & 0x0F;
    end_tremolo(channel, state, command);
    ProTrackerRowTickEffects[command](channel, state, state->effect_word);
}

void protracker_tick_effect(uint8_t channel) {
    ChannelState *state = &player_state.channels[channel];
    const uint8_t command = (state->effect_word >> 8) & 0x0F;
    end_tremolo(channel, state, command);
    ProTrackerOtherTickEffects[command](channel, state, state->effect_word);
}
