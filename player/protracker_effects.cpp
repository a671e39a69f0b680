// The effect commands as ProTracker 2.3 plays them: at the row tick (ProTracker's
// mt_CheckMoreEfx) and at the other ticks (mt_CheckEfx), with the 0xE commands at both.
//
// What differs from the default mode: most commands write the channel's period back to the voice
// when they do not set the pitch themselves, so a vibrato or arpeggio pitch lasts only while the
// effect does; slides keep to ProTracker's 113 .. 856; arpeggio follows the tick within the row
// rather than rotating; tone portamento's target is set by 3xx and 5xx with a note (and the note
// then does not play); vibrato and tremolo have three waveforms and restart with each note unless
// E4x/E7x say otherwise, and the tremolo's loudness lasts only while it runs; 9xx remembers its
// offset.
#include <stdint.h>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "player/protracker.h"

namespace {

inline uint8_t param_of(uint16_t effect_word) { return (uint8_t)effect_word; }
inline uint8_t high_nibble(uint8_t param) { return (uint8_t)(param >> 4); }
inline uint8_t low_nibble(uint8_t param) { return (uint8_t)(param & 0x0F); }

ChannelState *channel_state(uint8_t channel) { return &player_state.channels[channel]; }
ProTrackerChannel *protracker_channel(uint8_t channel) { return &protracker_state.channels[channel]; }

void write_period(uint8_t channel) { protracker_set_pitch(channel, channel_state(channel)->period); }

void slide_period(uint8_t channel, int delta) {
    ChannelState *state = channel_state(channel);
    int period = state->period + delta;
    if (period < PROTRACKER_PERIOD_MIN) period = PROTRACKER_PERIOD_MIN;
    if (period > PROTRACKER_PERIOD_MAX) period = PROTRACKER_PERIOD_MAX;
    state->period = (int16_t)period;
    write_period(channel);
}

void change_volume(uint8_t channel, int delta) {
    ChannelState *state = channel_state(channel);
    int volume = state->volume + delta;
    if (volume < 0) volume = 0;
    if (volume > 64) volume = 64;
    state->volume = (uint8_t)volume;
    protracker_set_loudness(channel, volume);
}

// Ax (and the second half of 5xy and 6xy): x slides up and wins over y.
void volume_slide(uint8_t channel, uint8_t param) {
    if (high_nibble(param))
        change_volume(channel, high_nibble(param));
    else
        change_volume(channel, -low_nibble(param));
}

// 0xy: the note, then x and y semitones above it, by the tick within the row. The note is found
// again from the period at the channel's finetune; none found (a period below B-3): no change.
void arpeggio(uint8_t channel, uint8_t param) {
    const ChannelState *state = channel_state(channel);
    const int step = protracker_state.flow.tick % 3;
    if (step == 0) {
        write_period(channel);
        return;
    }
    const int index = protracker_note_index(channel, state->period);
    if (index < 0) return;
    const int offset = step == 1 ? high_nibble(param) : low_nibble(param);
    protracker_set_pitch(channel, protracker_period(channel, index + offset));
}

// One tone-portamento step towards the target; a target of 0 means none (reached, or never set).
// With glissando the voice sounds the nearest semitone at or below the period.
void tone_portamento_step(uint8_t channel) {
    ChannelState *state = channel_state(channel);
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

// tick % step == 0 without a division (ticks are below 32, so a few subtractions at most).
bool multiple_of(uint8_t tick, uint8_t step) {
    while (tick >= step) tick = (uint8_t)(tick - step);
    return tick == 0;
}

// A zero nibble of the parameter keeps that nibble of the memory.
uint8_t merged_param(uint8_t param, uint8_t memory) {
    uint8_t merged = memory;
    if (low_nibble(param)) merged = (uint8_t)((merged & 0xF0) | low_nibble(param));
    if (high_nibble(param)) merged = (uint8_t)((merged & 0x0F) | (param & 0xF0));
    return merged;
}

void vibrato_step(uint8_t channel) {
    ChannelState *state = channel_state(channel);
    const uint8_t position = state->vibrato_position;
    const int value = waveform(protracker_channel(channel)->wave_control, position, position);
    const int magnitude = (value * low_nibble(state->vibrato_param)) >> 7;
    protracker_set_pitch(channel, state->period + ((position & 0x80) ? -magnitude : magnitude));
    state->vibrato_position = (uint8_t)(position + 4 * high_nibble(state->vibrato_param));
}

void tremolo_step(uint8_t channel) {
    ChannelState *state = channel_state(channel);
    const uint8_t position = state->tremolo_position;
    const int value =
        waveform((uint8_t)(protracker_channel(channel)->wave_control >> 4), position, state->vibrato_position);
    const int magnitude = (value * low_nibble(state->tremolo_param)) >> 6;
    int volume = state->volume + ((position & 0x80) ? -magnitude : magnitude);
    if (volume < 0) volume = 0;
    if (volume > 64) volume = 64;
    protracker_set_loudness(channel, volume);
    protracker_channel(channel)->tremolo_heard = 1;
    state->tremolo_position = (uint8_t)(position + 4 * high_nibble(state->tremolo_param));
}

// The 0xE commands, at the row tick (tick 0) and at the other ticks. The fine slides act at tick 0
// only, which includes the repeats of a delayed row, as in ProTracker.
void extended_command(uint8_t channel, uint8_t param) {
    ChannelState *state = channel_state(channel);
    ProTrackerChannel *c = protracker_channel(channel);
    const uint8_t x = low_nibble(param);
    const uint8_t tick = protracker_state.flow.tick;
    switch (high_nibble(param)) {
        case 0x1:  // fine portamento up
            if (tick == 0) slide_period(channel, -x);
            break;
        case 0x2:  // fine portamento down
            if (tick == 0) slide_period(channel, x);
            break;
        case 0x3:  // glissando control
            c->glissando = x;
            break;
        case 0x4:  // vibrato waveform: 0 sine, 1 ramp down, 2 and 3 square; + 4 keeps the position
            c->wave_control = (uint8_t)((c->wave_control & 0xF0) | x);
            break;
        case 0x5:  // set finetune (with a note, the row tick already used it)
            c->finetune = x;
            break;
        case 0x6:  // pattern loop: moves the song (protracker_flow.cpp)
            break;
        case 0x7:  // tremolo waveform
            c->wave_control = (uint8_t)((c->wave_control & 0x0F) | x << 4);
            break;
        case 0x9:  // retrigger every x ticks; at tick 0 only when the cell has no note of its own
            if (x == 0 || (tick == 0 && c->note_in_cell)) break;
            if (multiple_of(tick, x)) protracker_trigger(channel, 0);
            break;
        case 0xA:  // fine volume slide up
            if (tick == 0) change_volume(channel, x);
            break;
        case 0xB:  // fine volume slide down
            if (tick == 0) change_volume(channel, -x);
            break;
        case 0xC:  // note cut at tick x
            if (tick == x) {
                state->volume = 0;
                protracker_set_loudness(channel, 0);
            }
            break;
        case 0xD:  // note delay: the cell's note starts at tick x
            if (tick == x && c->note_in_cell && tick != 0) protracker_trigger(channel, 0);
            break;
        case 0xE:  // pattern delay: moves the song (protracker_flow.cpp)
            break;
        default:  // E0 filter and E8 have nothing to do in mono; EF (invert loop) is not played
            break;
    }
}

// After a tremolo the channel's own volume is heard again, from the next row tick on.
void end_tremolo(uint8_t channel, uint8_t command) {
    ProTrackerChannel *c = protracker_channel(channel);
    if (!c->tremolo_heard || command == 0x7) return;
    c->tremolo_heard = 0;
    protracker_set_loudness(channel, channel_state(channel)->volume);
}

}  // namespace

void protracker_row_effect(uint8_t channel, const PatternCell *cell) {
    ChannelState *state = channel_state(channel);
    const uint8_t param = cell->effect_param;
    end_tremolo(channel, cell->effect_command & 0x0F);
    switch (cell->effect_command & 0x0F) {
        case 0x9:  // sample offset: used by the note of this cell; without one only remembered
            if (param) protracker_channel(channel)->offset_memory = param;
            break;
        case 0xB:  // position jump, pattern break, speed and tempo: they move the song
        case 0xD:  // (protracker_flow.cpp) and leave the voice as it is
        case 0xF:
            break;
        case 0xE:
            extended_command(channel, param);
            break;
        case 0xC:
            state->volume = param > 64 ? 64 : param;
            protracker_set_loudness(channel, state->volume);
            break;
        default:
            write_period(channel);
            break;
    }
}

void protracker_tick_effect(uint8_t channel) {
    ChannelState *state = channel_state(channel);
    const uint16_t word = state->effect_word;
    const uint8_t param = param_of(word);
    end_tremolo(channel, (word >> 8) & 0x0F);
    if ((word & 0x0FFF) == 0) {
        write_period(channel);
        return;
    }
    switch ((word >> 8) & 0x0F) {
        case 0x0:
            arpeggio(channel, param);
            break;
        case 0x1:
            slide_period(channel, -param);
            break;
        case 0x2:
            slide_period(channel, param);
            break;
        case 0x3:
            if (param) state->porta_speed = param;
            tone_portamento_step(channel);
            break;
        case 0x4:
            state->vibrato_param = merged_param(param, state->vibrato_param);
            vibrato_step(channel);
            break;
        case 0x5:
            tone_portamento_step(channel);
            volume_slide(channel, param);
            break;
        case 0x6:
            vibrato_step(channel);
            volume_slide(channel, param);
            break;
        case 0xE:
            extended_command(channel, param);
            break;
        case 0x7:
            write_period(channel);
            state->tremolo_param = merged_param(param, state->tremolo_param);
            tremolo_step(channel);
            break;
        case 0xA:
            write_period(channel);
            volume_slide(channel, param);
            break;
        default:
            write_period(channel);
            break;
    }
}
