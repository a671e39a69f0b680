// What a MOD file says beyond what the default player reads: the song's title, the 31 sample names
// and finetunes, the sample layout, and the file's format. song_load_with_info reads it together
// with the Song; the Song record and song_load stay exactly as they are.
#pragma once
#include <stdint.h>
#include "player/song.h"

constexpr int SONG_TITLE_BYTES = 21;        // 20 characters and a terminating zero
constexpr int SONG_SAMPLE_NAME_BYTES = 23;  // 22 characters and a terminating zero

// Which file layouts a load accepts.
enum SongFormats : uint32_t {
    // Exactly what song_load takes: 31 samples, "M.K.", "FLT4", "6CHN" or "8CHN".
    SONG_FORMATS_STANDARD = 0,
    // Also "M!K!" (ProTracker with more than 64 patterns), "1CHN" .. "8CHN", "OKTA" and "CD81"
    // (eight channels), and the 15-sample Soundtracker layout without a tag.
    SONG_FORMATS_EXTENDED = 1,
};

struct SongInfo {
    char title[SONG_TITLE_BYTES];  // the file's 20 bytes, up to the first zero
    char tag[5];                   // the format tag as read ("" for a 15-sample file)
    uint8_t sample_count;          // 31, or 15 for a Soundtracker file
    uint8_t restart_position;      // the header byte after the song length, as stored
    char sample_name[SONG_SAMPLE_SLOTS][SONG_SAMPLE_NAME_BYTES];  // entry 0 stays empty
    // The header's finetune nibble as a signed eighth of a semitone, -8 .. 7 (0 for entry 0).
    int8_t sample_finetune[SONG_SAMPLE_SLOTS];
    // Lengths as the loader kept them, in bytes: the data, and the loop (0, 0 for no loop).
    uint32_t sample_length[SONG_SAMPLE_SLOTS];
    uint32_t sample_loop_start[SONG_SAMPLE_SLOTS];
    uint32_t sample_loop_length[SONG_SAMPLE_SLOTS];
    // A file that ends inside its last sample: that sample's number, and the bytes of it the file
    // lacks, which play as silence. 0 and 0 for a whole file.
    uint8_t cut_sample;
    uint32_t missing_bytes;
};

// The channel count that a format tag (the four bytes at SONG_TAG_AT) gives in the given formats;
// 0 when the tag is not one of them. song_tag_channel_count is the same for the standard formats.
uint16_t song_tag_channels(const uint8_t *tag, uint32_t formats);

// Loads a MOD file of the given formats. Result: a new Song owned by the caller (null on any
// failure, as song_load), and, when info is not null and the load succeeded, *info filled in.
// With SONG_FORMATS_STANDARD the Song is exactly what song_load gives for the same file. Names
// are kept byte for byte up to the first zero, except that bytes below 32 or above 126 become
// '.', so the text is safe to print. On failure *info is left zeroed. The reason of a failure is
// song_load's (player/failure.h).
//
// Unlike song_load, a file that ends inside its last sample (the last with a length) loads: the
// missing bytes play as silence, and cut_sample and missing_bytes say so. With
// SONG_FORMATS_STANDARD, every file song_load takes gives exactly the Song song_load gives.
Song *song_load_with_info(const char *file_name, uint32_t formats, SongInfo *info);

// The same from the size bytes at data, as song_load_memory.
Song *song_load_with_info_memory(const void *data, size_t size, uint32_t formats, SongInfo *info);
