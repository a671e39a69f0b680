// modplay's command line.
#pragma once
#include <stdint.h>

#include <string>

struct ModplayOptions {
    std::string song_path;       // MODPLAY_STDIN_SONG: standard input
    std::string output_path;     // empty: play live
    uint32_t seconds = 0;        // 0: one pass of the song
    uint16_t mix_rate = 22222;
    uint8_t voices = 8;
    uint8_t music_volume = 255;
    bool loop = false;           // live: play on until stopped
    bool stats = false;          // live: report the audio device's underruns at the end
    bool polling = false;        // render from player_poll in modplay's own loop, not the timer
};

// The song named "-" is read from standard input (a pipe or a redirected file).
constexpr const char *MODPLAY_STDIN_SONG = "-";

constexpr uint32_t MODPLAY_SECONDS_MAX = 30 * 60;
// The DSP's time constant needs 3892 Hz; above about 35900 Hz the timer no longer catches every
// half of the DMA buffer.
constexpr uint32_t MODPLAY_RATE_MIN = 3892;
constexpr uint32_t MODPLAY_RATE_MAX = 35000;

extern const char MODPLAY_USAGE[];

// Result: true with the options filled in; false with a one-line reason in *error
// (or with *help set for --help).
bool modplay_parse_options(int argc, char **argv, ModplayOptions *options, std::string *error,
                           bool *help);
