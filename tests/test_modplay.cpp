// modplay as a user runs it: the command line, its refusals, and the WAV files it writes.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "authoring/mod_writer.h"
#include "tests/support/program_run.h"
#include "tests/support/real_songs.h"
#include "tests/support/song_fixture.h"
#include "tests/support/test_files.h"

namespace {

const std::string MODPLAY = std::string(MODPLAYER_BINARY_DIR) + "/modplay";

ProgramRun run_modplay(const std::string &arguments) { return run_program(MODPLAY + " " + arguments); }

// One pattern: a looping square wave struck on row 0 of channel 0, then 63 empty rows.
ModSong one_note_song() {
    ModSong song;
    song.add_pattern();
    song.samples[0] = square_sample(100);
    song.cell(0, 0, 0) = mod_note(25, 1);
    return song;
}

TEST(Modplay, RefusesBadCommandLinesAndFilesWithOneLine) {
    const std::string song = write_song_file(one_note_song());
    const std::string truncated = temp_file_path(".mod");
    std::vector<uint8_t> bytes = mod_file_bytes(one_note_song());
    bytes.resize(1084 + 100);  // ends inside the pattern data
    ASSERT_TRUE(write_file(truncated, bytes));
    const std::string foreign = temp_file_path(".wav");
    ASSERT_TRUE(write_file(foreign, wav_file_bytes(22050, std::vector<uint8_t>(4000, 128))));
    const std::string out = temp_file_path(".wav");

    const struct {
        std::string arguments;
        std::string says;
    } cases[] = {
        {"", "no song given"},
        {"--frobnicate " + song, "unknown option '--frobnicate'"},
        {"-o " + out + " -r 100 " + song, "-r takes a whole number from 3892 to 44100"},
        {"-o " + out + " -r 22k " + song, "-r takes a whole number"},
        {"-o " + out + " --voices 9 " + song, "--voices takes a whole number from 1 to 8"},
        {"-o " + out + " -t 0 " + song, "-t takes a whole number from 1 to 1800"},
        {"-o " + out + " -t -5 " + song, "-t takes a whole number"},
        {"-o " + out + " -t ' 5' " + song, "-t takes a whole number from 1 to 1800, not ' 5'"},
        {"-o " + out + " -t '5 ' " + song, "-t takes a whole number"},
        {"-o " + out + " -t 99999999999999999999 " + song, "-t takes a whole number"},
        {"-o " + out + " --info " + song, "--info writes no WAV: give -o or --info, not both"},
        {"-o " + out + " -- --frobnicate.mod", "--frobnicate.mod: No such file or directory"},
        {"-o", "-o needs a value"},
        {"-o " + out + " " + song + " " + song, "only one song at a time"},
        {"-o " + out + " /nonexistent/song.mod", "No such file or directory"},
        {"-o " + out + " " + truncated, truncated + ": truncated or damaged"},
        {"-o " + out + " " + foreign, foreign + ": not a MOD file"},
        {"-o /nonexistent/dir/out.wav " + song, "cannot create the file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        const ProgramRun result = run_modplay(c.arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err.rfind("modplay: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_FALSE(path_exists(out));
        EXPECT_FALSE(path_exists(out + ".partial"));
    }
    for (const std::string &path : {song, truncated, foreign}) remove(path.c_str());
}

TEST(Modplay, RendersOnePassAndEndsExactlyWhereTheSongComesBack) {
    const std::string song = write_song_file(one_note_song());
    const std::string out = temp_file_path(".wav");
    ASSERT_EQ(run_modplay("-o " + out + " " + song).status, 0);
    const std::vector<uint8_t> wav = read_bytes(out);
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(le32(wav, 24), 22222u);  // the DSP's rate at time constant 211
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
    const std::vector<uint8_t> samples(wav.begin() + 44, wav.end());

    // 1024 bytes of silence from the open, then 64 rows of 6 ticks of 444 samples: the repeat
    // of order 0 would start at exactly 384 * 444 = 170496 samples (a multiple of 64).
    const size_t pass_end = 1024 + 170496;
    ASSERT_GT(samples.size(), pass_end);
    EXPECT_LE(samples.size(), pass_end + 1536 + 2048);
    for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(samples[i], 128) << i;
    size_t sounding = 0;
    for (size_t i = 1024; i < pass_end; ++i) sounding += samples[i] != 128;
    EXPECT_GT(sounding, (pass_end - 1024) * 9 / 10);
    for (size_t i = pass_end; i < samples.size(); ++i) ASSERT_EQ(samples[i], 128) << i;
    remove(out.c_str());
    remove(song.c_str());
}

TEST(Modplay, RendersTheAskedLengthAtTheAskedRate) {
    const std::string song = write_song_file(one_note_song());
    const std::string out = temp_file_path(".wav");
    ASSERT_EQ(run_modplay("-o " + out + " -t 2 -r 11025 --voices 4 " + song).status, 0);
    const std::vector<uint8_t> wav = read_bytes(out);
    // 1000000 / 11025 = 90 microseconds per byte: the DSP really plays 11111 Hz.
    EXPECT_EQ(le32(wav, 24), 11111u);
    EXPECT_EQ(wav.size(), 44u + 2 * 11111);
    remove(out.c_str());
    remove(song.c_str());
}

// Rendering from player_poll, called from modplay's own loop, must give the timer's bytes.
TEST(Modplay, PollingRendersTheSameBytesAsTheTimer) {
    const std::string song = write_song_file(one_note_song());
    const std::string timer = temp_file_path(".wav");
    const std::string polled = temp_file_path(".wav");
    ASSERT_EQ(run_modplay("-o " + timer + " -t 3 " + song).status, 0);
    ASSERT_EQ(run_modplay("--polling -o " + polled + " -t 3 " + song).status, 0);
    const std::vector<uint8_t> a = read_bytes(timer), b = read_bytes(polled);
    ASSERT_EQ(a.size(), 44u + 3 * 22222);
    EXPECT_TRUE(a == b);
    EXPECT_GT(std::count_if(a.begin() + 44 + 1024, a.end(), [](uint8_t x) { return x != 128; }), 22222);
    for (const std::string &path : {song, timer, polled}) remove(path.c_str());
}

TEST(Modplay, RendersEveryRealSongInstalled) {
    const std::vector<std::string> songs = real_song_files();
    for (const std::string &path : songs) {
        SCOPED_TRACE(path);
        const std::string out = temp_file_path(".wav");
        const ProgramRun result = run_modplay("-o " + out + " " + path);
        EXPECT_EQ(result.status, 0) << result.err;
        const std::vector<uint8_t> wav = read_bytes(out);
        ASSERT_GT(wav.size(), 44u + 22222u * 5);  // every one of them plays for seconds
        EXPECT_EQ(le32(wav, 40), wav.size() - 44);
        remove(out.c_str());
    }
    if (songs.empty()) GTEST_SKIP() << "no MOD files from circuslinux-data, madbomber-data or tuxmath-data";
}

// "--" ends the options: a song whose name starts with "-" plays like any other.
TEST(Modplay, TwoDashesEndTheOptions) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    ASSERT_TRUE(write_file(folder.file("-t.mod"), mod_file_bytes(one_note_song())));
    const ProgramRun run = run_program("env -C " + folder.path() + " " + MODPLAY + " -o out.wav -- -t.mod");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GT(read_bytes(folder.file("out.wav")).size(), 44u + 170496);
}

// Text for standard output that cannot be written (a full device) is a failure with a message,
// not a success that printed nothing.
TEST(Modplay, HelpAndInfoToAFullDeviceFailWithAMessage) {
    const std::string song = write_song_file(one_note_song());
    for (const std::string &arguments : {std::string("--help"), "--info " + song}) {
        SCOPED_TRACE(arguments);
        const ProgramRun run = run_shell(MODPLAY + " " + arguments + " </dev/null >/dev/full");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "modplay: cannot write to standard output\n");
    }
    remove(song.c_str());
}

// A render that the longest render (30:00) cuts, because the song was asked to play on, says so
// in one line; one that ends by itself or at -t says nothing.
TEST(Modplay, ARenderCutByTheLongestRenderSaysSo) {
    const std::string song = write_song_file(one_note_song());
    const std::string out = temp_file_path(".wav");
    const ProgramRun endless = run_modplay("-r 3892 --loop -o " + out + " " + song);
    EXPECT_EQ(endless.status, 0) << endless.err;
    EXPECT_NE(endless.err.find("the render stops at 30:00, the longest modplay renders; --loop alone plays on"),
              std::string::npos)
        << endless.err;
    EXPECT_EQ(std::count(endless.err.begin(), endless.err.end(), '\n'), 1) << endless.err;
    EXPECT_EQ(le32(read_bytes(out), 40), 30u * 60 * 3906);
    for (const char *arguments : {"-t 2 --loop", "--loop 2", ""}) {
        SCOPED_TRACE(arguments);
        const ProgramRun run = run_modplay("-r 3892 " + std::string(arguments) + " -o " + out + " " + song);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
    }
    remove(out.c_str());
    remove(song.c_str());
}

}  // namespace
