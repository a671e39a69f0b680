// modplay played live: through SDL's disk audio driver the device's bytes land in a file, so what
// the listener would hear can be compared with what modplay -o writes for the same song; keys
// come through a pseudo-terminal, as from a person at a terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "authoring/mod_writer.h"
#include "tests/support/audio_capture.h"
#include "tests/support/program_run.h"
#include "tests/support/song_fixture.h"
#include "tests/support/terminal.h"
#include "tests/support/test_files.h"

namespace {

const std::string MODPLAY = std::string(MODPLAYER_BINARY_DIR) + "/modplay";
// A busy test machine gets room enough that the device never finds the ring empty.
const std::string LIVE_ENV = "MODPLAYER_AUDIO_LEAD_MS=300 SDL_AUDIODRIVER=disk ";
// For runs whose sound is compared with a render byte for byte. The lead is all the slack live
// time has for a busy machine: its machine thread may be held up that long before the device runs
// short (silence inside the sound), and a polling loop half that long before the card plays a
// half of its DMA buffer again, as a PC's does; at the end, modplay's drain waits two seconds for
// the device to hear what the lead holds, so the device may fall behind by two seconds less the
// lead. 1300 ms gives the poll and the device about the same room (650 and 700 ms); with the
// whole suite running in parallel, 300 ms (150 ms for a poll) was now and then too little.
const std::string COMPARED_LEAD_MS = "1300";
const std::string COMPARED_LIVE_ENV = "MODPLAYER_AUDIO_LEAD_MS=" + COMPARED_LEAD_MS + " SDL_AUDIODRIVER=disk ";

// Runs modplay with stdin from /dev/null (so without keys or a raw terminal).
ProgramRun run_unattended(const std::string &environment, const std::string &arguments) {
    return run_program("env " + environment + " " + MODPLAY + " " + arguments);
}

// Three orders of one long note each at the default speed: 7.7 seconds an order.
ModSong three_order_song() { return one_note_orders_song(3, 20, 5); }

// quick_song's pass in samples at modplay's 22222 Hz: 64 ticks of 22222 x 640 / (255 x 256) =
// 217 samples, the pass ending on the renderer's 64-sample grid.
constexpr size_t QUICK_PASS_SAMPLES = 64 * 217;

// Rendered by the timer interrupt, and by player_poll from modplay's loop (--polling). What is
// compared is exact: the pass, from its first sound to its last, and silence after it. Only the
// capture's end may fall anywhere past the pass: modplay stops 1536 samples after it sees the
// pass end, when the renderer is at most the DMA buffer's 1024 samples ahead of the card, so the
// device hears at least 512 samples of silence after the pass (this song's pass ends 64 samples
// into a half, which makes it 960); a busy machine only makes modplay look later, and the silence
// longer.
TEST(ModplayLive, PlaysOnePassByItselfAndTheDeviceHearsWhatTheFileRenderHolds) {
    for (const std::string mode : {"", "--polling "}) {
        SCOPED_TRACE(mode);
        const std::string song = write_song_file(quick_song());
        const std::string capture = temp_file_path(".raw");
        const std::string rendered = temp_file_path(".wav");
        const ProgramRun live =
            run_unattended(COMPARED_LIVE_ENV + "SDL_DISKAUDIOFILE=" + capture, mode + "--stats " + song);
        ASSERT_EQ(live.status, 0) << live.err;
        EXPECT_NE(live.err.find("underruns: 0\n"), std::string::npos) << live.err;
        EXPECT_LT(live.seconds, 120.0);  // it ended by itself, not at the 30-minute limit
        ASSERT_EQ(run_unattended("", "-o " + rendered + " " + song).status, 0);

        const std::vector<uint8_t> heard = after_leading_silence(read_bytes(capture));
        const std::vector<uint8_t> expected = after_leading_silence(read_bytes(rendered), 44);
        // The render holds the whole pass and then silence only: the song's voices are silenced at
        // the tick where the pass ends, so nothing of the repeat sounds.
        size_t pass = expected.size();
        while (pass > 0 && expected[pass - 1] == 0x80) --pass;
        ASSERT_EQ(pass, QUICK_PASS_SAMPLES);
        // The device heard all of the pass as the render holds it, and after it nothing but
        // silence: neither the repeat nor a half of the DMA buffer played again.
        ASSERT_GE(heard.size(), pass);
        EXPECT_TRUE(std::equal(heard.begin(), heard.begin() + (long)pass, expected.begin()));
        EXPECT_TRUE(std::all_of(heard.begin() + (long)pass, heard.end(), [](uint8_t b) { return b == 0x80; }));
        for (const std::string &path : {song, capture, rendered}) remove(path.c_str());
    }
}

TEST(ModplayLive, WithoutAnAudioDeviceSaysSoOnceAndPlaysInRealTime) {
    const std::string song = write_song_file(quick_song());
    const ProgramRun run = run_unattended("SDL_AUDIODRIVER=no-such-driver", "--loop -t 1 " + song);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind("modplay: no audio device (", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_GT(run.seconds, 0.9);  // paced by the wall clock: a busy machine only makes it later
    EXPECT_LT(run.seconds, 120.0);
    remove(song.c_str());
}

TEST(ModplayLive, RefusesABadSongBeforeOpeningTheDevice) {
    const std::string capture = temp_file_path(".raw");
    const ProgramRun run = run_unattended(LIVE_ENV + "SDL_DISKAUDIOFILE=" + capture, "/nonexistent/song.mod");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("modplay: /nonexistent/song.mod: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(path_exists(capture));
}

TEST(ModplayLive, EndsCleanlyOnSigtermWhileLooping) {
    const std::string song = write_song_file(quick_song());
    const std::string capture = temp_file_path(".raw");
    const std::string err_path = temp_file_path(".err");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
        execl(MODPLAY.c_str(), "modplay", "--loop", "--stats", song.c_str(), (char *)nullptr);
        _exit(127);
    }
    // Over a second heard, more than a pass of the song; the wait is bounded for a test that fails.
    struct stat st = {};
    for (const double start = seconds_now(); seconds_now() < start + TERMINAL_WAIT_LIMIT_S;) {
        if (stat(capture.c_str(), &st) == 0 && st.st_size > 22222 + 11111) break;
        usleep(20000);
    }
    ASSERT_EQ(kill(child, SIGTERM), 0);
    int status = 0;
    const double deadline = seconds_now() + TERMINAL_WAIT_LIMIT_S;
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && seconds_now() < deadline) usleep(10000);
    if (done == 0) kill(child, SIGKILL), waitpid(child, &status, 0);
    ASSERT_EQ(done, child) << "modplay did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string err = read_text(err_path);
    EXPECT_NE(err.find("underruns: "), std::string::npos) << err;
    // It was still playing when stopped: the song's repeat was heard.
    EXPECT_GT(read_bytes(capture).size(), 22222u);
    for (const std::string &path : {song, capture, err_path}) remove(path.c_str());
}

// modplay in a pseudo-terminal, with what the device plays captured into a file.
bool start_modplay(Terminal *terminal, const std::vector<std::string> &arguments, const std::string &capture,
                   const std::string &lead_ms = "300") {
    TerminalSetup setup;
    setup.environment = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}, {"MODPLAYER_AUDIO_LEAD_MS", lead_ms}};
    return terminal->start(MODPLAY, arguments, setup);
}

TEST(ModplayLive, KeysMoveBetweenOrdersChangeTheVolumePauseAndQuit) {
    const std::string song = write_song_file(three_order_song());
    const std::string capture = temp_file_path(".raw");
    Terminal terminal;
    ASSERT_TRUE(start_modplay(&terminal, {"--volume", "100", "--loop", song}, capture));
    ASSERT_TRUE(terminal.await("order   1/3")) << terminal.output();

    const struct {
        const char *keys;
        const char *shows;
    } steps[] = {
        {"\033[C", "order   2/3"},  // right: the next order
        {"\033[C", "order   3/3"},
        {"\033[C", "order   3/3"},  // there is none after the last
        {"\033[D", "order   2/3"},  // left: the previous one
        {"+", "volume 116"},
        {"--", "volume  84"},
        {" ", "paused"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.keys);
        terminal.send(step.keys);
        ASSERT_TRUE(terminal.await(step.shows)) << terminal.output();
    }
    terminal.send("q");
    EXPECT_EQ(terminal.wait_exit(), 0);
    for (const std::string &path : {song, capture}) remove(path.c_str());
}

// `orders` orders of one long note each at the default speed: 7.7 seconds an order, the title
// naming the song.
std::string long_orders_song(const std::string &title, int orders) {
    ModSong song = one_note_orders_song(orders, 20, 1);
    song.title = title;
    return write_song_file(song);
}

// Sixteen minutes of eight channels, a note on each every fourth row: the loudness search takes
// a while before the song starts (tens of milliseconds), long enough for keys typed to come
// while it runs.
std::string slow_to_search_song() {
    ModSong song;
    song.tag = "8CHN";
    song.channels = 8;
    song.title = "prepared";
    song.samples[0] = square_sample(60);
    song.song_length = 128;
    for (int p = 0; p < 128; ++p) {
        song.add_pattern();
        song.orders[p] = (uint8_t)p;
        for (int row = 0; row < 64; row += 4)
            for (int c = 0; c < 8; ++c) song.cell(p, row, c) = mod_note(13 + (p + row + 5 * c) % 48, 1);
    }
    return write_song_file(song);
}

// --polling at a terminal renders from the same loop that takes the keys: it must poll as often
// as without a terminal, so the sound is the render's and -t ends it.
TEST(ModplayLive, PollingAtATerminalPlaysAsTheRenderDoesAndEndsAtItsLength) {
    const std::string song = write_song_file(three_order_song());
    const std::string capture = temp_file_path(".raw"), rendered = temp_file_path(".wav");
    Terminal terminal;
    const double start = seconds_now();
    ASSERT_TRUE(start_modplay(&terminal, {"--polling", "--stats", "-t", "3", "--volume", "100", song}, capture,
                              COMPARED_LEAD_MS));
    EXPECT_EQ(terminal.wait_exit(), 0) << terminal.output();
    EXPECT_LT(seconds_now() - start, 15.0);
    EXPECT_NE(terminal.output().find("underruns: 0"), std::string::npos) << terminal.output();
    ASSERT_EQ(run_unattended("", "--volume 100 -t 3 -o " + rendered + " " + song).status, 0);
    const std::vector<uint8_t> heard = after_leading_silence(read_bytes(capture));
    const std::vector<uint8_t> expected = after_leading_silence(read_bytes(rendered), 44);
    ASSERT_GT(heard.size(), 22222u * 2);
    const size_t common = std::min(heard.size(), expected.size());
    EXPECT_TRUE(std::equal(heard.begin(), heard.begin() + (long)common, expected.begin()));
    for (const std::string &path : {song, capture, rendered}) remove(path.c_str());
}

// With the modelled PC two seconds ahead of the device, the status line shows what is heard:
// nothing of the song's place before its first row is heard, then order 1 while the renderer is
// orders further on; a song left before its first row is heard shows no place either.
TEST(ModplayLive, TheStatusLineShowsWhatIsHeardNotWhatIsRendered) {
    ModSong quick = quick_song();
    quick.song_length = 6;  // six orders of 0.6 s: the renderer is three orders ahead
    for (int i = 1; i < 6; ++i) quick.orders[i] = 0;
    const std::string song = write_song_file(quick);
    const std::string capture = temp_file_path(".raw");
    Terminal terminal;
    TerminalSetup setup;
    setup.columns = 132;
    setup.environment = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}, {"MODPLAYER_AUDIO_LEAD_MS", "2000"}};
    ASSERT_TRUE(terminal.start(MODPLAY, {"--volume", "100", "--loop", song, song}, setup));
    ASSERT_TRUE(terminal.await("order   1/6")) << terminal.output();
    // The first line that shows a place shows the first order; those before it show none.
    for (const std::string &line : terminal.status_lines(0)) {
        if (line.find("order   -/6") != std::string::npos) continue;
        EXPECT_NE(line.find("order   1/6"), std::string::npos) << line;
        break;
    }
    // The next song, left at once: its last line shows no place.
    terminal.send("n");
    ASSERT_TRUE(terminal.await(" default mode")) << terminal.output();
    const size_t second = terminal.mark();
    terminal.send("q");
    EXPECT_EQ(terminal.wait_exit(), 0);
    const std::vector<std::string> left = terminal.status_lines(second);
    ASSERT_FALSE(left.empty()) << terminal.output();
    EXPECT_NE(left.back().find("order   -/6   pattern   -  row  -"), std::string::npos) << left.back();
    EXPECT_NE(left.back().find(" 0:00 "), std::string::npos) << left.back();
    for (const std::string &path : {song, capture}) remove(path.c_str());
}

// Keys typed in a burst each act; p goes back past a song that cannot be played.
TEST(ModplayLive, OrderKeysInABurstAllActAndPGoesBackPastABadSong) {
    const std::string first = long_orders_song("first song", 1);
    const std::string third = long_orders_song("third song", 5);
    const std::string capture = temp_file_path(".raw");
    Terminal terminal;
    ASSERT_TRUE(start_modplay(&terminal, {"--volume", "100", first, "/nonexistent/bad.mod", third}, capture));
    ASSERT_TRUE(terminal.await("\"first song\"")) << terminal.output();
    terminal.send("n");
    ASSERT_TRUE(terminal.await("\"third song\"")) << terminal.output();
    ASSERT_TRUE(terminal.await("order   1/5")) << terminal.output();
    terminal.send("\033[C\033[C\033[C");  // three rights at once: order 4
    ASSERT_TRUE(terminal.await("order   4/5")) << terminal.output();
    terminal.send("\033[D\033[D");
    ASSERT_TRUE(terminal.await("order   2/5")) << terminal.output();
    terminal.send("p");
    ASSERT_TRUE(terminal.await("\"first song\"")) << terminal.output();
    terminal.send("q");
    EXPECT_EQ(terminal.wait_exit(), 1);  // a song could not be played
    for (const std::string &path : {first, third, capture}) remove(path.c_str());
}

// Ctrl-C and SIGTERM end the run alike whichever song plays: the status line finished on its own
// line, the terminal given back, the same exit status.
TEST(ModplayLive, CtrlCAndSigtermEndEverySongAlike) {
    const std::string first = long_orders_song("first song", 2);
    const std::string second = long_orders_song("second song", 2);
    const std::string capture = temp_file_path(".raw");
    for (const bool sigterm : {false, true}) {
        for (const bool on_second : {false, true}) {
            SCOPED_TRACE(std::string(sigterm ? "SIGTERM" : "Ctrl-C") + (on_second ? " on the second song" : ""));
            Terminal terminal;
            ASSERT_TRUE(start_modplay(&terminal, {"--volume", "100", first, second}, capture));
            ASSERT_TRUE(terminal.await("order   1/2")) << terminal.output();
            if (on_second) {
                terminal.send("n");
                ASSERT_TRUE(terminal.await("\"second song\"")) << terminal.output();
                ASSERT_TRUE(terminal.await("order   1/2")) << terminal.output();
            }
            if (sigterm)
                kill(terminal.child(), SIGTERM);
            else
                terminal.send("\x03");
            EXPECT_EQ(terminal.wait_exit(), 0);
            const std::string &out = terminal.output();
            ASSERT_FALSE(out.empty());
            EXPECT_EQ(out.back(), '\n') << out;
            // The terminal ends lines with CR LF: the last line is the one before them.
            const size_t last = out.rfind('\r', out.find_last_not_of("\r\n"));
            EXPECT_NE(out.find("order   1/2", last), std::string::npos) << "the last line is a status line";
            if (!on_second) {
                EXPECT_EQ(out.find("second song"), std::string::npos) << out;
            }
        }
    }
    for (const std::string &path : {first, second, capture}) remove(path.c_str());
}

// Keys typed while a song is prepared (the loudness search renders it first) are neither echoed
// nor acted on once it plays.
TEST(ModplayLive, KeysTypedWhileASongIsPreparedAreDropped) {
    const std::string song = slow_to_search_song();
    const std::string capture = temp_file_path(".raw");
    Terminal terminal;
    ASSERT_TRUE(start_modplay(&terminal, {song}, capture));
    // Once modplay has the terminal (no echo), type before the song starts.
    const double deadline = seconds_now() + TERMINAL_WAIT_LIMIT_S;
    struct termios mode = {};
    while (seconds_now() < deadline && tcgetattr(terminal.master(), &mode) == 0 && (mode.c_lflag & ECHO))
        usleep(1000);
    ASSERT_FALSE(mode.c_lflag & ECHO);
    const size_t before = terminal.mark();
    terminal.send("xyzq");
    ASSERT_TRUE(terminal.await("order   1/128")) << terminal.output();
    EXPECT_EQ(terminal.output().find("xyz", before), std::string::npos) << terminal.output();
    EXPECT_TRUE(terminal.still_running_after(0.5)) << "the q typed early was acted on";
    terminal.send("q");
    EXPECT_EQ(terminal.wait_exit(), 0);
    for (const std::string &path : {song, capture}) remove(path.c_str());
}

// The dynamic loader names every library it maps, at start or by dlopen, when LD_DEBUG=files.
// A render needs neither SDL2 nor libpng; live sound loads SDL2 for its device, and still no libpng.
TEST(ModplayLibraries, ARenderMapsNeitherSdlNorLibpngAndLiveSoundMapsSdlOnly) {
    const std::string song = write_song_file(quick_song());
    const std::string rendered = temp_file_path(".wav");
    struct Case {
        const char *what;
        std::string environment, arguments;
        bool maps_sdl;
    };
    const Case cases[] = {
        {"a render", "LD_DEBUG=files", "-o " + rendered + " -t 1 " + song, false},
        {"live sound", "LD_DEBUG=files " + LIVE_ENV + "SDL_DISKAUDIOFILE=/dev/null", "-t 1 " + song, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = run_unattended(c.environment, c.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_NE(run.err.find("file=libc.so.6"), std::string::npos) << "the loader said nothing:\n" << run.err;
        EXPECT_EQ(run.err.find("file=libSDL2") != std::string::npos, c.maps_sdl) << run.err;
        EXPECT_EQ(run.err.find("file=libpng"), std::string::npos) << run.err;
    }
    remove(rendered.c_str());
}

}  // namespace
