// The song-length walk: the flow of the sequencer, row by row, with nothing played. Each mode's
// flow is the code the sequencer itself runs on (default_flow.h, protracker_flow.cpp), and the end
// of the pass is the pass watch's (song_place.h), as the live player watches it.
#include "player/song_length.h"

#include <string.h>

#include "mixer/render.h"
#include "player/default_flow.h"
#include "output/dsp_rate.h"
#include "player/protracker.h"
#include "player/replay_mode.h"
#include "player/song_place.h"

namespace {

constexpr uint16_t MIX_RATE_MIN = 55;

struct Walk {
    const Song *song;
    uint16_t mix_rate;
    SongLength *length;
    PassWatch pass;
    bool started[SONG_MAX_ORDERS];
};

// The first start of each order is kept, with its moment in the pass.
void note_order_start(Walk *walk, uint8_t order) {
    SongLength *length = walk->length;
    if (walk->started[order]) return;
    walk->started[order] = true;
    length->order_start[length->order_count] = length->samples;
    length->orders[length->order_count++] = order;
}

void count_row(Walk *walk, uint32_t ticks, uint8_t tempo) {
    SongLength *length = walk->length;
    length->rows += 1;
    length->ticks += ticks;
    length->samples += (uint64_t)ticks * tick_samples(walk->mix_rate, tempo);
}

// What the pass watch says of the row tick to come. Result: true when the pass goes on.
bool row_goes_on(Walk *walk, const SongPlace &place) {
    const uint8_t note = pass_watch_note(&walk->pass, &place);
    if (note == PASS_REPEATS) {
        walk->length->end = SONG_END_REPEAT;
        return false;
    }
    if (place.next_tick_starts_order) note_order_start(walk, place.next_order);
    // F00 silences the song at its own row tick: the pass ends where that tick begins.
    if (note == PASS_STOPPED) {
        walk->length->end = SONG_END_STOP;
        return false;
    }
    return true;
}

void walk_default(Walk *walk) {
    const Song *song = walk->song;
    PlayerState ps;
    memset(&ps, 0, sizeof ps);
    ps.song = const_cast<Song *>(song);  // read only: the flow moves row_pointer, never the cells
    ps.song_length = (uint8_t)song->song_length;
    ps.channel_count = song->channel_count;
    ps.speed = 6;
    ps.tempo = 125;
    ps.row = PATTERN_ROWS;
    uint8_t order_read = 0;
    while (walk->length->rows < SONG_LENGTH_ROWS_MAX) {
        SongPlace place;
        memset(&place, 0, sizeof place);
        default_flow_place(&ps, order_read, &place);
        if (!row_goes_on(walk, place)) return;
        ps.tick_counter = (int8_t)ps.speed;
        const PatternCell *cells = default_flow_read_row(&ps, &order_read);
        for (uint16_t channel = 0; channel < song->channel_count; ++channel)
            default_flow_cell(&ps, cells + channel);
        // The row lasts the ticks its row tick left (a new speed there included).
        count_row(walk, (uint8_t)ps.tick_counter, ps.tempo);
        // The row's last tick leaves one tick to go: the next is a row tick.
        ps.tick_counter = 1;
    }
    walk->length->end = SONG_END_LIMIT;
}

void walk_protracker(Walk *walk) {
    const Song *song = walk->song;
    ProTrackerFlow flow;
    protracker_flow_start(&flow);
    const uint8_t song_length = (uint8_t)song->song_length;
    while (walk->length->rows < SONG_LENGTH_ROWS_MAX) {
        if (!flow.repeating) {
            SongPlace place;
            memset(&place, 0, sizeof place);
            protracker_flow_place(&flow, song, &place);
            if (!row_goes_on(walk, place)) return;
            flow.order_starting = 0;
            const PatternCell *cells = song->patterns[song->orders[flow.song_position]] +
                                       (uint32_t)flow.row * song->channel_count;
            for (uint16_t channel = 0; channel < song->channel_count; ++channel)
                protracker_flow_cell(&flow, (uint8_t)channel, cells + channel);
        }
        count_row(walk, flow.speed, flow.tempo);
        protracker_flow_next_row(&flow, song_length);
    }
    walk->length->end = SONG_END_LIMIT;
}

}  // namespace

int32_t song_length_walk(const Song *song, uint8_t mode, uint16_t mix_rate, SongLength *length) {
    if (!song || !length || mix_rate < MIX_RATE_MIN) return -1;
    if (mode != REPLAY_MODE_DEFAULT && mode != REPLAY_MODE_PROTRACKER) return -1;
    memset(length, 0, sizeof *length);
    Walk walk;
    memset(&walk, 0, sizeof walk);
    walk.song = song;
    // The ticks are as long as set_tempo makes them: counted at the rate the card plays.
    walk.mix_rate = dsp_rate_played(mix_rate);
    walk.length = length;
    if (mode == REPLAY_MODE_PROTRACKER)
        walk_protracker(&walk);
    else
        walk_default(&walk);
    return 0;
}
