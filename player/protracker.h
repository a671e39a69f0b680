// The ProTracker sequencer, run by player_tick in ProTracker mode. The speed, tempo, volumes and
// per-channel memories live in PlayerState as in the default mode, so the voice control interface
// works in both; what only ProTracker needs (finetune, waveforms, loops, delays, retriggers) is in
// ProTrackerState. The place in the song is ProTrackerFlow's: each tick copies it into
// PlayerState's order_position, row and tick_counter in the default mode's sense (the next order,
// the rows read, the ticks left in the row this one included), and player_song_place reads it
// from the flow itself.
#pragma once
#include <stdint.h>
#include "player/sequencer.h"
#include "player/song_place.h"

constexpr int PROTRACKER_FINETUNES = 16;  // 0 .. 7, then -8 .. -1
constexpr int PROTRACKER_NOTES = 36;      // C-1 .. B-3
// ProTracker keeps slid periods within its three octaves: B-3 at finetune 0 and C-1.
constexpr int16_t PROTRACKER_PERIOD_MIN = 113;
constexpr int16_t PROTRACKER_PERIOD_MAX = 856;
// Where C-1 (period 856) sits in NotePeriodTable.
constexpr int PROTRACKER_FIRST_NOTE = 25;

extern const uint16_t ProTrackerPeriods[PROTRACKER_FINETUNES][PROTRACKER_NOTES];
extern const uint8_t ProTrackerSine[32];

struct ProTrackerChannel {
    uint8_t finetune;          // table row 0 .. 15 (a signed nibble)
    uint8_t wave_control;      // E4 in bits 0..3, E7 in bits 4..7
    uint8_t glissando;         // E3: nonzero rounds tone portamento to semitones
    uint8_t offset_memory;     // the latest nonzero 9xx
    uint8_t porta_up;          // tone portamento direction: 1 when the period falls
    uint8_t note_in_cell;      // the current row's cell has a note (E9 and ED look at it)
    uint8_t tremolo_heard;     // the loudness is the tremolo's, not the channel volume
};

// The place in the song and what moves it: the part of ProTracker's state that the song-length
// walk follows as well, without playing anything.
struct ProTrackerFlow {
    uint8_t tick;              // ticks since the row tick: 0 at the row tick
    uint8_t speed;             // ticks per row, 1 .. 31
    uint8_t tempo;             // 32 .. 255
    uint8_t song_position;     // the order playing
    uint8_t row;               // the row to read at the next row tick
    uint8_t break_row;         // where the next order starts (Dxx), or the loop's row (E6x)
    uint8_t jump;              // B or D in the row: the next order comes after this row
    uint8_t loop_jump;         // E6 in the row: the row after this one is break_row
    uint8_t delay;             // EEx in the row being read: x + 1 (ProTracker's PattDelTime)
    uint8_t delay_left;        // row ticks of the delay still to come, this one included
    uint8_t repeating;         // the next row tick reads no row (a pattern delay runs)
    uint8_t order_starting;    // the next row tick starts song_position
    uint8_t stopped;           // F00 seen: nothing more plays
    uint8_t loop_row[CHANNEL_COUNT_MAX];    // E60 marks it, per channel
    uint8_t loop_count[CHANNEL_COUNT_MAX];  // E6x repeats still to come, 0 when no loop runs
};

struct ProTrackerState {
    ProTrackerFlow flow;
    int8_t finetune[SONG_SAMPLE_SLOTS];  // of each sample, from SongInfo
    ProTrackerChannel channels[CHANNEL_COUNT_MAX];
};

extern ProTrackerState protracker_state;

// The flow at the start of a song: order 0, row 0, speed 6, tempo 125.
void protracker_flow_start(ProTrackerFlow *flow);

// F00: the cell that stops the song.
inline bool protracker_cell_stops(const PatternCell *cell) {
    return (cell->effect_command & 0x0F) == 0xF && cell->effect_param == 0;
}

// What a cell of the row being read does to the flow (B, D, E6, EE, F), channel by channel in
// order. Result: the new tempo when the cell sets one, else 0.
uint8_t protracker_flow_cell(ProTrackerFlow *flow, uint8_t channel, const PatternCell *cell);

// After a row tick: holds the row for a pattern delay, or moves to the next row, and to the next
// order or the one a jump names.
void protracker_flow_next_row(ProTrackerFlow *flow, uint8_t song_length);

// The mode's part of SongPlace from the flow before a tick: whether that tick reads a row, which,
// and whether that row stops the song.
void protracker_flow_place(const ProTrackerFlow *flow, const Song *song, SongPlace *place);

// After each tick: the tick within the row.
inline void protracker_flow_next_tick(ProTrackerFlow *flow) {
    flow->tick = (uint8_t)(flow->tick + 1);
    if (flow->tick >= flow->speed) flow->tick = 0;
}

// The effects of the channel's effect word, run by protracker_tick for one channel: at the row
// tick after the cell's instrument and note, and at every other tick (and a delayed row's repeats).
void protracker_row_effect(uint8_t channel);
void protracker_tick_effect(uint8_t channel);

// Shared by the sequencer and the effects.
void protracker_set_pitch(uint8_t channel, int period);
void protracker_set_loudness(uint8_t channel, int volume);
// Starts the channel's sample from its start (plus offset bytes), at the channel's period.
void protracker_trigger(uint8_t channel, uint32_t offset);
// The period of note index (0 .. 35, held there) at the channel's finetune.
uint16_t protracker_period(uint8_t channel, int note_index);
// The note index whose period at the channel's finetune is the first at or below the period.
int protracker_note_index(uint8_t channel, int period);
