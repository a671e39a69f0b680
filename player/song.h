// The in-memory MOD song and its loader.
#pragma once
#include <stddef.h>
#include <stdint.h>

// One converted pattern cell. The last two bytes read together (little-endian) are the effect word.
struct PatternCell {
    uint8_t note;            // 0 = none, 1 .. 84 = index into NotePeriodTable
    uint8_t instrument;      // 0 = no sample change, 1 .. 31
    uint8_t effect_param;
    uint8_t effect_command;  // 0 .. 15
};

inline uint16_t pattern_cell_effect_word(const PatternCell *cell) {
    return (uint16_t)(cell->effect_param | (cell->effect_command << 8));
}

constexpr int SONG_MAX_ORDERS = 128;
constexpr int SONG_MAX_PATTERNS = 128;
constexpr int SONG_SAMPLE_SLOTS = 32;  // entry 0 never used
constexpr int PATTERN_ROWS = 64;

struct Song {
    uint16_t channel_count;                     // 4, 6 or 8
    uint16_t song_length;                       // orders played, at most 128
    uint8_t orders[SONG_MAX_ORDERS];            // pattern numbers, each below 128
    PatternCell *patterns[SONG_MAX_PATTERNS];   // channel_count * 64 cells each; null above the last
    int8_t *sample_start[SONG_SAMPLE_SLOTS];    // null for entry 0 and for empty samples
    int8_t *sample_end[SONG_SAMPLE_SLOTS];      // end of the loop, or of the data without a loop
    int8_t *sample_loop[SONG_SAMPLE_SLOTS];     // where playing goes on after sample_end
    uint8_t sample_volume[SONG_SAMPLE_SLOTS];   // 0 .. 64
};

// The format tag: 4 bytes at this offset of a 31-sample MOD file.
constexpr uint32_t SONG_TAG_AT = 1080;

// The channel count a format tag stands for ("M.K.", "FLT4": 4, "6CHN": 6, "8CHN": 8), or 0 for a
// tag the loader does not take.
uint16_t song_tag_channel_count(const uint8_t *tag);

// Loads a 31-sample MOD file ("M.K.", "FLT4", "6CHN", "8CHN"). Result: a new Song owned by the
// caller, or null on any failure, with no file left open and no block left allocated; either way
// player_last_failure (player/failure.h) then says why, or PLAYER_FAILURE_NONE.
Song *song_load(const char *file_name);

// The same from the size bytes at data (a song packed in the program's own data): the same
// checks, the same Song and the same reasons as the file form. The Song copies what it keeps, so
// the bytes may go once it returns. Null data with a size gives PLAYER_FAILURE_BAD_ARGUMENT.
Song *song_load_memory(const void *data, size_t size);

// Releases the song and every pattern and sample block; null does nothing.
void song_free(Song *song);
