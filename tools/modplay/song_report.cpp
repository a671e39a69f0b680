#include "tools/modplay/song_report.h"

#include <string.h>

#include "player/song_length.h"

namespace {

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
// then three more marks: D with a row, F00, and a speed or tempo.
struct Usage {
    bool command[16];
    bool extended[16];
    bool break_row;
    bool f00;
};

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
            if (command == 0 && param == 0) continue;
            usage.command[command] = true;
            if (command == 0xE) usage.extended[param >> 4] = true;
            if (command == 0xD && param != 0) usage.break_row = true;
            if (command == 0xF && param == 0) usage.f00 = true;
        }
    }
    return usage;
}

void append(std::string *list, const char *item) {
    if (!list->empty()) *list += ", ";
    *list += item;
}

}  // namespace

std::string song_effects_used(const Song *song) {
    const Usage usage = song_usage(song);
    std::string list;
    for (int c = 0; c < 16; ++c) {
        if (!usage.command[c]) continue;
        if (c != 0xE) {
            append(&list, CommandNames[c]);
            continue;
        }
        for (int e = 0; e < 16; ++e)
            if (usage.extended[e]) append(&list, ExtendedNames[e]);
    }
    return list.empty() ? "none" : list;
}

std::string song_protracker_only(const Song *song, const SongInfo *info) {
    const Usage usage = song_usage(song);
    std::string list;
    // E0 and E8 have nothing to do in mono, in either mode.
    for (int e = 0; e < 16; ++e)
        if (usage.extended[e] && e != 0x0 && e != 0x8) append(&list, ExtendedNames[e]);
    if (usage.break_row) append(&list, "D pattern break to a row");
    if (usage.f00) append(&list, "F00 end of song");
    bool finetune = false;
    for (int n = 1; n < SONG_SAMPLE_SLOTS; ++n) finetune |= song->sample_start[n] && info->sample_finetune[n] != 0;
    if (finetune) append(&list, "sample finetune");
    return list;
}

std::string song_time(uint64_t samples, uint32_t rate) {
    const uint64_t seconds = rate ? samples / rate : 0;
    char text[32];
    snprintf(text, sizeof text, "%llu:%02llu", (unsigned long long)(seconds / 60), (unsigned long long)(seconds % 60));
    return text;
}

void print_song_info(FILE *out, const std::string &path, const PlaySession &session,
                     const SongLength &default_length, const SongLength &protracker_length,
                     uint8_t volume, double full_scale_at_max) {
    const Song *song = session.song;
    const SongInfo &info = session.info;
    int patterns = 0;
    while (patterns < SONG_MAX_PATTERNS && song->patterns[patterns]) ++patterns;
    const uint32_t rate = session.dsp_rate;
    auto length_text = [rate](const SongLength &length) {
        std::string text = song_time(length.samples, rate);
        if (length.end == SONG_END_STOP) text += " (ends with F00)";
        // The walk gave up there: the time is where it stopped, not the song's length.
        if (length.end == SONG_END_LIMIT)
            text = "no end found (the walk stops after " + std::to_string(SONG_LENGTH_ROWS_MAX) + " rows, at " + text +
                   "; it loops without end)";
        return text;
    };
    fprintf(out, "%s\n", path.c_str());
    fprintf(out, "  title:      \"%s\"\n", info.title);
    fprintf(out, "  format:     %s, %u channels, %u samples\n", info.sample_count == 15 ? "15-sample Soundtracker" : info.tag,
            (unsigned)song->channel_count, (unsigned)info.sample_count);
    fprintf(out, "  orders:     %u (patterns stored: %d)\n", (unsigned)song->song_length, patterns);
    fprintf(out, "  duration:   %s default mode, %s ProTracker mode\n", length_text(default_length).c_str(),
            length_text(protracker_length).c_str());
    fprintf(out, "  volume:     %u (the loudest that does not clip; %.2f %% of samples at full scale at 255)\n",
            (unsigned)volume, full_scale_at_max * 100);
    fprintf(out, "  effects:    %s\n", song_effects_used(song).c_str());
    const std::string only = song_protracker_only(song, &info);
    if (!only.empty()) fprintf(out, "  ProTracker mode only: %s\n", only.c_str());
    fprintf(out, "  samples:     #  name                    length  loop start  loop length  volume  finetune\n");
    for (int n = 1; n <= info.sample_count; ++n) {
        if (!info.sample_length[n] && !info.sample_name[n][0]) continue;
        fprintf(out, "              %2d  %-22s  %6u  %10u  %11u  %6u  %+8d\n", n, info.sample_name[n],
                (unsigned)info.sample_length[n], (unsigned)info.sample_loop_start[n],
                (unsigned)info.sample_loop_length[n], (unsigned)song->sample_volume[n],
                (int)info.sample_finetune[n]);
    }
}
