// modplay's command line.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct ModplayOptions {
    std::vector<std::string> song_paths;  // played in turn; MODPLAY_STDIN_SONG: standard input
    std::string output_path;     // empty: play live; MODPLAY_STDOUT_WAV: standard output
    uint32_t seconds = 0;        // an upper limit on each song's length; 0: none
    uint16_t mix_rate = 22222;
    uint8_t voices = 8;
    bool volume_given = false;   // otherwise the loudest volume at which the song does not clip
    uint8_t music_volume = 255;
    uint32_t passes = 1;         // passes through each song; 0: on and on (--loop alone)
    bool protracker = false;     // play in ProTracker mode
    bool info = false;           // print what the songs hold, play nothing
    bool stats = false;          // live: report the audio device's underruns at the end
    bool polling = false;        // render from player_poll in modplay's own loop, not the timer
};

// The song named "-" is read from standard input (a pipe or a redirected file), and -o - writes
// the WAV to standard output.
constexpr const char *MODPLAY_STDIN_SONG = "-";
constexpr const char *MODPLAY_STDOUT_WAV = "-";

constexpr uint32_t MODPLAY_SECONDS_MAX = 30 * 60;
constexpr uint32_t MODPLAY_PASSES_MAX = 1000;
// The DSP's time constant needs 3892 Hz; above about 35900 Hz the timer no longer catches every
// half of the DMA buffer.
constexpr uint32_t MODPLAY_RATE_MIN = 3892;
constexpr uint32_t MODPLAY_RATE_MAX = 35000;

extern const char MODPLAY_USAGE[];

// Result: true with the options filled in; false with a one-line reason in *error
// (or with *help set for --help).
bool modplay_parse_options(int argc, char **argv, ModplayOptions *options, std::string *error,
                           bool *help);
