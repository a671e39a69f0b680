#include "player/song.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "player/loader_alloc.h"
#include "player/failure.h"
#include "player/loader_input.h"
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


// Files of formats this loader does not play, known by their first bytes: refused as a format
// not played rather than as no MOD at all.
struct Signature {
    uint8_t at;
    uint8_t length;
    char text[18];
};

static const Signature OtherFormats[] = {
    {0, 17, "Extended Module: "},  // FastTracker 2 (.xm)
    {44, 4, "SCRM"},               // Scream Tracker 3 (.s3m)
    {0, 4, "IMPM"},                // Impulse Tracker (.it)
    {0, 3, "MTM"},                 // MultiTracker (.mtm)
    {0, 3, "MMD"},                 // OctaMED (.med)
    {0, 8, "OKTASONG"},            // Oktalyzer (.okt)
};

static bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// True for a file of another tracker's format; `got` bytes of the header were read.
static bool other_format(const uint8_t *header, uint32_t got) {
    for (size_t f = 0; f < sizeof OtherFormats / sizeof OtherFormats[0]; ++f) {
        const Signature &sig = OtherFormats[f];
        if ((uint32_t)sig.at + sig.length <= got && memcmp(header + sig.at, sig.text, sig.length) == 0)
            return true;
    }
    return false;
}

// True for a MOD tag the player knows of and does not play: more channels than eight ("FLT8",
// "10CH", "16CN"), or a tag that only the extended formats take when the load is of the standard.
static bool tag_not_played(const uint8_t *tag, uint32_t formats) {
    if (memcmp(tag, "FLT8", 4) == 0) return true;
    if (is_digit(tag[0]) && is_digit(tag[1]) && tag[2] == 'C' && (tag[3] == 'H' || tag[3] == 'N')) return true;
    return !(formats & SONG_FORMATS_EXTENDED) && song_tag_channels(tag, SONG_FORMATS_EXTENDED) != 0;
}

// The bytes of the first pattern that the header read took in already (a 15-sample file's header
// is shorter than the 1084 bytes read), handed out before the input is read further.
struct PendingBytes {
    const uint8_t *bytes;
    uint32_t count;
};

// Reads up to count bytes. Result: the bytes read, fewer where the input ends; -1 on an error.
static int64_t read_some(LoaderInput *input, PendingBytes *pending, uint8_t *buffer, uint32_t count) {
    const uint32_t from_pending = pending->count < count ? pending->count : count;
    for (uint32_t i = 0; i < from_pending; ++i) buffer[i] = pending->bytes[i];
    pending->bytes += from_pending;
    pending->count -= from_pending;
    if (from_pending == count) return count;
    const int64_t got = loader_input_read(input, buffer + from_pending, count - from_pending);
    return got < 0 ? -1 : got + from_pending;
}

static PlayerFailure shortfall(int64_t got) { return got < 0 ? PLAYER_FAILURE_READ : PLAYER_FAILURE_TRUNCATED; }

static Song *fail(Song *song, PlayerFailure failure) {
    song_free(song);
    player_set_failure(failure);
    return 0;
}

Song *song_load(const char *file_name) { return song_load_file(file_name, SONG_FORMATS_STANDARD, 0); }

Song *song_load_memory(const void *data, size_t size) {
    if (!data && size) return fail(0, PLAYER_FAILURE_BAD_ARGUMENT);
    LoaderInput input;
    loader_input_memory(&input, data, size);
    return song_load_extended(&input, SONG_FORMATS_STANDARD, 0);
}

Song *song_load_file(const char *file_name, uint32_t formats, const SongLoadExtras *extras) {
    if (!file_name) return fail(0, PLAYER_FAILURE_BAD_ARGUMENT);
    LoaderInput input;
    if (!loader_input_open(&input, file_name)) return fail(0, input.failure);
    Song *song = song_load_extended(&input, formats, extras);
    loader_input_close(&input);
    return song;
}

Song *song_load_extended(LoaderInput *input, uint32_t formats, const SongLoadExtras *extras) {
    uint8_t header[HEADER_BYTES];
    const int64_t header_got = loader_input_read(input, header, HEADER_BYTES);
    if (header_got < 0) return fail(0, PLAYER_FAILURE_READ);
    if (other_format(header, (uint32_t)header_got)) return fail(0, PLAYER_FAILURE_UNSUPPORTED);
    if (header_got < HEADER_BYTES) return fail(0, PLAYER_FAILURE_NOT_A_MOD);
    const HeaderLayout *layout = &StandardLayout;
    PendingBytes pending = {header + HEADER_BYTES, 0};
    uint16_t channel_count = song_tag_channels(header + SONG_TAG_AT, formats);
    if (channel_count == 0) {
        if (!(formats & SONG_FORMATS_EXTENDED) || !extras || !extras->soundtracker_header(header))
            return fail(0, tag_not_played(header + SONG_TAG_AT, formats) ? PLAYER_FAILURE_UNSUPPORTED
                                                                         : PLAYER_FAILURE_NOT_A_MOD);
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
        if (pattern >= SONG_MAX_PATTERNS) return fail(0, PLAYER_FAILURE_TRUNCATED);
        if (pattern > highest_pattern) highest_pattern = pattern;
    }

    Song *song = (Song *)loader_allocate(sizeof(Song), 1);
    if (!song) return fail(0, PLAYER_FAILURE_OUT_OF_MEMORY);
    song->channel_count = channel_count;
    song->song_length = header[layout->song_length_at];
    // The sequencer plays orders 0 .. song_length - 1 out of 128.
    if (song->song_length > SONG_MAX_ORDERS) song->song_length = SONG_MAX_ORDERS;
    for (int i = 0; i < SONG_MAX_ORDERS; ++i) song->orders[i] = header[layout->orders_at + i];

    const uint32_t cell_count = (uint32_t)channel_count * PATTERN_ROWS;
    const uint32_t pattern_bytes = cell_count * sizeof(PatternCell);
    for (uint32_t p = 0; p <= highest_pattern; ++p) {
        song->patterns[p] = (PatternCell *)loader_allocate(pattern_bytes, 0);
        if (!song->patterns[p]) return fail(song, PLAYER_FAILURE_OUT_OF_MEMORY);
        const int64_t got = read_some(input, &pending, (uint8_t *)song->patterns[p], pattern_bytes);
        if (got != pattern_bytes) return fail(song, shortfall(got));
        convert_pattern((uint8_t *)song->patterns[p], cell_count);
    }

    int last_sample = 0;
    for (int n = 1; n <= layout->sample_count; ++n)
        if (read_be16(header + SAMPLE_HEADERS_AT + SAMPLE_HEADER_BYTES * (uint32_t)(n - 1) + SAMPLE_LENGTH_AT))
            last_sample = n;
    for (int n = 1; n <= layout->sample_count; ++n) {
        const uint8_t *sample = header + SAMPLE_HEADERS_AT + SAMPLE_HEADER_BYTES * (uint32_t)(n - 1);
        const uint32_t length = read_be16(sample + SAMPLE_LENGTH_AT) * 2;
        if (length == 0) continue;
        uint8_t *block = (uint8_t *)loader_allocate(length, 0);
        song->sample_start[n] = (int8_t *)block;
        if (!block) return fail(song, PLAYER_FAILURE_OUT_OF_MEMORY);
        const int64_t got = read_some(input, &pending, block, length);
        if (got != length) {
            // Songs kept for decades often lack the end of their last sample; the extended load
            // plays the bytes missing there as silence and says so.
            if (got < 0 || n != last_sample || !extras) return fail(song, shortfall(got));
            memset(block + got, 0, length - (uint32_t)got);
            extras->info->cut_sample = (uint8_t)n;
            extras->info->missing_bytes = length - (uint32_t)got;
        }
        set_sample_loop(song, n, length, read_be16(sample + SAMPLE_LOOP_START_AT) * 2,
                        read_be16(sample + SAMPLE_LOOP_LENGTH_AT) * 2);
        const uint8_t volume = sample[SAMPLE_VOLUME_AT];
        song->sample_volume[n] = volume > SAMPLE_VOLUME_MAX ? SAMPLE_VOLUME_MAX : volume;
    }

    if (extras) extras->describe(extras->info, header, layout->sample_count, song);
    player_set_failure(PLAYER_FAILURE_NONE);
    return song;
}

void song_free(Song *song) {
    if (!song) return;
    for (int p = 0; p < SONG_MAX_PATTERNS; ++p) loader_release(song->patterns[p]);
    for (int n = 1; n < SONG_SAMPLE_SLOTS; ++n) loader_release(song->sample_start[n]);
    loader_release(song);
}
