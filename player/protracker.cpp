// The ProTracker sequencer: the place in the song, the rows and the notes as ProTracker 2.3 plays
// them. Its effects are in protracker_effects.cpp, its flow (jumps, breaks, loops, delays) in
// protracker_flow.cpp. Like the default sequencer it runs inside the block renderer: no
// allocation, no system call, no division (the arpeggio's tick modulo 3 compiles to a
// multiplication).
//
// How it differs from the default mode, and where trackers disagree what it does; each with the
// test that shows it (tests/test_protracker.cpp unless named otherwise):
// - The first row plays at the first tick, as in the default mode (ProTracker itself waits one row
//   of ticks first); every player that reports a song's length counts from there.
//   (Flow/ProTrackerRows.RowsAreReadInProTrackersOrder)
// - A break goes to the row its two decimal digits name, past 63 to row 0; F00 stops the song and
//   silences its voices. (Flow/ProTrackerRows..., ProTracker.F00StopsTheSongAndSilencesItsVoices)
// - A pattern delay (EEx) holds the row carrying it for x + 1 rows, its repeats reading no cell but
//   running the other-tick effects at all their ticks. With a break, jump or loop in the same row
//   ProTracker 2.3 moves first and waits there, then reads the row after the target: kept, as
//   libopenmpt plays it (libxmp as well for a break, not for a loop).
//   (ProTracker.APatternDelayRepeatsTheRowsTicksWithoutReadingIt, Flow/ProTrackerRows.../
//   EEWithABreakMovesAtOnceAndReadsTheRowAfterTheTarget, test_protracker_songs.cpp
//   ProTrackerCommands.JumpsBreaksLoopsAndDelaysLastAsLongAsInTheOracles)
// - Position jump and pattern break keep ProTracker's order of channels: a break row set by a
//   channel left of a jump is cleared by the jump, one set right of it is kept.
//   (Flow/ProTrackerRows.../JumpThenBreakGoesToThatOrderAndRow, .../BreakThenJumpGoesToRow0)
// - An instrument without a note (or with a tone-portamento note) sets the volume and finetune at
//   once and the sample of the next note; the sample playing goes on. On the Amiga, ProTracker
//   2.3 lets the new sample's loop take over where the playing one ends; libopenmpt and libxmp,
//   the players these songs are heard through today and compared with, both keep the playing
//   sample, and so does this mode.
//   (ProTracker.AnInstrumentAloneSetsTheVolumeAndTheNextNotesSampleAndThePlayingOneGoesOn)
// - Most commands write the channel's period back to the voice, and so does an empty cell, so a
//   vibrato or arpeggio pitch lasts only while its effect does; the default mode keeps the last
//   pitch. (BothModes/ProTrackerTicks.../VibratoPitchEndsWithTheEffect)
// - Slides keep to ProTracker's 113 .. 856; notes outside its three octaves are held to C-1 and
//   B-3, the notes its period search gives them, and an arpeggio past B-3 stays at B-3.
//   (Commands/ProTrackerTicks.../PortamentoUpStopsAt113, .../E2FinePortamentoDownStopsAt856,
//   BothModes/ProTrackerTicks.../NotesHeldToC1AndB3, .../ArpeggioPastB3StaysAtB3)
// - Arpeggio follows the tick within the row rather than rotating.
//   (Commands/ProTrackerTicks.../ArpeggioByTheTickWithinTheRow)
// - Tone portamento's target is set by 3xx and 5xx with a note, and that note does not play.
//   (Commands/ProTrackerTicks.../ToneAndVolumeSlideWithANoteSlidesToIt)
// - Vibrato and tremolo have three waveforms (E4x, E7x) and restart with each note unless x has 4
//   added; the tremolo's ramp takes its direction from the vibrato position, as ProTracker's does.
//   (Commands/ProTrackerTicks.../E4VibratoRampDown, .../VibratoSineRestartsWithTheNote,
//   BothModes/ProTrackerTicks.../E44KeepsTheVibratoPositionAcrossANote,
//   .../E74KeepsTheTremoloPositionAcrossANote, .../TremoloRampTakesItsDirectionFromTheVibratoPosition)
// - Tremolo modulates the loudness while it runs; from the row tick after it the channel's volume
//   is heard again (as libopenmpt and libxmp play it), where the default mode keeps the last value.
//   (Commands/ProTrackerTicks.../E7TremoloSquareThenTheVolumeAgain)
// - Sample offset (9xx) applies to the note in its own cell, with ProTracker's memory for 900;
//   an offset at or past the sample's end goes to the loop, or silence without one. ProTracker's
//   habit of adding the offset again to later notes without an instrument is not kept.
//   (ProTracker.SampleOffsetRemembersItsParameterAndPastTheEndGoesToTheLoop)
// - E9x retriggers every x ticks, the cell's own note counting as the first.
//   (ProTracker.E9RetriggersEveryThirdTickAndTheNoteCountsAsTheFirst)
#include "player/protracker.h"

#include <string.h>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "player/pitch_tables.h"
#include "player/replay_mode.h"
#include "player/replay_mode_interface.h"
#include "player/volume_scale.h"
#include "player/protracker_pitch.h"

ProTrackerState protracker_state;

namespace {

// The song's note index as one of ProTracker's 36.
int protracker_index_of_note(int note) {
    int index = note - PROTRACKER_FIRST_NOTE;
    if (index < 0) index = 0;
    if (index > PROTRACKER_NOTES - 1) index = PROTRACKER_NOTES - 1;
    return index;
}

uint8_t finetune_row(int8_t finetune) { return (uint8_t)(finetune & 0x0F); }

// Tone portamento's target: the note at the channel's finetune. The same period is the goal
// whichever side the slide comes from; a target equal to the period means no slide.
void set_tone_portamento(uint8_t channel, ChannelState *state, int note) {
    ProTrackerChannel *c = &protracker_state.channels[channel];
    const int target = protracker_period(channel, protracker_index_of_note(note));
    c->porta_up = target < state->period;
    state->porta_target = (int16_t)(target == state->period ? 0 : target);
}

// ProTracker's mt_PlayVoice for one channel at a row tick that reads a row.
void row_channel(uint8_t channel, const PatternCell *cell) {
    ChannelState *state = &player_state.channels[channel];
    ProTrackerChannel *c = &protracker_state.channels[channel];
    const Song *song = player_state.song;

    state->effect_word = pattern_cell_effect_word(cell);
    c->note_in_cell = cell->note != 0;

    const uint8_t command = cell->effect_command & 0x0F;
    const uint8_t param = cell->effect_param;
    const bool extended = command == 0xE;

    if (cell->instrument != 0) {
        state->instrument = cell->instrument;
        c->finetune = finetune_row(protracker_state.finetune[cell->instrument]);
        state->volume = song->sample_volume[cell->instrument];
        protracker_set_loudness(channel, state->volume);
    }
    // E5x: over the instrument's finetune, and before the cell's note takes its period.
    if (extended && (param >> 4) == 0x5) c->finetune = param & 0x0F;
    // 9xx: ProTracker's memory, which 900 uses.
    if (command == 0x9 && param) c->offset_memory = param;

    if (cell->note != 0) {
        state->note = cell->note;
        if (command == 0x3 || command == 0x5) {
            set_tone_portamento(channel, state, cell->note);
        } else {
            const uint32_t offset = command == 0x9 ? (uint32_t)c->offset_memory * 256 : 0;
            state->period = (int16_t)protracker_period(channel, protracker_index_of_note(cell->note));
            // A delayed note (EDx, x > 0) is started by the effect at its tick.
            if (!(extended && (param >> 4) == 0xD && (param & 0x0F) != 0)) {
                if (!(c->wave_control & 0x04)) state->vibrato_position = 0;
                if (!(c->wave_control & 0x40)) state->tremolo_position = 0;
                protracker_trigger(channel, offset);
            }
        }
    }

    protracker_row_effect(channel);
}

void protracker_start(void) {
    memset(&protracker_state, 0, sizeof protracker_state);
    memcpy(protracker_state.finetune, replay_mode_finetunes(), sizeof protracker_state.finetune);
    protracker_flow_start(&protracker_state.flow);
    protracker_steps_build();
    player_state.row = 0;
}

// PlayerState's order_position, row and tick_counter follow the flow in the default mode's sense
// (protracker.h).
uint8_t protracker_tick(void) {
    PlayerState &ps = player_state;
    ProTrackerFlow &flow = protracker_state.flow;
    if (flow.stopped) return 0;

    if (flow.tick == 0 && !flow.repeating) {
        if (flow.order_starting) {
            flow.order_starting = 0;
            ps.order_position = (uint8_t)(flow.song_position + 1);
        }
        const PatternCell *cells = ps.song->patterns[ps.song->orders[flow.song_position]] +
                                   (uint32_t)flow.row * ps.channel_count;
        ps.row = (uint8_t)(flow.row + 1);
        sequencer_note_row(flow.song_position, flow.row);
        for (uint16_t channel = 0; channel < ps.channel_count; ++channel) {
            row_channel((uint8_t)channel, cells + channel);
            const uint8_t tempo = protracker_flow_cell(&flow, (uint8_t)channel, cells + channel);
            if (tempo) set_tempo(tempo);
        }
        ps.speed = flow.speed;
        ps.tempo = flow.tempo;
    } else {
        for (uint16_t channel = 0; channel < ps.channel_count; ++channel)
            protracker_tick_effect((uint8_t)channel);
    }
    if (flow.stopped) {
        player_silence_song_voices();
        return 1;
    }
    ps.tick_counter = (int8_t)(flow.speed - flow.tick);
    if (flow.tick == 0) protracker_flow_next_row(&flow, ps.song_length);
    protracker_flow_next_tick(&flow);
    return 1;
}

void protracker_place(SongPlace *place) { protracker_flow_place(&protracker_state.flow, player_state.song, place); }

// A listener's move: pattern delays and loops in progress are dropped.
void protracker_move_to_order(uint8_t order) {
    ProTrackerFlow &flow = protracker_state.flow;
    flow.song_position = (uint8_t)(order & 0x7F);
    flow.row = flow.break_row = 0;
    flow.jump = flow.loop_jump = flow.delay = flow.delay_left = flow.repeating = 0;
    flow.tick = 0;
    flow.order_starting = 1;
}

}  // namespace

const ReplayModeInterface protracker_replay_mode = {
    REPLAY_MODE_PROTRACKER, protracker_start, protracker_tick, protracker_place, protracker_move_to_order,
};

void protracker_set_pitch(uint8_t channel, int period) {
    // ProTracker's periods stay far inside the table; the bounds only keep the index valid.
    if (period < PERIOD_MIN) period = PERIOD_MIN;
    if (period > PERIOD_MAX) period = PERIOD_MAX;
    voice_table.voice_step[channel] = ProTrackerStepTable[period];
}

void protracker_set_loudness(uint8_t channel, int volume) {
    voice_table.voice_volume[channel] = volume_scaled((uint8_t)volume, player_state.music_volume);
}

void protracker_trigger(uint8_t channel, uint32_t offset) {
    const Song *song = player_state.song;
    const ChannelState *state = &player_state.channels[channel];
    int8_t *start = song->sample_start[state->instrument];
    int8_t *end = song->sample_end[state->instrument];
    int8_t *loop = song->sample_loop[state->instrument];
    const int8_t *position = start;
    // ProTracker compares the offset with what plays before the loop wraps (the loop's end for a
    // looping sample); past it, the loop plays from its start, or nothing without a loop.
    if (start && offset >= (uint32_t)(end - start))
        position = loop;
    else if (start)
        position = start + offset;
    voice_table.voice_position[channel] = position;
    voice_table.voice_end[channel] = end;
    voice_table.voice_loop[channel] = loop;
    protracker_set_pitch(channel, state->period);
}

uint16_t protracker_period(uint8_t channel, int note_index) {
    if (note_index < 0) note_index = 0;
    if (note_index > PROTRACKER_NOTES - 1) note_index = PROTRACKER_NOTES - 1;
    return ProTrackerPeriods[protracker_state.channels[channel].finetune][note_index];
}

int protracker_note_index(uint8_t channel, int period) {
    const uint16_t *row = ProTrackerPeriods[protracker_state.channels[channel].finetune];
    for (int index = 0; index < PROTRACKER_NOTES; ++index)
        if (period >= row[index]) return index;
    return -1;
}
