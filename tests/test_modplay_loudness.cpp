// modplay's default volume against the search it replaces: a binary search over the music volume
// in which every step plays the pass through the card (here: `modplay -o --volume N`, counting
// bytes at 0 or 255). The default must land on exactly that search's answer, on songs built to
// make the recorded shortcut fail (voices whose rounding cancels, loudness 1 that vanishes at 255,
// tremolo, ticks sharing a 64-sample boundary, ticks longer than a block, a length limit that
// cuts the loudest part, voices left unmixed, ProTracker mode), on seeded random songs, and on
// every real song the tests use.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "authoring/mod_writer.h"
#include "tests/support/real_songs.h"
#include "tests/support/song_fixture.h"
#include "tests/support/test_files.h"

namespace {

const std::string MODPLAY = std::string(MODPLAYER_BINARY_DIR) + "/modplay";

// Runs modplay with the arguments; result: its exit status, with standard output in *out and
// standard error in *err.
int run_modplay(const std::string &arguments, std::string *out = nullptr, std::string *err = nullptr) {
    const std::string out_path = temp_file_path(".out"), err_path = temp_file_path(".err");
    const std::string command = "env SDL_AUDIODRIVER=dummy MODPLAYER_LOUDNESS_REPORT=1 " + MODPLAY + " " +
                                arguments + " </dev/null >" + out_path + " 2>" + err_path;
    const int raw = system(command.c_str());
    if (out) *out = read_text(out_path);
    if (err) *err = read_text(err_path);
    remove(out_path.c_str());
    remove(err_path.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Whether one pass rendered at the volume plays a byte at full scale.
bool clips_at(const std::string &song, const std::string &settings, int volume) {
    const std::string wav = temp_file_path(".wav");
    EXPECT_EQ(run_modplay("-o " + wav + " --volume " + std::to_string(volume) + " " + settings + " " + song), 0);
    const std::vector<uint8_t> bytes = read_bytes(wav);
    remove(wav.c_str());
    EXPECT_GT(bytes.size(), 44u);
    for (size_t i = 44; i < bytes.size(); ++i)
        if (bytes[i] == 0 || bytes[i] == 255) return true;
    return false;
}

// The search as it was: the same steps, each one a pass played through the card.
int reference_volume(const std::string &song, const std::string &settings) {
    if (!clips_at(song, settings, 255)) return 255;
    int quiet = 0, loud = 255;
    while (loud - quiet > 1) {
        const int middle = (quiet + loud) / 2;
        if (clips_at(song, settings, middle))
            loud = middle;
        else
            quiet = middle;
    }
    return quiet;
}

// The volume modplay chooses by default, as it reports it (MODPLAYER_LOUDNESS_REPORT) when it
// renders the song; and that it found it without playing the song through the card. --info
// reports the same volume.
int default_volume(const std::string &song, const std::string &settings) {
    const std::string wav = temp_file_path(".wav");
    std::string err;
    EXPECT_EQ(run_modplay("-o " + wav + " " + settings + " " + song, nullptr, &err), 0);
    remove(wav.c_str());
    const std::string said = "modplay: loudness: volume ";
    const size_t at = err.find(said);
    EXPECT_NE(at, std::string::npos) << err;
    if (at == std::string::npos) return -1;
    const int volume = atoi(err.c_str() + at + said.size());
    EXPECT_NE(err.find(said + std::to_string(volume) + "; 0 passes through the card"), std::string::npos) << err;
    std::string info;
    EXPECT_EQ(run_modplay("--info " + settings + " " + song, &info), 0);
    EXPECT_NE(info.find("volume:     " + std::to_string(volume) + " ("), std::string::npos) << info;
    return volume;
}

// A looping sample holding one value: a constant the mixer adds while the note lasts.
ModSample level_sample(int8_t value, uint8_t volume = 64) {
    ModSample sample;
    sample.data.assign(64, value);
    sample.volume = volume;
    sample.loop_length = 64;
    return sample;
}

ModSong empty_song(int channels) {
    ModSong song;
    song.channels = channels;
    song.tag = channels == 4 ? "M.K." : std::to_string(channels) + "CHN";
    song.add_pattern();
    return song;
}

// Two loud voices of opposite sign whose rounding differs with the volume, over a third that
// brings the sum near full scale: where the edge lies depends on every voice's rounding.
ModSong opposed_voices() {
    ModSong song = empty_song(4);
    song.samples[0] = level_sample(127);
    song.samples[1] = level_sample(-128);
    song.samples[2] = level_sample(101);
    song.cell(0, 0, 0) = mod_note(37, 1);
    song.cell(0, 0, 1) = mod_note(37, 2, 0xC, 10);
    song.cell(0, 0, 2) = mod_note(37, 3, 0xC, 61);
    song.cell(0, 0, 3) = mod_note(37, 1, 0xC, 53);
    for (int row = 8; row < 64; row += 8) song.cell(0, row, 1) = mod_effect(0xC, 10 + row / 2);
    return song;
}

// Eight constant voices at volumes 1 .. 64: loudness 1 plays as 0 at 255 and at every volume,
// and the sum walks through the edge in small steps as the volumes change each row.
ModSong eight_levels() {
    ModSong song = empty_song(8);
    song.samples[0] = level_sample(127);
    song.samples[1] = level_sample(-128);
    for (int c = 0; c < 8; ++c) song.cell(0, 0, c) = mod_note(25 + c, c < 6 ? 1 : 2, 0xC, c == 0 ? 1 : 9 * c);
    for (int row = 4; row < 64; row += 4)
        for (int c = 0; c < 8; ++c) song.cell(0, row, c) = mod_effect(0xC, (row * 7 + c * 11) % 65);
    return song;
}

// Tremolo changes the loudness written to the voice, never the channel's stored volume; volume
// slides and a sample offset into a short loop follow it.
ModSong tremolo_and_slides() {
    ModSong song = empty_song(6);
    song.samples[0] = square_sample(120);
    song.samples[1] = mod_sample(512, 64, 256, 16, 3);
    song.samples[2] = level_sample(90);
    song.cell(0, 0, 0) = mod_note(37, 1, 0x7, 0x8F);
    song.cell(0, 0, 1) = mod_note(49, 2, 0x9, 0x01);
    song.cell(0, 0, 2) = mod_note(13, 3, 0xA, 0x20);
    song.cell(0, 0, 3) = mod_note(61, 1, 0x7, 0x4C);
    song.cell(0, 0, 4) = mod_note(30, 2, 0xA, 0x02);
    song.cell(0, 0, 5) = mod_note(44, 3);
    for (int row = 1; row < 64; ++row) {
        song.cell(0, row, 0) = mod_effect(0x7, 0);
        song.cell(0, row, 2) = mod_effect(0xA, row < 32 ? 0x10 : 0x01);
        song.cell(0, row, 3) = mod_effect(0x7, 0);
    }
    return song;
}

// The loudest moment late in the song: a length limit that stops before it must not count it.
ModSong loud_at_the_end() {
    ModSong song = empty_song(4);
    song.samples[0] = level_sample(127);
    song.samples[1] = level_sample(10);
    song.cell(0, 0, 0) = mod_note(37, 1);
    song.cell(0, 0, 1) = mod_note(37, 1);
    song.cell(0, 0, 2) = mod_note(37, 2);
    for (int c = 0; c < 4; ++c) song.cell(0, 60, c) = mod_note(37, 1);
    return song;
}

// Eight voices at full volume for one tick (speed 1), then all set to volume 0: the tick after
// the loud one starts at sample 448, not at its exact time 444, and its silent voices must not be
// paired with the loud samples before it. Louder than full scale from volume 68 on.
ModSong one_loud_tick() {
    ModSong song = empty_song(8);
    song.samples[0] = level_sample(127);
    for (int c = 0; c < 8; ++c) {
        song.cell(0, 0, c) = mod_note(37, 1, c == 0 ? 0xF : 0, c == 0 ? 1 : 0);
        song.cell(0, 1, c) = mod_effect(0xC, 0);
    }
    return song;
}

// A -t 3 limit at 22222 Hz ends the stream at sample 3 * 22222 - 1024 = 65642, inside the tick
// that starts at 65280 and runs to 65728. Three voices start a sample at row 24 (sample 63936,
// C-3: 0.753 bytes a sample) that is silent up to byte 1270, then quiet up to byte 1290, which
// they reach only after the limit: the few quiet samples before it make the loudest sums heard.
ModSong louder_after_the_limit() {
    ModSong song = empty_song(8);
    song.samples[0] = level_sample(127);
    ModSample late;
    late.data.assign(1270, 0);
    late.data.resize(1290, 20);
    late.data.resize(1400, 127);
    late.volume = 64;
    song.samples[1] = late;
    for (int c = 0; c < 3; ++c) song.cell(0, 0, c) = mod_note(37, 1);
    for (int c = 3; c < 6; ++c) song.cell(0, 24, c) = mod_note(49, 2);
    return song;
}

// Eight constant voices whose sum at volume 127 (the search's first step) is exactly 254, the
// first sum at full scale, and exactly the most the bounds allow: each voice sits on the sample
// byte where its value at 127 lies furthest above 127/256 of its value at 255. Found by a search
// over voice volumes and bytes; only mixing the interval again shows that it clips.
ModSong sums_on_the_bound() {
    ModSong song = empty_song(8);
    static const int volumes[8] = {21, 53, 57, 7, 37, 59, 21, 15};
    static const int8_t levels[8] = {123, 126, 126, 114, 126, 126, 122, 121};
    for (int c = 0; c < 8; ++c) {
        song.samples[(size_t)c] = level_sample(levels[c]);
        song.cell(0, 0, c) = mod_note(37, c + 1, 0xC, volumes[c]);
    }
    return song;
}

// Only the low side reaches full scale.
ModSong negative_only() {
    ModSong song = empty_song(4);
    song.samples[0] = level_sample(-128);
    song.samples[1] = level_sample(-77);
    for (int c = 0; c < 4; ++c) song.cell(0, 0, c) = mod_note(37, c < 2 ? 1 : 2);
    song.cell(0, 32, 3) = mod_effect(0xC, 20);
    return song;
}

// Tempo 255 and speed 1 (many ticks per block; at 3892 Hz, ticks of 38 samples share 64-sample
// boundaries), or tempo 32 (at 35000 Hz a tick lasts 2734 samples, longer than a block).
ModSong tempo_song(int tempo) {
    ModSong song = opposed_voices();
    song.cell(0, 0, 3) = mod_note(37, 1, 0xF, tempo);
    song.cell(0, 1, 3) = mod_effect(0xF, 1);
    for (int row = 2; row < 64; row += 3) song.cell(0, row, 2) = mod_note(37 + row % 12, 3, 0xC, row);
    return song;
}

// A song of random notes, samples, volumes and effects, the same for the same seed. With levels,
// each sample holds one value and every row sets new volumes: the sums then often sit exactly on
// the bounds the search reasons with.
ModSong random_song(unsigned seed, bool levels = false) {
    unsigned state = seed * 2654435761u + 1;
    auto next = [&state](unsigned range) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % range;
    };
    const int channels = (int)(4 + 2 * next(3));
    ModSong song = empty_song(channels);
    for (int s = 0; s < 4; ++s) {
        ModSample sample;
        const uint32_t length = 64 + 2 * next(400);
        const int8_t level = (int8_t)(next(256) - 128);
        for (uint32_t i = 0; i < length; ++i) sample.data.push_back(levels ? level : (int8_t)(next(256) - 128));
        sample.volume = (uint8_t)next(65);
        if (next(2)) {
            sample.loop_start = 2 * next(length / 4);
            sample.loop_length = length - sample.loop_start;
        }
        song.samples[(size_t)s] = sample;
    }
    static const int commands[] = {0x0, 0x1, 0x2, 0x3, 0x4, 0x6, 0x7, 0xA, 0xC, 0x9};
    for (int row = 0; row < 64; ++row)
        for (int c = 0; c < channels; ++c) {
            if (levels) {
                song.cell(0, row, c) = row % 16 ? mod_effect(0xC, (int)next(65))
                                                : mod_note(1 + (int)next(60), 1 + (int)next(4), 0xC, (int)next(65));
                continue;
            }
            if (next(3)) continue;
            const int command = commands[next(10)];
            song.cell(0, row, c) = mod_note(1 + (int)next(60), 1 + (int)next(4), command, (int)next(256));
        }
    song.cell(0, 0, 0) = mod_note(30, 1, 0xF, (int)(1 + next(5)));
    return song;
}

struct LoudnessCase {
    const char *name;
    ModSong (*make)();
    const char *settings;
};

// ProTracker mode stops at F00 (row 40), louder rows after it never heard.
ModSong stops_with_f00() {
    ModSong song = opposed_voices();
    song.cell(0, 40, 0) = mod_effect(0xF, 0);
    for (int c = 0; c < 4; ++c) song.cell(0, 48, c) = mod_note(37, 1, 0xC, 64);
    return song;
}

ModSong tempo_fast() { return tempo_song(255); }
ModSong tempo_slow() { return tempo_song(32); }

const LoudnessCase CASES[] = {
    {"opposed voices", opposed_voices, ""},
    {"opposed voices, the card polled", opposed_voices, "--polling"},
    {"eight levels, loudness 1 among them", eight_levels, ""},
    {"eight levels, four voices mixed", eight_levels, "--voices 4"},
    {"tremolo, slides and a short loop", tremolo_and_slides, ""},
    {"tremolo, slides and a short loop, ProTracker mode", tremolo_and_slides, "-p"},
    {"the loudest part after the limit", loud_at_the_end, "-t 3"},
    {"the loudest part within the pass", loud_at_the_end, ""},
    {"sums exactly on the bound", sums_on_the_bound, ""},
    {"only the low side clips", negative_only, ""},
    {"one loud tick, then silence", one_loud_tick, ""},
    {"louder after the limit, within the tick it falls in", louder_after_the_limit, "-t 3"},
    {"F00 ends the pass in ProTracker mode", stops_with_f00, "-p"},
    {"F00 ignored in the default mode", stops_with_f00, ""},
    {"ticks sharing a boundary", tempo_fast, "-r 3892"},
    {"ticks longer than a block", tempo_slow, "-r 35000"},
};

TEST(ModplayLoudness, TheDefaultVolumeIsTheOneEveryStepPlayedWouldFind) {
    for (const LoudnessCase &c : CASES) {
        SCOPED_TRACE(c.name);
        const std::string song = write_song_file(c.make());
        EXPECT_EQ(default_volume(song, c.settings), reference_volume(song, c.settings));
        remove(song.c_str());
    }
}

TEST(ModplayLoudness, RandomSongsGetTheSameVolumeAsEveryStepPlayed) {
    for (bool levels : {false, true})
        for (unsigned seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE((levels ? "levels, seed " : "seed ") + std::to_string(seed));
            const std::string song = write_song_file(random_song(seed, levels));
            EXPECT_EQ(default_volume(song, ""), reference_volume(song, ""));
            remove(song.c_str());
        }
}

TEST(ModplayLoudness, TheDefaultRenderPlaysAtTheVolumeFound) {
    const std::string song = write_song_file(opposed_voices());
    const int volume = default_volume(song, "");
    ASSERT_GT(volume, 0);
    ASSERT_LT(volume, 255);
    const std::string chosen = temp_file_path(".wav"), fixed = temp_file_path(".wav");
    ASSERT_EQ(run_modplay("-o " + chosen + " " + song), 0);
    ASSERT_EQ(run_modplay("-o " + fixed + " --volume " + std::to_string(volume) + " " + song), 0);
    EXPECT_EQ(read_bytes(chosen), read_bytes(fixed));
    for (const std::string &path : {song, chosen, fixed}) remove(path.c_str());
}

TEST(ModplayLoudness, EveryRealSongGetsTheSameVolumeAsEveryStepPlayed) {
    const std::vector<std::string> songs = real_song_files();
    if (songs.empty()) GTEST_SKIP() << "no MOD files from the game data packages installed";
    for (const std::string &song : songs) {
        SCOPED_TRACE(song);
        EXPECT_EQ(default_volume(song, ""), reference_volume(song, ""));
    }
}

}  // namespace
