// Inside the MOD loader: the header's layout, and what song_load_with_info adds to the loading
// that song_load does. The additions come in through pointers so that a program that calls only
// song_load links none of them.
#pragma once
#include <stdint.h>
#include "player/loader_input.h"
#include "player/song.h"
#include "player/song_info.h"

// The MOD header: title, 31 sample headers, song length, restart, order table, format tag.
constexpr uint32_t HEADER_BYTES = 1084;
constexpr uint32_t TITLE_BYTES = 20;
constexpr uint32_t SAMPLE_HEADERS_AT = 20;
constexpr uint32_t SAMPLE_HEADER_BYTES = 30;
constexpr uint32_t SAMPLE_NAME_BYTES = 22;
// A 15-sample Soundtracker file has no tag: its song length, restart byte and order table follow
// the 15th sample header, and its patterns start at byte 600.
constexpr int SOUNDTRACKER_SAMPLE_COUNT = 15;
constexpr uint32_t SOUNDTRACKER_SONG_LENGTH_AT = 470;
constexpr uint32_t SOUNDTRACKER_HEADER_BYTES = 600;

// Offsets within one 30-byte sample header; the word counts are big-endian 16-bit.
constexpr uint32_t SAMPLE_LENGTH_AT = 22;
constexpr uint32_t SAMPLE_FINETUNE_AT = 24;
constexpr uint32_t SAMPLE_VOLUME_AT = 25;

// The mixer's volume range: a larger header volume would index past the volume table.
constexpr uint8_t SAMPLE_VOLUME_MAX = 64;

inline uint32_t read_be16(const uint8_t *bytes) { return (uint32_t)bytes[0] << 8 | bytes[1]; }

struct SongLoadExtras {
    // A file with no known tag: true when its header reads as a 15-sample Soundtracker song.
    bool (*soundtracker_header)(const uint8_t *header);
    // After a successful load: fills *info from the header read and the Song.
    void (*describe)(SongInfo *info, const uint8_t *header, int sample_count, const Song *song);
    // Filled by describe; the loader itself records there a last sample cut short, which it
    // plays (as silence where the bytes are missing) only when the additions are given.
    SongInfo *info;
};

// song_load's work on an input for the given formats, with the additions (null: none). Sets the
// failure reason; the input is left open.
Song *song_load_extended(LoaderInput *input, uint32_t formats, const SongLoadExtras *extras);

// The same on the named file, opened and closed here.
Song *song_load_file(const char *file_name, uint32_t formats, const SongLoadExtras *extras);
