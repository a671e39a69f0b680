// song_load_with_info: the loader's additions for the formats beyond song_load's and for what
// the SongInfo keeps.
#include "player/song_info.h"

#include <string.h>

#include "player/failure.h"
#include "player/song_loader.h"

namespace {

bool printable_or_zero(const uint8_t *bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (bytes[i] != 0 && (bytes[i] < 32 || bytes[i] > 126)) return false;
    return true;
}

// A file without a known tag is taken as a 15-sample Soundtracker song only when its header reads
// as one: text where the names are, volumes of 0 .. 64 with a zero high byte (Soundtracker has no
// finetune), and between 1 and 128 orders. Anything else is refused as an unknown format.
bool looks_like_soundtracker(const uint8_t *header) {
    if (!printable_or_zero(header, TITLE_BYTES)) return false;
    for (int n = 0; n < SOUNDTRACKER_SAMPLE_COUNT; ++n) {
        const uint8_t *sample = header + SAMPLE_HEADERS_AT + SAMPLE_HEADER_BYTES * (uint32_t)n;
        if (!printable_or_zero(sample, SAMPLE_NAME_BYTES)) return false;
        if (sample[SAMPLE_FINETUNE_AT] != 0 || sample[SAMPLE_VOLUME_AT] > SAMPLE_VOLUME_MAX) return false;
    }
    const uint8_t length = header[SOUNDTRACKER_SONG_LENGTH_AT];
    return length >= 1 && length <= SONG_MAX_ORDERS;
}

// Header text as printable characters up to the first zero: names come from any file.
void copy_name(char *out, const uint8_t *bytes, uint32_t count) {
    uint32_t i = 0;
    for (; i < count && bytes[i] != 0; ++i) out[i] = (bytes[i] < 32 || bytes[i] > 126) ? '.' : (char)bytes[i];
    out[i] = '\0';
}

void describe(SongInfo *info, const uint8_t *header, int sample_count, const Song *song) {
    copy_name(info->title, header, TITLE_BYTES);
    const bool soundtracker = sample_count == SOUNDTRACKER_SAMPLE_COUNT;
    if (!soundtracker) copy_name(info->tag, header + SONG_TAG_AT, 4);
    info->sample_count = (uint8_t)sample_count;
    info->restart_position = header[(soundtracker ? SOUNDTRACKER_SONG_LENGTH_AT : 950) + 1];
    for (int n = 1; n <= sample_count; ++n) {
        const uint8_t *sample = header + SAMPLE_HEADERS_AT + SAMPLE_HEADER_BYTES * (uint32_t)(n - 1);
        copy_name(info->sample_name[n], sample, SAMPLE_NAME_BYTES);
        const int8_t *start = song->sample_start[n];
        if (!start) continue;
        info->sample_length[n] = read_be16(sample + SAMPLE_LENGTH_AT) * 2;
        // The loop as the loader kept it (cut at the data's end, or none).
        if (song->sample_loop[n] != song->sample_end[n]) {
            info->sample_loop_start[n] = (uint32_t)(song->sample_loop[n] - start);
            info->sample_loop_length[n] = (uint32_t)(song->sample_end[n] - song->sample_loop[n]);
        }
        // The low nibble is a signed eighth of a semitone; the high nibble is not used.
        const int finetune = sample[SAMPLE_FINETUNE_AT] & 0x0F;
        info->sample_finetune[n] = (int8_t)(finetune < 8 ? finetune : finetune - 16);
    }
}

}  // namespace

namespace {

// Loads from the input, or from the named file when input is null.
Song *load_with_info(LoaderInput *input, const char *file_name, uint32_t formats, SongInfo *info) {
    SongInfo scratch;
    SongInfo *out = info ? info : &scratch;
    memset(out, 0, sizeof *out);
    const SongLoadExtras extras = {looks_like_soundtracker, describe, out};
    Song *song = input ? song_load_extended(input, formats, &extras) : song_load_file(file_name, formats, &extras);
    if (!song) memset(out, 0, sizeof *out);
    return song;
}

}  // namespace

Song *song_load_with_info(const char *file_name, uint32_t formats, SongInfo *info) {
    return load_with_info(0, file_name, formats, info);
}

Song *song_load_with_info_memory(const void *data, size_t size, uint32_t formats, SongInfo *info) {
    if (!data && size) {
        if (info) memset(info, 0, sizeof *info);
        player_set_failure(PLAYER_FAILURE_BAD_ARGUMENT);
        return 0;
    }
    LoaderInput input;
    loader_input_memory(&input, data, size);
    return load_with_info(&input, 0, formats, info);
}
