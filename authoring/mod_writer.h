// Writing MOD songs and WAV sounds: the demo's assets, test fixtures and fuzz seeds are all made
// with these, so every file the player reads in tests was built from readable code.
#pragma once
#include <stdint.h>

#include <array>
#include <string>
#include <vector>

// One cell as the file stores it: a raw period, not a note index.
struct ModCell {
    uint16_t period = 0;  // 12 bits
    uint8_t sample = 0;   // 0 .. 255 (the file can hold more than 31)
    uint8_t command = 0;  // 0 .. 15
    uint8_t param = 0;
};

// A cell playing note 1 .. 84 of NotePeriodTable (0: no note).
ModCell mod_note(int note, int sample = 0, int command = 0, int param = 0);
// A cell with only an effect.
ModCell mod_effect(int command, int param);

struct ModSample {
    std::string name;
    std::vector<int8_t> data;   // length must be even (the file counts 16-bit words)
    uint8_t volume = 64;
    uint8_t finetune = 0;
    uint32_t loop_start = 0;    // bytes, even
    uint32_t loop_length = 0;   // bytes, even; 0 or 2 means no loop
};

struct ModPattern {
    std::vector<ModCell> cells;  // 64 rows x channels, row by row, channel 0 first
};

struct ModSong {
    std::string title;
    std::string tag = "M.K.";
    int channels = 4;
    uint8_t song_length = 1;
    uint8_t restart = 0x7F;
    std::array<uint8_t, 128> orders{};
    std::vector<ModPattern> patterns;
    std::array<ModSample, 31> samples{};  // samples[0] is sample number 1

    // A pattern of empty cells, appended; result: its number.
    int add_pattern();
    ModCell &cell(int pattern, int row, int channel);
};

// A sample whose bytes differ from each other and from zero, negative ones included:
// byte i is seed * 37 + i * 13 + 1 (mod 256). loop_length 0 leaves it without a loop.
ModSample mod_sample(uint32_t length, uint8_t volume = 64, uint32_t loop_start = 0,
                     uint32_t loop_length = 0, int seed = 1);

// A song of one empty pattern whose sample 1 is mod_sample(8): the smallest file a loader takes.
ModSong mod_one_pattern_song(int channels = 4, const char *tag = "M.K.");

// The file image: 1084-byte header, the patterns the order table names (1 + highest entry, empty
// ones filled in if the song has fewer), then the sample data.
std::vector<uint8_t> mod_file_bytes(const ModSong &song);

// A canonical 44-byte-header PCM WAV: mono, 8-bit unsigned samples, and the pad byte after odd data.
std::vector<uint8_t> wav_file_bytes(uint32_t sample_rate, const std::vector<uint8_t> &samples);

// Writes bytes to a file. Result: true when every byte was written and the file closed.
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes);
