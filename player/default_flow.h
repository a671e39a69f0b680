// How the default mode moves through a song: the row tick's move to the next order, position jump
// (0xB), pattern break (0xD) and set speed or tempo (0xF), over a PlayerState. The sequencer and
// its effects run these on player_state, and the song-length walk on a PlayerState of its own, so
// a song's length is what the player plays.
#pragma once
#include <stdint.h>

#include "player/sequencer.h"
#include "player/song_place.h"

// Whether the next tick is a row tick: it takes tick_counter from its last tick of the row (1), or
// from 0 at the start, to 0 or below.
inline bool default_flow_row_tick_next(const PlayerState *ps) { return (int8_t)(ps->tick_counter - 1) <= 0; }

// At a row tick: starts the next order when the pattern is over (row 64), noting it in *order,
// and returns the row's cells, moving row_pointer past them.
inline const PatternCell *default_flow_read_row(PlayerState *ps, uint8_t *order) {
    if (ps->row >= PATTERN_ROWS) {
        ps->row = 0;
        if (ps->order_position >= ps->song_length) ps->order_position = 0;
        *order = ps->order_position;
        ps->row_pointer = ps->song->patterns[ps->song->orders[ps->order_position]];
        ++ps->order_position;
    }
    ++ps->row;
    const PatternCell *cells = ps->row_pointer;
    ps->row_pointer += ps->channel_count;
    return cells;
}

// 0xB position jump: the next row tick starts order P (order 0 when P is past the song's end).
inline void default_flow_position_jump(PlayerState *ps, uint8_t order) {
    ps->order_position = order;
    ps->row = PATTERN_ROWS;
}

// 0xD pattern break: the parameter is ignored; the next order starts at its row 0.
inline void default_flow_pattern_break(PlayerState *ps) { ps->row = PATTERN_ROWS; }

// 0xF: P = 0 does nothing; 1 .. 31 set the speed, and the ticks left so that the current row
// already lasts P ticks in all, its row tick included; 32 .. 255 set the tempo. Result: the new
// tempo for set_tempo, else 0.
inline uint8_t default_flow_speed_or_tempo(PlayerState *ps, uint8_t param) {
    if (param == 0) return 0;
    if (param < 32) {
        ps->speed = param;
        ps->tick_counter = (int8_t)param;
        return 0;
    }
    ps->tempo = param;
    return param;
}

// What one cell does to the flow (the walk's row tick; the sequencer reaches the same three
// through RowTickEffects).
inline void default_flow_cell(PlayerState *ps, const PatternCell *cell) {
    switch (cell->effect_command & 0x0F) {
        case 0xB: default_flow_position_jump(ps, cell->effect_param); break;
        case 0xD: default_flow_pattern_break(ps); break;
        case 0xF: default_flow_speed_or_tempo(ps, cell->effect_param); break;
        default: break;
    }
}

// The mode's part of SongPlace: what the next tick does, with order_read the order of the row
// read last. The default mode has no pattern loops and never stops.
inline void default_flow_place(const PlayerState *ps, uint8_t order_read, SongPlace *place) {
    const bool order_over = ps->row >= PATTERN_ROWS;
    place->next_tick_reads_row = default_flow_row_tick_next(ps);
    place->next_tick_starts_order = place->next_tick_reads_row && order_over;
    place->next_order = order_over ? (ps->order_position >= ps->song_length ? 0 : ps->order_position) : order_read;
    place->next_row = order_over ? 0 : ps->row;
    place->ticks_left = ps->tick_counter > 1 ? (uint8_t)(ps->tick_counter - 1) : 0;
    place->speed = ps->speed;
    place->tempo = ps->tempo;
}
