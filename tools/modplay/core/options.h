// modplay's command line, for both machines: one table of options (name, range, field, help)
// that parses into a plain record and prints the usage text. Freestanding: C headers only, so
// that MODPLAY.EXE builds it too.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Which program reads the table: an option or a line of help belongs to one machine or both.
enum ModplayMachine : uint8_t {
    MODPLAY_LINUX = 1,
    MODPLAY_DOS = 2,
};

struct ModplayOptions {
    const char **songs;        // the caller's room for song names (pointers into argv)
    uint32_t songs_room;       // how many fit there
    uint32_t song_count;       // played in turn; "-" on Linux: standard input
    const char *output_path;   // null: play live; "-": standard output
    uint32_t seconds;          // an upper limit on each song's length; 0: none
    uint32_t mix_rate;
    uint32_t voices;
    uint32_t music_volume;
    uint32_t passes;           // passes through each song; 0: on and on (--loop alone)
    bool volume_given;         // otherwise the loudest volume at which the song does not clip
    bool protracker;           // play in ProTracker mode
    bool info;                 // print what the songs hold, play nothing
    bool stats;                // live: report the audio device's underruns at the end
    bool polling;              // render from player_poll in modplay's own loop, not the timer
    // The output format (Linux's modplay; the DOS build keeps the fixed 8-bit mono). The card may
    // refuse what is asked: the caller says so, naming what it plays.
    bool stereo;               // --stereo: two channels, the song's panned as the Amiga does
    uint32_t bits;             // 8 or 16
    bool bits_given;
    uint32_t separation;       // 0 (mono) .. 100 (hard left and right); valid with separation_given
    bool separation_given;     // otherwise the library's default separation
    uint32_t interpolation;    // a ModplayInterpolation
    bool interpolation_given;
    bool best;                 // --best: the best format the card plays (16-bit stereo 44100 Hz,
                               // linear, on a Sound Blaster 16); -r, --bits and --stereo excluded
    bool rate_given;           // -r was given
};

enum ModplayInterpolation : uint8_t {
    MODPLAY_INTERPOLATE_NEAREST = 0,  // the fixed format's own: each sample held until the next
    MODPLAY_INTERPOLATE_LINEAR = 1,   // between neighbouring samples
};

// The longest a song plays or renders, which also bounds a render that never finds its end.
constexpr uint32_t MODPLAY_SECONDS_MAX = 30 * 60;
constexpr uint32_t MODPLAY_PASSES_MAX = 1000;
// The DSP's time constant needs 3892 Hz; above about 35900 Hz the timer no longer catches every
// half of the fixed format's DMA buffer. The formats' larger buffer goes up to what a card
// plays at most, 44100 Hz (Linux's modplay).
constexpr uint32_t MODPLAY_RATE_MIN = 3892;
constexpr uint32_t MODPLAY_RATE_MAX = 35000;
constexpr uint32_t MODPLAY_FORMAT_RATE_MAX = 44100;
constexpr uint32_t MODPLAY_RATE_DEFAULT = 22222;
// The widest line of the usage text, so that an 80-column screen (DOS's too) never wraps it.
constexpr size_t MODPLAY_USAGE_COLUMNS = 79;

enum ModplayParse : uint8_t {
    MODPLAY_PARSE_OK = 0,
    MODPLAY_PARSE_HELP = 1,    // -h or --help (on DOS also /? and /h): print the usage text
    MODPLAY_PARSE_FAILED = 2,  // a one-line reason in the error buffer
};

// Fills *options (the songs into options->songs, which the caller points at room for them) from
// the command line as the machine's modplay takes it; "--" ends the options. Result: OK; HELP;
// FAILED with the reason (without "modplay: ") in error[0 .. error_size - 1].
ModplayParse modplay_parse_options(uint8_t machine, int argc, char **argv, ModplayOptions *options,
                                   char *error, size_t error_size);

// The usage text for the machine, every line at most MODPLAY_USAGE_COLUMNS wide. Result: its
// length; the text is cut (and still ended by a zero) when it does not fit in `size`.
size_t modplay_usage(uint8_t machine, char *text, size_t size);
