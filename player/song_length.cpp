// The song-length walk: the flow of the sequencer, row by row, with nothing played. ProTracker
// mode follows protracker_flow.cpp, which the sequencer itself runs on; the default mode's flow is
// small (0xB, 0xD and 0xF, every pattern from row 0) and is followed here as sequencer.cpp and
// effects.cpp play it.
#include "player/song_length.h"

#include <string.h>

#include "mixer/render.h"
#include "output/dsp_rate.h"
#include "player/protracker.h"
#include "player/replay_mode.h"

namespace {

constexpr uint16_t MIX_RATE_MIN = 55;

// Counts the orders started; result: false when the order was started before (the pass is over).
bool start_order(SongLength *length, bool *visited, uint8_t order) {
    if (visited[order]) return false;
    visited[order] = true;
    length->order_start[length->order_count] = length->samples;
    length->orders[length->order_count++] = order;
    return true;
}

void count_row(SongLength *length, uint32_t ticks, uint16_t mix_rate, uint8_t tempo) {
    length->rows += 1;
    length->ticks += ticks;
    length->samples += (uint64_t)ticks * tick_samples(mix_rate, tempo);
}

void walk_default(const Song *song, uint16_t mix_rate, SongLength *length, bool *visited) {
    const uint8_t song_length = (uint8_t)song->song_length;
    uint8_t order_position = 0, row = PATTERN_ROWS, speed = 6, tempo = 125;
    const PatternCell *cells = 0;
    while (length->rows < SONG_LENGTH_ROWS_MAX) {
        if (row >= PATTERN_ROWS) {
            row = 0;
            if (order_position >= song_length) order_position = 0;
            if (!start_order(length, visited, order_position)) return;
            cells = song->patterns[song->orders[order_position]];
            ++order_position;
        }
        ++row;
        for (uint16_t channel = 0; channel < song->channel_count; ++channel) {
            const PatternCell &cell = cells[channel];
            const uint8_t param = cell.effect_param;
            switch (cell.effect_command & 0x0F) {
                case 0xB:
                    order_position = param;
                    row = PATTERN_ROWS;
                    break;
                case 0xD:
                    row = PATTERN_ROWS;
                    break;
                case 0xF:
                    if (param != 0 && param < 32) speed = param;
                    if (param >= 32) tempo = param;
                    break;
                default:
                    break;
            }
        }
        cells += song->channel_count;
        count_row(length, speed, mix_rate, tempo);
    }
    length->end = SONG_END_LIMIT;
}

void walk_protracker(const Song *song, uint16_t mix_rate, SongLength *length, bool *visited) {
    ProTrackerFlow flow;
    protracker_flow_start(&flow);
    const uint8_t song_length = (uint8_t)song->song_length;
    while (length->rows < SONG_LENGTH_ROWS_MAX) {
        if (!flow.repeating) {
            if (flow.order_starting) {
                flow.order_starting = 0;
                if (!start_order(length, visited, flow.song_position)) return;
            }
            const PatternCell *cells = song->patterns[song->orders[flow.song_position]] +
                                       (uint32_t)flow.row * song->channel_count;
            for (uint16_t channel = 0; channel < song->channel_count; ++channel)
                protracker_flow_cell(&flow, (uint8_t)channel, cells + channel);
            // F00 silences the song at its own row tick: the pass ends where that tick begins.
            if (flow.stopped) {
                length->end = SONG_END_STOP;
                return;
            }
        }
        count_row(length, flow.speed, mix_rate, flow.tempo);
        protracker_flow_next_row(&flow, song_length);
    }
    length->end = SONG_END_LIMIT;
}

}  // namespace

int32_t song_length_walk(const Song *song, uint8_t mode, uint16_t mix_rate, SongLength *length) {
    if (!song || !length || mix_rate < MIX_RATE_MIN) return -1;
    if (mode != REPLAY_MODE_DEFAULT && mode != REPLAY_MODE_PROTRACKER) return -1;
    memset(length, 0, sizeof *length);
    bool visited[SONG_MAX_ORDERS];
    memset(visited, 0, sizeof visited);
    // The ticks are as long as set_tempo makes them: counted at the rate the card plays.
    const uint16_t rate = dsp_rate_played(mix_rate);
    if (mode == REPLAY_MODE_PROTRACKER)
        walk_protracker(song, rate, length, visited);
    else
        walk_default(song, rate, length, visited);
    return 0;
}
