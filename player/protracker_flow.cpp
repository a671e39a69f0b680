// How a ProTracker song moves through its orders and rows: speed and tempo, position jump,
// pattern break, pattern loop, pattern delay and F00. The sequencer and the song-length walk both
// follow a song with these, so a song's length is what the player plays.
#include "player/protracker.h"

#include <string.h>

void protracker_flow_start(ProTrackerFlow *flow) {
    memset(flow, 0, sizeof *flow);
    flow->speed = 6;
    flow->tempo = 125;
    flow->order_starting = 1;
}

// E6x: E60 marks the row; E6x (x > 0) goes back to it x times.
static void pattern_loop(ProTrackerFlow *flow, uint8_t channel, uint8_t count) {
    if (count == 0) {
        flow->loop_row[channel] = flow->row;
        return;
    }
    if (flow->loop_count[channel] == 0) {
        flow->loop_count[channel] = count;
    } else if (--flow->loop_count[channel] == 0) {
        return;
    }
    flow->break_row = flow->loop_row[channel];
    flow->loop_jump = 1;
}

uint8_t protracker_flow_cell(ProTrackerFlow *flow, uint8_t channel, const PatternCell *cell) {
    const uint8_t param = cell->effect_param;
    const uint8_t x = param >> 4, y = param & 0x0F;
    switch (cell->effect_command & 0x0F) {
        case 0xB:  // position jump: ProTracker sets SongPos = P - 1, and the move adds 1
            flow->song_position = (uint8_t)(param - 1);
            flow->break_row = 0;
            flow->jump = 1;
            break;
        case 0xD: {  // pattern break to row xy, two decimal digits; past 63 row 0
            const int row = x * 10 + y;
            flow->break_row = (uint8_t)(row > 63 ? 0 : row);
            flow->jump = 1;
            break;
        }
        case 0xE:
            if (x == 0x6) pattern_loop(flow, channel, y);
            // The highest channel's delay wins; the row lasts y + 1 rows.
            if (x == 0xE) flow->delay = (uint8_t)(y + 1);
            break;
        case 0xF:
            if (protracker_cell_stops(cell)) {
                flow->stopped = 1;
            } else if (param < 32) {
                flow->speed = param;
            } else {
                flow->tempo = param;
                return param;
            }
            break;
        default:
            break;
    }
    return 0;
}

// ProTracker's mt_dskip .. mt_NoNewPosYet. A pattern delay holds the row; a loop or a jump in the
// same row moves the position at once, and the delay's repeats then run there, after which the
// row after the target is read (the target row itself is passed over, as in ProTracker 2.3 and
// libopenmpt).
void protracker_flow_next_row(ProTrackerFlow *flow, uint8_t song_length) {
    uint8_t next_row = (uint8_t)(flow->row + 1);
    if (flow->delay) {
        flow->delay_left = flow->delay;
        flow->delay = 0;
    }
    if (flow->delay_left && --flow->delay_left) next_row = flow->row;
    if (flow->loop_jump) {
        flow->loop_jump = 0;
        next_row = flow->break_row;
        flow->break_row = 0;
    }
    if (next_row >= PATTERN_ROWS || flow->jump) {
        next_row = flow->break_row;
        flow->break_row = 0;
        flow->jump = 0;
        flow->song_position = (uint8_t)((flow->song_position + 1) & 0x7F);
        if (flow->song_position >= song_length) flow->song_position = 0;
        flow->order_starting = 1;
    }
    flow->row = next_row;
    // While the delay runs, the row ticks read no row.
    flow->repeating = flow->delay_left != 0;
}

void protracker_flow_place(const ProTrackerFlow *flow, const Song *song, SongPlace *place) {
    const bool reads_row = !flow->stopped && flow->tick == 0 && !flow->repeating;
    place->next_tick_reads_row = reads_row;
    place->next_tick_starts_order = reads_row && flow->order_starting;
    place->next_order = flow->song_position;
    place->next_row = flow->row;
    place->ticks_left = flow->tick == 0 ? 0 : (uint8_t)(flow->speed - flow->tick);
    place->speed = flow->speed;
    place->tempo = flow->tempo;
    place->stopped = flow->stopped;
    for (uint16_t channel = 0; channel < song->channel_count; ++channel)
        if (flow->loop_count[channel]) place->loop_repeating = 1;
    if (!reads_row) return;
    const PatternCell *cells = song->patterns[song->orders[flow->song_position]] + (uint32_t)flow->row * song->channel_count;
    for (uint16_t channel = 0; channel < song->channel_count; ++channel)
        if (protracker_cell_stops(cells + channel)) place->next_tick_stops = 1;
}
