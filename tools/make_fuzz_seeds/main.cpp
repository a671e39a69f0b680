// make_fuzz_seeds OUTDIR: writes the fuzzers' starting corpus, small valid files that reach the
// loaders' and the sequencer's paths, into OUTDIR/song (MOD files), OUTDIR/sound (WAV files) and
// OUTDIR/voice (songs followed by voice-control calls, the input of fuzz_voice_control).
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "authoring/mod_writer.h"

namespace {

std::vector<std::pair<std::string, ModSong>> seed_songs() {
    std::vector<std::pair<std::string, ModSong>> songs;
    {
        ModSong mod = mod_one_pattern_song(4, "M.K.");
        mod.samples[0] = mod_sample(32, 48, 8, 16);
        mod.cell(0, 0, 0) = mod_note(37, 1);
        mod.cell(0, 1, 1) = mod_note(25, 1, 0x0, 0x37);   // arpeggio
        mod.cell(0, 2, 2) = mod_note(49, 1, 0x3, 0x08);   // tone portamento
        mod.cell(0, 3, 3) = mod_note(13, 1, 0x4, 0x46);   // vibrato
        mod.cell(0, 4, 0) = mod_effect(0xA, 0x0F);        // volume slide
        mod.cell(0, 5, 1) = mod_effect(0xF, 0x03);        // speed
        mod.cell(0, 6, 2) = mod_note(84, 1, 0x1, 0x20);   // portamento up
        mod.cell(0, 7, 3) = mod_note(1, 1, 0x2, 0x20);    // portamento down
        mod.cell(0, 8, 0) = mod_note(40, 1, 0x9, 0x01);   // sample offset
        mod.cell(0, 9, 1) = mod_note(40, 1, 0x7, 0x38);   // tremolo
        mod.cell(0, 10, 2) = mod_effect(0xC, 0x20);       // volume
        mod.cell(0, 11, 3) = mod_effect(0xD, 0x00);       // pattern break
        songs.emplace_back("effects.mod", mod);
    }
    {
        ModSong mod = mod_one_pattern_song(6, "6CHN");
        mod.add_pattern();
        mod.song_length = 3;
        mod.orders[0] = 1;
        mod.orders[2] = 1;
        mod.samples[1] = mod_sample(64, 64, 0, 64, 2);
        mod.cell(1, 0, 5) = mod_note(30, 2, 0xB, 0x02);   // position jump
        mod.cell(0, 63, 4) = mod_note(60, 2);
        songs.emplace_back("six_channels.mod", mod);
    }
    {
        ModSong mod = mod_one_pattern_song(8, "8CHN");
        mod.samples[30] = mod_sample(20, 64, 0, 0, 3);
        for (int c = 0; c < 8; ++c) mod.cell(0, c, c) = mod_note(20 + 8 * c, 31, 0xE, 0x90 + c);
        songs.emplace_back("eight_channels.mod", mod);
    }
    {
        ModSong mod = mod_one_pattern_song(4, "FLT4");
        mod.samples[0] = ModSample{};
        mod.cell(0, 0, 0) = mod_note(37, 1);
        songs.emplace_back("empty_samples.mod", mod);
    }
    return songs;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> seed_sounds() {
    return {
        {"silence.wav", wav_file_bytes(22222, std::vector<uint8_t>(16, 128))},
        {"ramp.wav", wav_file_bytes(8000, {0, 32, 64, 96, 128, 160, 192, 224, 255})},
        {"empty.wav", wav_file_bytes(44100, {})},
    };
}

// Calls as fuzz_voice_control reads them after a song's bytes: 4 bytes each, what (0 play, 1 play
// nothing, 2 stop, 3 period, 4 volume, 5 music volume, 6 sound volume, 7 ticks), the voice (0 .. 11
// stands for -2 .. 9) and a 16-bit value, low byte first. Every call on every voice, with values
// within and past the ends of their ranges, and two ticks after each voice's calls.
std::vector<uint8_t> seed_calls() {
    const uint16_t values[] = {64, 65, 3425, 0x8000, 0xFFFF};
    const uint8_t two_ticks[] = {7, 0, 2, 0};
    std::vector<uint8_t> calls;
    for (uint8_t what = 0; what < 7; ++what)
        for (uint8_t voice = 0; voice < 12; ++voice) {
            for (uint16_t value : values) {
                const uint8_t call[] = {what, voice, (uint8_t)value, (uint8_t)(value >> 8)};
                calls.insert(calls.end(), call, call + 4);
            }
            calls.insert(calls.end(), two_ticks, two_ticks + 4);
        }
    return calls;
}

bool make_folder(const std::string &path) {
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
    fprintf(stderr, "make_fuzz_seeds: cannot create %s: %s\n", path.c_str(), strerror(errno));
    return false;
}

bool write(const std::string &path, const std::vector<uint8_t> &bytes) {
    if (write_file(path, bytes)) return true;
    fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_fuzz_seeds OUTDIR\n");
        return 2;
    }
    const std::string folder = argv[1];
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        fprintf(stderr, "make_fuzz_seeds: %s is not a folder\n", folder.c_str());
        return 1;
    }
    if (!make_folder(folder + "/song") || !make_folder(folder + "/sound") ||
        !make_folder(folder + "/voice"))
        return 1;
    const std::vector<uint8_t> calls = seed_calls();
    for (const auto &[name, mod] : seed_songs()) {
        std::vector<uint8_t> bytes = mod_file_bytes(mod);
        if (!write(folder + "/song/" + name, bytes)) return 1;
        bytes.insert(bytes.end(), calls.begin(), calls.end());
        if (!write(folder + "/voice/" + name, bytes)) return 1;
    }
    for (const auto &[name, bytes] : seed_sounds())
        if (!write(folder + "/sound/" + name, bytes)) return 1;
    return 0;
}
