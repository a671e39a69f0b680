#include "player/song.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "player/loader_alloc.h"
#include "player/loader_file.h"
#include "player/pitch_tables.h"
#include "player/song_info.h"
#include "player/song_loader.h"

static const int SAMPLE_COUNT = 31;
static const uint32_t SAMPLE_LOOP_START_AT = 26;
static const uint32_t SAMPLE_LOOP_LENGTH_AT = 28;

// A loop of one word (or none) is the trackers' way of writing "no loop".
static const uint32_t LOOP_BYTES_MIN = 3;

struct FormatTag {
    char text[4];
    uint16_t channel_count;
    bool standard;  // accepted by song_load; the others only with SONG_FORMATS_EXTENDED
};

static const FormatTag FormatTags[] = {
    {{'M', '.', 'K', '.'}, 4, true},   // ProTracker and most four-channel trackers
    {{'F', 'L', 'T', '4'}, 4, true},   // StarTrekker, four channels
    {{'6', 'C', 'H', 'N'}, 6, true},   // FastTracker, six channels
    {{'8', 'C', 'H', 'N'}, 8, true},   // FastTracker, eight channels
    {{'M', '!', 'K', '!'}, 4, false},  // ProTracker with more than 64 patterns
    {{'4', 'C', 'H', 'N'}, 4, false},
    {{'1', 'C', 'H', 'N'}, 1, false},
    {{'2', 'C', 'H', 'N'}, 2, false},
    {{'3', 'C', 'H', 'N'}, 3, false},
    {{'5', 'C', 'H', 'N'}, 5, false},
    {{'7', 'C', 'H', 'N'}, 7, false},
    {{'O', 'K', 'T', 'A'}, 8, false},  // Oktalyzer's MOD export, eight channels
    {{'C', 'D', '8', '1'}, 8, false},  // the same, from the Atari's trackers
};

uint16_t song_tag_channel_count(const uint8_t *tag) { return song_tag_channels(tag, SONG_FORMATS_STANDARD); }

uint16_t song_tag_channels(const uint8_t *tag, uint32_t formats) {
    for (size_t t = 0; t < sizeof FormatTags / sizeof FormatTags[0]; ++t) {
        const char *text = FormatTags[t].text;
        if (!FormatTags[t].standard && !(formats & SONG_FORMATS_EXTENDED)) continue;
        if (tag[0] == (uint8_t)text[0] && tag[1] == (uint8_t)text[1] && tag[2] == (uint8_t)text[2] &&
            tag[3] == (uint8_t)text[3])
            return FormatTags[t].channel_count;
    }
    return 0;
}


// The first note whose period the given one reaches; periods between two notes round up in pitch.
// Most cells hold no note (period 0), which is answered at once; the rest are a binary search of
// the table, whose periods fall from note to note.
static uint8_t note_of_period(uint16_t period) {
    if (period < PERIOD_MIN) return 0;
    int low = 1, high = NOTE_COUNT - 1;  // the answer lies in low .. high
    while (low < high) {
        const int middle = (low + high) / 2;
        if (period >= NotePeriodTable[middle])
            high = middle;
        else
            low = middle + 1;
    }
    return (uint8_t)low;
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

// Where the parts of the header lie for one of the two layouts.
struct HeaderLayout {
    int sample_count;
    uint32_t song_length_at;
    uint32_t orders_at;
};

static const HeaderLayout StandardLayout = {SAMPLE_COUNT, 950, 952};
static const HeaderLayout SoundtrackerLayout = {SOUNDTRACKER_SAMPLE_COUNT, SOUNDTRACKER_SONG_LENGTH_AT,
                                               SOUNDTRACKER_SONG_LENGTH_AT + 2};


// The bytes of the first pattern that the header read took in already (a 15-sample file's header
// is shorter than the 1084 bytes read), handed out before the file is read further.
struct PendingBytes {
    const uint8_t *bytes;
    uint32_t count;
};

static bool read_exact(int file, PendingBytes *pending, uint8_t *buffer, uint32_t count) {
    const uint32_t from_pending = pending->count < count ? pending->count : count;
    for (uint32_t i = 0; i < from_pending; ++i) buffer[i] = pending->bytes[i];
    pending->bytes += from_pending;
    pending->count -= from_pending;
    return from_pending == count || loader_read_exact(file, buffer + from_pending, count - from_pending);
}

static Song *fail(Song *song, int file) {
    song_free(song);
    close(file);
    return 0;
}

Song *song_load(const char *file_name) { return song_load_extended(file_name, SONG_FORMATS_STANDARD, 0); }

Song *song_load_extended(const char *file_name, uint32_t formats, const SongLoadExtras *extras) {
    const int file = loader_open(file_name);
    if (file < 0) return 0;

    uint8_t header[HEADER_BYTES];
    if (!loader_read_exact(file, header, HEADER_BYTES)) return fail(0, file);
    const HeaderLayout *layout = &StandardLayout;
    PendingBytes pending = {header + HEADER_BYTES, 0};
    uint16_t channel_count = song_tag_channels(header + SONG_TAG_AT, formats);
    if (channel_count == 0) {
        if (!(formats & SONG_FORMATS_EXTENDED) || !extras || !extras->soundtracker_header(header))
            return fail(0, file);
        layout = &SoundtrackerLayout;
        channel_count = 4;
        pending.bytes = header + SOUNDTRACKER_HEADER_BYTES;
        pending.count = HEADER_BYTES - SOUNDTRACKER_HEADER_BYTES;
    }

    // Every order-table entry counts towards the patterns read, played or not, and the Song
    // holds patterns 0 .. 127 only: a larger entry makes the whole file unusable.
    uint32_t highest_pattern = 0;
    for (int i = 0; i < SONG_MAX_ORDERS; ++i) {
        const uint8_t pattern = header[layout->orders_at + i];
        if (pattern >= SONG_MAX_PATTERNS) return fail(0, file);
        if (pattern > highest_pattern) highest_pattern = pattern;
    }

    Song *song = (Song *)loader_allocate(sizeof(Song), 1);
    if (!song) return fail(0, file);
    song->channel_count = channel_count;
    song->song_length = header[layout->song_length_at];
    // The sequencer plays orders 0 .. song_length - 1 out of 128.
    if (song->song_length > SONG_MAX_ORDERS) song->song_length = SONG_MAX_ORDERS;
    for (int i = 0; i < SONG_MAX_ORDERS; ++i) song->orders[i] = header[layout->orders_at + i];

    const uint32_t cell_count = (uint32_t)channel_count * PATTERN_ROWS;
    const uint32_t pattern_bytes = cell_count * sizeof(PatternCell);
    for (uint32_t p = 0; p <= highest_pattern; ++p) {
        song->patterns[p] = (PatternCell *)loader_allocate(pattern_bytes, 0);
        if (!song->patterns[p] ||
            !read_exact(file, &pending, (uint8_t *)song->patterns[p], pattern_bytes))
            return fail(song, file);
        convert_pattern((uint8_t *)song->patterns[p], cell_count);
    }

    for (int n = 1; n <= layout->sample_count; ++n) {
        const uint8_t *sample = header + SAMPLE_HEADERS_AT + SAMPLE_HEADER_BYTES * (uint32_t)(n - 1);
        const uint32_t length = read_be16(sample + SAMPLE_LENGTH_AT) * 2;
        if (length == 0) continue;
        song->sample_start[n] = (int8_t *)loader_allocate(length, 0);
        if (!song->sample_start[n] ||
            !read_exact(file, &pending, (uint8_t *)song->sample_start[n], length))
            return fail(song, file);
        set_sample_loop(song, n, length, read_be16(sample + SAMPLE_LOOP_START_AT) * 2,
                        read_be16(sample + SAMPLE_LOOP_LENGTH_AT) * 2);
        const uint8_t volume = sample[SAMPLE_VOLUME_AT];
        song->sample_volume[n] = volume > SAMPLE_VOLUME_MAX ? SAMPLE_VOLUME_MAX : volume;
    }

    close(file);
    if (extras) extras->describe(extras->info, header, layout->sample_count, song);
    return song;
}

void song_free(Song *song) {
    if (!song) return;
    for (int p = 0; p < SONG_MAX_PATTERNS; ++p) loader_release(song->patterns[p]);
    for (int n = 1; n < SONG_SAMPLE_SLOTS; ++n) loader_release(song->sample_start[n]);
    loader_release(song);
}
