#include "player/song.h"

#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include "player/loader_alloc.h"
#include "player/loader_file.h"
#include "player/pitch_tables.h"

// The MOD header: title, 31 sample headers, song length, restart, order table, format tag.
static const uint32_t HEADER_BYTES = 1084;
static const uint32_t SAMPLE_HEADERS_AT = 20;
static const uint32_t SAMPLE_HEADER_BYTES = 30;
static const uint32_t SONG_LENGTH_AT = 950;
static const uint32_t ORDERS_AT = 952;
static const uint32_t TAG_AT = SONG_TAG_AT;
static const int SAMPLE_COUNT = 31;

// Offsets within one 30-byte sample header; the word counts are big-endian 16-bit.
static const uint32_t SAMPLE_LENGTH_AT = 22;
static const uint32_t SAMPLE_VOLUME_AT = 25;
static const uint32_t SAMPLE_LOOP_START_AT = 26;
static const uint32_t SAMPLE_LOOP_LENGTH_AT = 28;

// The mixer's volume range: a larger header volume would index past the volume table.
static const uint8_t SAMPLE_VOLUME_MAX = 64;

// A loop of one word (or none) is the trackers' way of writing "no loop".
static const uint32_t LOOP_BYTES_MIN = 3;

struct FormatTag {
    char text[4];
    uint16_t channel_count;
};

static const FormatTag FormatTags[] = {
    {{'M', '.', 'K', '.'}, 4},  // ProTracker and most four-channel trackers
    {{'F', 'L', 'T', '4'}, 4},  // StarTrekker, four channels
    {{'6', 'C', 'H', 'N'}, 6},  // FastTracker, six channels
    {{'8', 'C', 'H', 'N'}, 8},  // FastTracker, eight channels
};

uint16_t song_tag_channel_count(const uint8_t *tag) {
    for (size_t t = 0; t < sizeof FormatTags / sizeof FormatTags[0]; ++t) {
        const char *text = FormatTags[t].text;
        if (tag[0] == (uint8_t)text[0] && tag[1] == (uint8_t)text[1] && tag[2] == (uint8_t)text[2] &&
            tag[3] == (uint8_t)text[3])
            return FormatTags[t].channel_count;
    }
    return 0;
}

static uint32_t read_be16(const uint8_t *bytes) { return (uint32_t)bytes[0] << 8 | bytes[1]; }

// The first note whose period the given one reaches; periods between two notes round up in pitch.
static uint8_t note_of_period(uint16_t period) {
    for (int note = 1; note < NOTE_COUNT; ++note)
        if (period >= NotePeriodTable[note]) return (uint8_t)note;
    return 0;
}

// File cell b0 b1 b2 b3 (sample high nibble + period high nibble, period low byte, sample low
// nibble + command, parameter) becomes note, instrument, parameter, command in the same 4 bytes.
static void convert_pattern(uint8_t *cells, uint32_t cell_count) {
    for (uint32_t c = 0; c < cell_count; ++c, cells += 4) {
        const uint16_t period = (uint16_t)((cells[0] & 0x0F) << 8 | cells[1]);
        uint8_t instrument = (uint8_t)((cells[0] & 0xF0) | cells[2] >> 4);
        const uint8_t command = cells[2] & 0x0F;
        const uint8_t param = cells[3];
        // The sample tables hold 1 .. 31; a larger number is treated as no sample change.
        if (instrument >= SONG_SAMPLE_SLOTS) instrument = 0;
        cells[0] = note_of_period(period);
        cells[1] = instrument;
        cells[2] = param;
        cells[3] = command;
    }
}

// Sets the loop pointers of a loaded sample. Loops that run past the data (common in files whose
// tracker wrote the loop start in bytes rather than words) are cut at the data's end.
static void set_sample_loop(Song *song, int n, uint32_t length, uint32_t loop_start,
                            uint32_t loop_length) {
    int8_t *block = song->sample_start[n];
    song->sample_loop[n] = song->sample_end[n] = block + length;
    if (loop_length < LOOP_BYTES_MIN || loop_start >= length) return;
    uint32_t loop_end = loop_start + loop_length;
    if (loop_end > length) loop_end = length;
    if (loop_end - loop_start < LOOP_BYTES_MIN) return;
    song->sample_loop[n] = block + loop_start;
    song->sample_end[n] = block + loop_end;
}

static Song *fail(Song *song, int file) {
    song_free(song);
    close(file);
    return 0;
}

Song *song_load(const char *file_name) {
    const int file = loader_open(file_name);
    if (file < 0) return 0;

    uint8_t header[HEADER_BYTES];
    if (!loader_read_exact(file, header, HEADER_BYTES)) return fail(0, file);
    const uint16_t channel_count = song_tag_channel_count(header + TAG_AT);
    if (channel_count == 0) return fail(0, file);

    // Every order-table entry counts towards the patterns read, played or not, and the Song
    // holds patterns 0 .. 127 only: a larger entry makes the whole file unusable.
    uint32_t highest_pattern = 0;
    for (int i = 0; i < SONG_MAX_ORDERS; ++i) {
        const uint8_t pattern = header[ORDERS_AT + i];
        if (pattern >= SONG_MAX_PATTERNS) return fail(0, file);
        if (pattern > highest_pattern) highest_pattern = pattern;
    }

    Song *song = (Song *)loader_allocate(sizeof(Song), 1);
    if (!song) return fail(0, file);
    song->channel_count = channel_count;
    song->song_length = header[SONG_LENGTH_AT];
    // The sequencer plays orders 0 .. song_length - 1 out of 128.
    if (song->song_length > SONG_MAX_ORDERS) song->song_length = SONG_MAX_ORDERS;
    for (int i = 0; i < SONG_MAX_ORDERS; ++i) song->orders[i] = header[ORDERS_AT + i];

    const uint32_t cell_count = (uint32_t)channel_count * PATTERN_ROWS;
    const uint32_t pattern_bytes = cell_count * sizeof(PatternCell);
    for (uint32_t p = 0; p <= highest_pattern; ++p) {
        song->patterns[p] = (PatternCell *)loader_allocate(pattern_bytes, 0);
        if (!song->patterns[p] || !loader_read_exact(file, song->patterns[p], pattern_bytes))
            return fail(song, file);
        convert_pattern((uint8_t *)song->patterns[p], cell_count);
    }

    for (int n = 1; n <= SAMPLE_COUNT; ++n) {
        const uint8_t *sample = header + SAMPLE_HEADERS_AT + SAMPLE_HEADER_BYTES * (uint32_t)(n - 1);
        const uint32_t length = read_be16(sample + SAMPLE_LENGTH_AT) * 2;
        if (length == 0) continue;
        song->sample_start[n] = (int8_t *)loader_allocate(length, 0);
        if (!song->sample_start[n] || !loader_read_exact(file, song->sample_start[n], length))
            return fail(song, file);
        set_sample_loop(song, n, length, read_be16(sample + SAMPLE_LOOP_START_AT) * 2,
                        read_be16(sample + SAMPLE_LOOP_LENGTH_AT) * 2);
        const uint8_t volume = sample[SAMPLE_VOLUME_AT];
        song->sample_volume[n] = volume > SAMPLE_VOLUME_MAX ? SAMPLE_VOLUME_MAX : volume;
    }

    close(file);
    return song;
}

void song_free(Song *song) {
    if (!song) return;
    for (int p = 0; p < SONG_MAX_PATTERNS; ++p) loader_release(song->patterns[p]);
    for (int n = 1; n < SONG_SAMPLE_SLOTS; ++n) loader_release(song->sample_start[n]);
    loader_release(song);
}
