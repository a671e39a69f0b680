/*
 * Describes a loaded song as text: its size, its length in both modes, the effects it uses and its
 * samples. One scan of the patterns named by the order list yields a set of flags, and both effect
 * lists are built from those flags through a small bounded string builder. The printing function
 * calls the two list functions in turn with the same buffer, so each list has to be written out
 * before the next is made. The song is only read.
 */
#include "tools/modplay/core/song_report.h"

#include <string.h>

#include "tools/modplay/core/status.h"

namespace {

// Indexed by the command number. The bare "E" holds its place so that F stays at 15; the effects
// list prints the extended names instead of it.
const char *const CommandNames[16] = {
    "0 arpeggio",     "1 portamento up", "2 portamento down", "3 tone portamento",
    "4 vibrato",      "5 tone portamento + volume slide",     "6 vibrato + volume slide",
    "7 tremolo",      "8 (unused)",      "9 sample offset",   "A volume slide",
    "B position jump", "C set volume",   "D pattern break",   "E",
    "F speed/tempo",
};

const char *const ExtendedNames[16] = {
    "E0 filter",         "E1 fine portamento up", "E2 fine portamento down", "E3 glissando",
    "E4 vibrato waveform", "E5 set finetune",     "E6 pattern loop",         "E7 tremolo waveform",
    "E8 (unused)",       "E9 retrigger",          "EA fine volume up",       "EB fine volume down",
    "EC note cut",       "ED note delay",         "EE pattern delay",        "EF invert loop",
};

// Which commands the patterns of the played orders use: 16 commands, then 16 0xE commands,
// then two more marks: D with a row, and F00.
struct Usage {
    bool command[16];
    bool extended[16];
    bool break_row;
    bool f00;
};

// Marks the patterns the order list names first, then scans each marked one once, however often it
// is played. Stored patterns that no order names do not count.
Usage song_usage(const Song *song) {
    Usage usage;
    memset(&usage, 0, sizeof usage);
    bool pattern_seen[SONG_MAX_PATTERNS] = {};
    for (int order = 0; order < song->song_length; ++order) pattern_seen[song->orders[order]] = true;
    for (int p = 0; p < SONG_MAX_PATTERNS; ++p) {
        if (!pattern_seen[p] || !song->patterns[p]) continue;
        const PatternCell *cell = song->patterns[p];
        for (int c = 0; c < song->channel_count * PATTERN_ROWS; ++c, ++cell) {
            const uint8_t command = cell->effect_command & 0x0F, param = cell->effect_param;
            // Command 0 with parameter 0 is a cell without an effect; counted, it would list
            // arpeggio for nearly every song.
            if (command == 0 && param == 0) continue;
            usage.command[command] = true;
            // The high half of the parameter picks the extended command: 0x93 marks entry 9, "E9
            // retrigger".
            if (command == 0xE) usage.extended[param >> 4] = true;
            if (command == 0xD && param != 0) usage.break_row = true;
            if (command == 0xF && param == 0) usage.f00 = true;
        }
    }
    return usage;
}

// A list joined by ", ", kept ended by a zero within its room.
struct List {
    char *text;
    // The room in bytes with the ending zero included, and the length the whole list would have,
    // which may exceed that room.
    size_t size, length;
    void add(const char *item) {
        if (length) put(", ");
        put(item);
    }
    void put(const char *piece) {
        // Length goes on counting when the room is full, so callers learn the uncut length. With
        // size 8, "E0 filter" gives length 9, stores "E0 filt" and puts the zero at index 7.
        for (; *piece; ++piece, ++length)
            if (length + 1 < size) text[length] = *piece;
        if (size) text[length < size ? length : size - 1] = 0;
    }
};

// "m:ss" of a pass, and what kind of end it has.
void length_text(const SongLength *length, uint32_t rate, char *text, size_t size) {
    char time[24];
    modplay_clock_text(length->samples, rate, time, sizeof time);
    if (length->end == SONG_END_LIMIT)  // the walk gave up there: not the song's length
        snprintf(text, size, "no end found (the walk stops after %u rows, at %s; it loops without end)",
                 (unsigned)SONG_LENGTH_ROWS_MAX, time);
    else
        snprintf(text, size, "%s%s", time, length->end == SONG_END_STOP ? " (ends with F00)" : "");
}

}  // namespace

size_t modplay_effects_used(const Song *song, char *text, size_t size) {
    const Usage usage = song_usage(song);
    List list = {text, size, 0};
    if (size) text[0] = 0;
    for (int c = 0; c < 16; ++c) {
        if (!usage.command[c]) continue;
        if (c != 0xE) {
            list.add(CommandNames[c]);
            continue;
        }
        // An E command always set at least one of these flags, so the list cannot stay empty on
        // this path.
        for (int e = 0; e < 16; ++e)
            if (usage.extended[e]) list.add(ExtendedNames[e]);
    }
    if (!list.length) list.put("none");
    return list.length;
}

size_t modplay_protracker_only(const Song *song, const SongInfo *info, char *text, size_t size) {
    const Usage usage = song_usage(song);
    List list = {text, size, 0};
    // Nothing may be added below, and put alone writes the ending zero, so the text has to start
    // out as an empty string.
    if (size) text[0] = 0;
    // E0 and E8 have nothing to do in mono, in either mode.
    for (int e = 0; e < 16; ++e)
        if (usage.extended[e] && e != 0x0 && e != 0x8) list.add(ExtendedNames[e]);
    if (usage.break_row) list.add("D pattern break to a row");
    if (usage.f00) list.add("F00 end of song");
    bool finetune = false;
    // A finetune counts only when its slot also has sample data in the song; a value left in an
    // empty slot is ignored.
    for (int n = 1; n < SONG_SAMPLE_SLOTS; ++n) finetune |= song->sample_start[n] && info->sample_finetune[n] != 0;
    if (finetune) list.add("sample finetune");
    return list.length;
}

void modplay_print_song_info(FILE *out, const char *path, const Song *song, const SongInfo *info,
                             const SongLength *default_length, const SongLength *protracker_length,
                             uint32_t rate, uint8_t volume, const char *share_text) {
    // Counts from pattern 0 up to the first null entry, so the stored patterns are taken to lie
    // without gaps.
    int patterns = 0;
    while (patterns < SONG_MAX_PATTERNS && song->patterns[patterns]) ++patterns;
    char lengths[2][160];
    length_text(default_length, rate, lengths[0], sizeof lengths[0]);
    length_text(protracker_length, rate, lengths[1], sizeof lengths[1]);
    fprintf(out, "%s\n", path);
    fprintf(out, "  title:      \"%s\"\n", info->title);
    fprintf(out, "  format:     %s, %u channels, %u samples\n", info->sample_count == 15 ? "15-sample Soundtracker" : info->tag,
            (unsigned)song->channel_count, (unsigned)info->sample_count);
    fprintf(out, "  orders:     %u (patterns stored: %d)\n", (unsigned)song->song_length, patterns);
    fprintf(out, "  duration:   %s default mode, %s ProTracker mode\n", lengths[0], lengths[1]);
    fprintf(out, "  volume:     %u (the loudest that does not clip%s%s)\n", (unsigned)volume, share_text ? "; " : "",
            share_text ? share_text : "");
    // Each list on its own: the DOS runtime formats at most a line's worth per call.
    char list[1024];
    modplay_effects_used(song, list, sizeof list);
    fputs("  effects:    ", out);
    fputs(list, out);
    fputs("\n", out);
    // A zero length means that nothing in the song depends on the mode, and the heading is left
    // out too.
    if (modplay_protracker_only(song, info, list, sizeof list)) {
        fputs("  ProTracker mode only: ", out);
        fputs(list, out);
        fputs("\n", out);
    }
    fprintf(out, "  samples:     #  name                    length  loop start  loop length  volume  finetune\n");
    for (int n = 1; n <= info->sample_count; ++n) {
        // A slot without sample data still gets its line when it has a name; only slots lacking
        // both are skipped.
        if (!info->sample_length[n] && !info->sample_name[n][0]) continue;
        // The finetune with its sign always shown, as %+d would (DOS's formatting has no +).
        const int finetune = info->sample_finetune[n];
        char tune[8];
        // The sign is printed apart from the magnitude: -3 becomes "-3", 0 becomes "+0".
        snprintf(tune, sizeof tune, "%c%d", finetune < 0 ? '-' : '+', finetune < 0 ? -finetune : finetune);
        fprintf(out, "              %2d  %-22s  %6u  %10u  %11u  %6u  %8s\n", n, info->sample_name[n],
                (unsigned)info->sample_length[n], (unsigned)info->sample_loop_start[n],
                (unsigned)info->sample_loop_length[n], (unsigned)song->sample_volume[n], tune);
    }
}
