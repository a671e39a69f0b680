#include "tools/modplay/options.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

const char MODPLAY_USAGE[] =
    "usage: modplay [options] SONG.mod [SONG.mod ...]\n"
    "  Plays MOD songs (1 to 8 channels, 31 or 15 samples) one after the other on\n"
    "  the modelled Sound Blaster (where BLASTER puts it, A220 I7 D1 by default).\n"
    "  A song named - is read from standard input.\n"
    "  -p, --protracker  play as ProTracker 2.3 does: 0xE commands, break rows,\n"
    "                    finetune, F00\n"
    "  --info            print each song's title, samples, length and effects\n"
    "  -o OUT.wav        render to an 8-bit mono WAV file (-o -: standard output)\n"
    "  -t SECONDS        play or render at most this long (1 to 1800)\n"
    "  -r RATE           mixing rate in Hz, 3892 to 35000 (default 22222)\n"
    "  --voices N        voices mixed, 1 to 8 (default 8)\n"
    "  --volume N        music volume, 0 to 255 (default: the loudest that does\n"
    "                    not clip)\n"
    "  --loop [N]        play N passes of each song (default 1); alone: play on\n"
    "  --polling         render from player_poll in modplay's own loop, not the\n"
    "                    timer interrupt\n"
    "  --stats           live: print \"underruns: N\" at the end (audio requests\n"
    "                    that came too early)\n"
    "  -h, --help        this text\n"
    "  Keys: space pause, q or Esc quit, n and p next and previous song, left and\n"
    "  right previous and next order, + and - volume; Ctrl-Z suspends.\n";

namespace {

bool parse_number(const char *name, const char *text, uint32_t low, uint32_t high, uint32_t *value,
                  std::string *error) {
    char *end = nullptr;
    errno = 0;
    const unsigned long long parsed = strtoull(text, &end, 10);
    if (!*text || *text == '-' || *text == '+' || *end || errno == ERANGE || parsed < low ||
        parsed > high) {
        *error = std::string(name) + " takes a whole number from " + std::to_string(low) + " to " +
                 std::to_string(high) + ", not '" + text + "'";
        return false;
    }
    *value = (uint32_t)parsed;
    return true;
}

}  // namespace

bool modplay_parse_options(int argc, char **argv, ModplayOptions *options, std::string *error,
                           bool *help) {
    *help = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const bool takes_value = !strcmp(arg, "-o") || !strcmp(arg, "-t") || !strcmp(arg, "-r") ||
                                 !strcmp(arg, "--voices") || !strcmp(arg, "--volume");
        if (takes_value && i + 1 >= argc) {
            *error = std::string(arg) + " needs a value";
            return false;
        }
        uint32_t value = 0;
        if (!strcmp(arg, "-h") || !strcmp(arg, "--help")) {
            *help = true;
            return true;
        } else if (!strcmp(arg, "-o")) {
            options->output_path = argv[++i];
            if (options->output_path.empty()) {
                *error = "-o needs a file name";
                return false;
            }
        } else if (!strcmp(arg, "-t")) {
            if (!parse_number("-t", argv[++i], 1, MODPLAY_SECONDS_MAX, &value, error)) return false;
            options->seconds = value;
        } else if (!strcmp(arg, "-r")) {
            if (!parse_number("-r", argv[++i], MODPLAY_RATE_MIN, MODPLAY_RATE_MAX, &value, error))
                return false;
            options->mix_rate = (uint16_t)value;
        } else if (!strcmp(arg, "--voices")) {
            if (!parse_number("--voices", argv[++i], 1, 8, &value, error)) return false;
            options->voices = (uint8_t)value;
        } else if (!strcmp(arg, "--volume")) {
            if (!parse_number("--volume", argv[++i], 0, 255, &value, error)) return false;
            options->music_volume = (uint8_t)value;
            options->volume_given = true;
        } else if (!strcmp(arg, "--loop")) {
            // A number right after it is the count of passes ("1.mod" is a song).
            const char *next = i + 1 < argc ? argv[i + 1] : "";
            options->passes = 0;
            if (*next && strspn(next, "0123456789") == strlen(next)) {
                if (!parse_number("--loop", argv[++i], 1, MODPLAY_PASSES_MAX, &value, error)) return false;
                options->passes = value;
            }
        } else if (!strcmp(arg, "-p") || !strcmp(arg, "--protracker")) {
            options->protracker = true;
        } else if (!strcmp(arg, "--info")) {
            options->info = true;
        } else if (!strcmp(arg, "--polling")) {
            options->polling = true;
        } else if (!strcmp(arg, "--stats")) {
            options->stats = true;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            *error = std::string("unknown option '") + arg + "'";
            return false;
        } else {
            options->song_paths.push_back(arg);
        }
    }
    if (options->song_paths.empty()) {
        *error = "no song given";
        return false;
    }
    if (!options->output_path.empty() && !options->info && options->song_paths.size() > 1) {
        *error = "only one song at a time with -o, got '" + options->song_paths[0] + "' and '" +
                 options->song_paths[1] + "'";
        return false;
    }
    return true;
}
