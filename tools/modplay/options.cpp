/*
 * Turns the command line into a filled-in ModplayOptions, or a one-line reason why it cannot. One
 * loop walks the arguments from left to right, and options that take a number pass their text
 * through a shared range check before it is narrowed into its field. Options and the song may come
 * in any order, and a repeated option keeps its last value.
 */
#include "tools/modplay/options.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

// The ranges and defaults here are plain text, not built from the MODPLAY_ constants the parser
// checks against, so a changed limit must be edited in both places.
const char MODPLAY_USAGE[] =
    "usage: modplay [options] SONG.mod\n"
    "  Plays a 4, 6 or 8 channel MOD song through the modelled Sound Blaster (where BLASTER puts\n"
    "  it, A220 I7 D1 by default). SONG.mod - reads the song from standard input.\n"
    "  -o OUT.wav       render to an 8-bit mono WAV file instead of playing live\n"
    "  -t SECONDS       length to play or render (default: one pass of the song; at most 1800)\n"
    "  -r RATE          mixing rate in Hz, 3892 to 35000 (default 22222)\n"
    "  --voices N       voices mixed, 1 to 8 (default 8)\n"
    "  --volume N       music volume, 0 to 255 (default 255)\n"
    "  --loop           live: play the song again and again until stopped\n"
    "  --polling        render from player_poll in modplay's own loop instead of the timer interrupt\n"
    "  --stats          live: print \"underruns: N\" (audio requests that came too early) at the end\n"
    "  -h, --help       this text\n"
    "  Live keys: space pause, q or Esc quit, left/right previous/next order, + and - volume.\n";

namespace {

// Accepts decimal digits from low to high, both included; *value is written only on success.
bool parse_number(const char *name, const char *text, uint32_t low, uint32_t high, uint32_t *value,
                  std::string *error) {
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const unsigned long long parsed = strtoull(text, &end, 10);
    // A leading sign is refused by hand because strtoull would take "-1" and wrap it to a huge
    // value. *end catches trailing text, as in "80x".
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

// Fields whose options are absent keep the caller's values, and a failure leaves those already
// parsed changed. Check *help first: true may come back with no song set.
bool modplay_parse_options(int argc, char **argv, ModplayOptions *options, std::string *error,
                           bool *help) {
    *help = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // Each option whose branch reads argv[++i] must be listed here, or as the last argument it
        // would read the null argv[argc].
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
            // The value is taken whatever it looks like: "-o --loop" names a file "--loop".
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
        } else if (!strcmp(arg, "--loop")) {
            options->loop = true;
        } else if (!strcmp(arg, "--polling")) {
            options->polling = true;
        } else if (!strcmp(arg, "--stats")) {
            options->stats = true;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            *error = std::string("unknown option '") + arg + "'";
            return false;
        } else if (!options->song_path.empty()) {
            *error = "only one song at a time, got '" + options->song_path + "' and '" + arg + "'";
            return false;
        } else {
            // A lone "-" also lands here, as the unknown-option test needs a character after the
            // dash.
            options->song_path = arg;
        }
    }
    if (options->song_path.empty()) {
        *error = "no song given";
        return false;
    }
    return true;
}
