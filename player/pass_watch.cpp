// The pass watcher: the rows a pass has played, one bit per order and row.
#include <string.h>

#include "player/song_place.h"

void pass_watch_reset(PassWatch *watch) { memset(watch->rows_played, 0, sizeof watch->rows_played); }

uint8_t pass_watch_note(PassWatch *watch, const SongPlace *place) {
    if (!place->next_tick_reads_row) return PASS_GOES_ON;
    if (place->next_tick_stops) {
        pass_watch_reset(watch);
        return PASS_STOPPED;
    }
    // While loop_repeating is set, a row is neither tested nor marked, so playing it again does
    // not end the pass.
    if (place->loop_repeating) return PASS_GOES_ON;
    // Row 13 lands in byte 1, bit 5 (mask 0x20).
    uint8_t &bits = watch->rows_played[place->next_order & (SONG_MAX_ORDERS - 1)][(place->next_row >> 3) & 7];
    const uint8_t bit = (uint8_t)(1u << (place->next_row & 7));
    if (bits & bit) {
        pass_watch_reset(watch);
        // The reset cleared this byte too; the repeated row is marked again as the new pass's
        // first.
        bits = bit;
        return PASS_REPEATS;
    }
    bits = (uint8_t)(bits | bit);
    return PASS_GOES_ON;
}
