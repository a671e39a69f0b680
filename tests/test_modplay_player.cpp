// modplay as a player: the status line in terminals of 40, 80 and 132 columns and after a resize,
// Ctrl-Z and fg, two songs with n, the WAV on standard output, -t as an upper limit, --loop N,
// --info and the ProTracker hint, and the default volume that does not clip on the real songs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "authoring/mod_writer.h"
#include "tests/support/program_run.h"
#include "tests/support/real_songs.h"
#include "tests/support/song_fixture.h"
#include "tests/support/terminal.h"

namespace {

// Drives the built modplay program from outside and judges it by exit status, messages, WAV bytes
// and what it draws in a terminal. Batch runs go through the shell with output caught in temporary
// files; interactive runs live in a pseudo-terminal, where a test types a key and then waits for
// the text that proves its effect. The songs for most tests are generated with a known number of
// rows, so expected times and sample counts can be worked out by hand. The last test takes
// installed game songs instead and is skipped when there are none.
const std::string MODPLAY = std::string(MODPLAYER_BINARY_DIR) + "/modplay";
struct RunResult {
    // Exit code of modplay, or -1 when the command did not end by a normal exit, so a crash of the
    // shell command cannot pass for a 0 or 1.
    int status;
    std::string out, err;
};

// Runs modplay with stdin from /dev/null; stdout and stderr kept.
RunResult run_modplay(const std::string &arguments) {
    const std::string out_path = temp_file_path(".out"), err_path = temp_file_path(".err");
    // The shell splits the arguments into words, so callers put several options into one string.
    // Setting the dummy driver through env affects this run alone and needs no sound device.
    const std::string command = "env SDL_AUDIODRIVER=dummy " + MODPLAY + " " + arguments + " </dev/null >" +
                                out_path + " 2>" + err_path;
    const int raw = system(command.c_str());
    const std::vector<uint8_t> out = read_bytes(out_path), err = read_bytes(err_path);
    remove(out_path.c_str());
    remove(err_path.c_str());
    // system returns a wait status, not an exit code: an exit with 1 arrives as 256 on Linux, and
    // WEXITSTATUS turns it back into 1.
    return RunResult{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(out.begin(), out.end()),
               std::string(err.begin(), err.end())};
}

// A square-wave song of `rows` rows at speed 3, tempo 125: 60 ms a row (64 rows: 3.8 s). Its
// title names it.
std::string write_song(const std::string &title, int rows = 64, int extra_command = 0, int extra_param = 0) {
    ModSong song;
    song.title = title;
    song.add_pattern();
    // Entry 0 of the table is what a cell calls sample 1; the note below relies on that offset.
    song.samples[0] = square_sample(60);
    song.samples[0].volume = 48;
    song.cell(0, 0, 0) = mod_note(37, 1);
    // Speed 3 stands on row 0 so that the first row is already short: 3 ticks of 20 ms give 60 ms.
    song.cell(0, 0, 1) = mod_effect(0xF, 3);
    // A pattern break on the last wanted row ends the pass early, since the song has a single
    // order. With 16 rows it sits on row 15 and the pass lasts 16 x 60 ms = 0.96 s; a full 64 rows
    // need no break.
    if (rows < 64) song.cell(0, rows - 1, 2) = mod_effect(0xD, 0);
    // Row 1 lets row 0 play undisturbed first, and channel 3 keeps the cell clear of the note,
    // speed and break. Command 0 means no extra effect.
    if (extra_command) song.cell(0, 1, 3) = mod_effect(extra_command, extra_param);
    const std::string path = temp_file_path(".mod");
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. The
    // caller removes the file.
    EXPECT_TRUE(write_file(path, mod_file_bytes(song)));
    return path;
}

// modplay in a pseudo-terminal of a given size, without sound.
bool start_modplay(Terminal *terminal, const std::vector<std::string> &arguments, int columns,
                   bool job_control = false) {
    TerminalSetup setup;
    setup.columns = columns;
    setup.job_control = job_control;
    setup.environment = {{"SDL_AUDIODRIVER", "dummy"}};
    return terminal->start(MODPLAY, arguments, setup);
}

TEST(ModplayPlayer, StatusLineFitsTheTerminalAndIsRedrawnWhenItIsResized) {
    const std::string song = write_song("A title long enough to be cut somewhere");
    const struct {
        int columns;
        // The texts tell the forms apart: 64 rows last 3.84 s, shown as a total of 0:03, and "vol
        // " with its space does not occur inside "volume ".
        const char *shows;  // a part of the form that fits
    } widths[] = {{40, "/0:03"}, {80, "vol "}, {132, "volume "}};
    for (const auto &w : widths) {
        SCOPED_TRACE(w.columns);
        Terminal terminal;
        // A bare --loop keeps the 3.84 s song going, so it cannot end while the test is still
        // waiting.
        ASSERT_TRUE(start_modplay(&terminal, {"--loop", song}, w.columns));
        ASSERT_TRUE(terminal.await("0:01")) << terminal.output();
        ASSERT_TRUE(terminal.await(w.shows)) << terminal.output();
        const std::vector<std::string> lines = terminal.status_lines(0);
        ASSERT_FALSE(lines.empty());
        // Strictly less than the width: a line that filled the last column could make the terminal
        // wrap and spoil the redraw in place.
        for (const std::string &line : lines) EXPECT_LT(line.size(), (size_t)w.columns) << line;
        if (w.columns == 132) {
            EXPECT_NE(lines.back().find("A title long"), std::string::npos) << lines.back();
        }
        terminal.send("q");
        EXPECT_EQ(terminal.wait_exit(), 0);
    }

    Terminal terminal;
    ASSERT_TRUE(start_modplay(&terminal, {"--loop", song}, 132));
    ASSERT_TRUE(terminal.await("volume ")) << terminal.output();
    // Output up to here holds lines drawn for 132 columns, which may exceed 40; the checks below
    // start from this mark.
    const size_t before = terminal.mark();
    terminal.resize(40);
    const double deadline = seconds_now() + TERMINAL_WAIT_LIMIT_S;
    while (terminal.status_lines(before).empty() && seconds_now() < deadline) terminal.pump(50);
    // Goes on reading after the first new line, so that later redraws are held to the new width
    // too.
    for (int i = 0; i < 5; ++i) terminal.pump(50);
    const std::vector<std::string> after = terminal.status_lines(before);
    ASSERT_FALSE(after.empty()) << terminal.output();
    for (const std::string &line : after) EXPECT_LT(line.size(), 40u) << line;
    terminal.send("q");
    EXPECT_EQ(terminal.wait_exit(), 0);
    remove(song.c_str());
}

TEST(ModplayPlayer, CtrlZGivesTheTerminalBackAndFgBringsTheKeysBack) {
    const std::string song = write_song("suspended");
    Terminal terminal;
    // A fixed starting volume makes the effect of the + key predictable further down, and the last
    // argument asks for job control, which Ctrl-Z needs.
    ASSERT_TRUE(start_modplay(&terminal, {"--loop", "--volume", "100", song}, 80, true));
    ASSERT_TRUE(terminal.await("vol 100")) << terminal.output();
    const pid_t player = terminal.player();
    struct termios raw;
    // On Linux the master side reports the settings shared with the program's side, so the test
    // sees the mode modplay has set.
    ASSERT_EQ(tcgetattr(terminal.master(), &raw), 0);
    EXPECT_FALSE(raw.c_lflag & ICANON) << "playing: the keys come one by one";

    terminal.send("\x1a");  // Ctrl-Z: the terminal sends SIGTSTP
    const double deadline = seconds_now() + TERMINAL_WAIT_LIMIT_S;
    while (Terminal::state_of(player) != 'T' && seconds_now() < deadline) terminal.pump(20);
    // State T means stopped. The settings are read after this point, because before it modplay may
    // still be handing the terminal back.
    ASSERT_EQ(Terminal::state_of(player), 'T') << terminal.output();
    struct termios cooked;
    ASSERT_EQ(tcgetattr(terminal.master(), &cooked), 0);
    EXPECT_TRUE(cooked.c_lflag & ICANON) << "suspended: the shell has its terminal back";
    EXPECT_TRUE(cooked.c_lflag & ECHO);

    kill(player, SIGCONT);  // fg
    terminal.send("+");
    // One step up from 100 is 116. Seeing it without an Enter shows that modplay runs again and
    // reads single keys.
    ASSERT_TRUE(terminal.await("vol 116")) << terminal.output();
    ASSERT_EQ(tcgetattr(terminal.master(), &raw), 0);
    EXPECT_FALSE(raw.c_lflag & ICANON);
    terminal.send("q");
    EXPECT_EQ(terminal.wait_exit(), 0);
    remove(song.c_str());
}

TEST(ModplayPlayer, SeveralSongsPlayInTurnAndNSkipsToTheNext) {
    const std::string first = write_song("first song"), second = write_song("second song", 16);
    Terminal terminal;
    // The missing file stands between two good ones to show that an unreadable song is reported
    // and passed over, not the end of the list.
    ASSERT_TRUE(start_modplay(&terminal, {first, "/nonexistent/song.mod", second}, 132));
    ASSERT_TRUE(terminal.await("\"first song\"")) << terminal.output();
    terminal.send("n");
    ASSERT_TRUE(terminal.await("/nonexistent/song.mod: No such file or directory")) << terminal.output();
    ASSERT_TRUE(terminal.await("\"second song\"")) << terminal.output();
    // The second song plays its one pass (16 rows, about 1 s) and modplay ends; the missing one
    // was reported, so the status says so.
    EXPECT_EQ(terminal.wait_exit(), 1);
    for (const std::string &path : {first, second}) remove(path.c_str());
}

TEST(ModplayPlayer, WritesTheWavToStandardOutput) {
    const std::string song = write_song("to stdout", 16);
    const std::string out = temp_file_path(".wav");
    // Through a pipe, which cannot be rewound to fix up a header afterwards.
    const int piped = system((MODPLAY + " -o - " + song + " 2>/dev/null | cat > " + out).c_str());
    // The status of a pipeline is that of its last command, here cat; modplay's own output is
    // judged by the bytes below.
    ASSERT_EQ(piped, 0);
    const std::vector<uint8_t> wav = read_bytes(out);
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(le32(wav, 24), 22222u);
    // Offset 40 holds the length of the sample data, which must be the file size less the 44-byte
    // header. On a pipe it has to be right before the first sample is written.
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
    const std::string file = temp_file_path(".wav");
    ASSERT_EQ(run_modplay("-o " + file + " " + song).status, 0);
    EXPECT_EQ(read_bytes(file), wav) << "the same bytes as the file render";
    for (const std::string &path : {song, out, file}) remove(path.c_str());
}

TEST(ModplayPlayer, HelpFitsAnEightyColumnTerminal) {
    const RunResult help = run_modplay("--help");
    EXPECT_EQ(help.status, 0);
    size_t start = 0;
    // The difference end - start leaves out the newline, so the longest line allowed is 79
    // characters.
    for (size_t end; (end = help.out.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LT(end - start, 80u) << help.out.substr(start, end - start);
    for (const char *option : {"--protracker", "--info", "-o -", "--loop [N]", "Ctrl-Z"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST(ModplayPlayer, WillNotWriteTheWavToATerminal) {
    const std::string song = write_song("terminal", 16);
    Terminal terminal;
    ASSERT_TRUE(start_modplay(&terminal, {"-o", "-", song}, 80));
    ASSERT_TRUE(terminal.await("modplay: -o -: standard output is a terminal")) << terminal.output();
    EXPECT_EQ(terminal.wait_exit(), 1);
    // The refusal has to come before the first header byte, or binary data would reach the screen.
    EXPECT_EQ(terminal.output().find("RIFF"), std::string::npos);
    remove(song.c_str());
}

TEST(ModplayPlayer, LengthIsAnUpperLimitAndLoopPlaysThatManyPasses) {
    const std::string song = write_song("passes", 16);  // 16 rows x 3 ticks x 444 samples
    // One pass is 16 x 3 x 444 = 21312 samples, 444 being one tick at 22222 Hz and tempo 125.
    const size_t pass = 16 * 3 * 444;
    const std::string out = temp_file_path(".wav");
    // The file size less the header equals the number of samples, at one byte each. Removing the
    // file after each run keeps a later run from being measured by an old result.
    auto samples_rendered = [&](const std::string &arguments, const std::string &path) {
        EXPECT_EQ(run_modplay("-o " + out + " " + arguments + " " + path).status, 0);
        const size_t size = read_bytes(out).size() - 44;
        remove(out.c_str());
        return size;
    };
    // The render is the 1024 samples of silence from the start, the passes, then the drain.
    const size_t one = samples_rendered("-t 60", song);
    EXPECT_GE(one, 1024 + pass);
    // The upper bound is 25920 samples, well below the 43648 that two passes would need, so -t 60
    // neither pads nor repeats the song.
    EXPECT_LE(one, 1024 + pass + 1536 + 2048);
    const size_t two = samples_rendered("--loop 2", song);
    EXPECT_GE(two, 1024 + 2 * pass);
    EXPECT_LE(two, 1024 + 2 * pass + 1536 + 2048);
    // Exactly 66666 samples, leading silence included, which is more than three passes of 21312.
    EXPECT_EQ(samples_rendered("--loop -t 3", song), 3u * 22222) << "--loop alone plays on to the limit";
    // In ProTracker mode F00 ends a pass (here after one row); the next pass starts the song
    // again: two passes sound for two rows in all (the square wave is never silence).
    const std::string stopping = write_song("stops", 16, 0xF, 0x00);
    const size_t row = 3 * 444;
    ASSERT_EQ(run_modplay("-o " + out + " -p --loop 2 " + stopping).status, 0);
    const std::vector<uint8_t> wav = read_bytes(out);
    // Unsigned 8-bit silence is 128, so counting the other bytes measures how long the note
    // sounds: about 2 x 1332 = 2664 samples, give or take 64.
    const size_t sounding = (size_t)std::count_if(wav.begin() + 44, wav.end(), [](uint8_t b) { return b != 128; });
    EXPECT_GE(sounding, 2 * row - 64);
    EXPECT_LE(sounding, 2 * row + 64);
    EXPECT_GE(samples_rendered("", stopping), 1024 + pass) << "the default mode ignores F00";
    remove(stopping.c_str());
    const RunResult bad = run_modplay("-o " + out + " --loop 0 " + song);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("--loop takes a whole number from 1 to 1000"), std::string::npos) << bad.err;
    remove(song.c_str());
}

TEST(ModplayPlayer, TheDefaultModeSaysOnceWhatOnlyProTrackerModePlays) {
    const std::string plain = write_song("plain", 16), retrigger = write_song("retrigger", 16, 0xE, 0x93);
    const std::string out = temp_file_path(".wav");
    const RunResult hinted = run_modplay("-o " + out + " " + retrigger);
    EXPECT_EQ(hinted.status, 0);
    // Comparing the whole of stderr also proves that the hint comes once and that nothing else is
    // printed.
    EXPECT_EQ(hinted.err, "modplay: " + retrigger +
                              " uses E9 retrigger, which the default mode ignores; --protracker plays them\n");
    EXPECT_EQ(run_modplay("-o " + out + " -p " + retrigger).err, "");
    EXPECT_EQ(run_modplay("-o " + out + " " + plain).err, "");
    for (const std::string &path : {plain, retrigger, out}) remove(path.c_str());
}


// Share of samples at 0 or 255, the ends of the 8-bit range where clipped sound lands: 2 such
// bytes among 1000 samples give 0.002. A file with no samples gives 0 instead of a division by
// zero.
double full_scale_share(const std::vector<uint8_t> &wav) {
    size_t full = 0;
    for (size_t i = 44; i < wav.size(); ++i) full += wav[i] == 0 || wav[i] == 255;
    return wav.size() > 44 ? (double)full / (double)(wav.size() - 44) : 0;
}

TEST(ModplayPlayer, InfoOnEveryRealSongAndTheDefaultVolumeDoesNotClip) {
    const std::vector<std::string> songs = real_song_files();
    if (songs.empty()) GTEST_SKIP() << "no MOD files from the game data packages installed";
    const std::string out = temp_file_path(".wav");
    printf("%-24s %7s %9s %9s\n", "song", "volume", "at 255", "default");
    for (const std::string &path : songs) {
        SCOPED_TRACE(path);
        const RunResult info = run_modplay("--info " + path);
        ASSERT_EQ(info.status, 0) << info.err;
        for (const char *part : {"title:", "format:", "orders:", "duration:", "volume:", "effects:", "samples:"})
            EXPECT_NE(info.out.find(part), std::string::npos) << part << "\n" << info.out;
        const size_t at = info.out.find("volume:     ");
        ASSERT_NE(at, std::string::npos);
        // The label and its padding are 12 characters, so the number starts there; atoi stops at
        // the first character that is not a digit.
        const int volume = atoi(info.out.c_str() + at + 12);

        ASSERT_EQ(run_modplay("-o " + out + " -t 60 --volume 255 " + path).status, 0);
        const double loudest = full_scale_share(read_bytes(out));
        ASSERT_EQ(run_modplay("-o " + out + " -t 60 " + path).status, 0);
        const double chosen = full_scale_share(read_bytes(out));
        printf("%-24s %7d %8.3f%% %8.3f%%\n", path.substr(path.find_last_of('/') + 1).c_str(), volume,
               loudest * 100, chosen * 100);
        // At most one sample in a thousand may touch full scale, so a lone peak at the limit is
        // accepted.
        EXPECT_LE(chosen, 0.001);
        // 255 is the top of the range, leaving no louder step to try.
        if (volume < 255) {
            // None quieter than needed: one step louder reaches full scale somewhere in the pass.
            ASSERT_EQ(run_modplay("-o " + out + " --volume " + std::to_string(volume + 1) + " " + path).status, 0);
            // This render has no -t, unlike the two above, because the loudest place may come
            // after the first minute. A single full-scale sample is enough.
            EXPECT_GT(full_scale_share(read_bytes(out)), 0.0);
        }
    }
    remove(out.c_str());
}

}  // namespace
