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
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "authoring/mod_writer.h"
#include "tests/support/audio_capture.h"
#include "tests/support/program_run.h"
#include "tests/support/song_fixture.h"
#include "tests/support/test_files.h"

namespace {

const std::string MODPLAY = std::string(MODPLAYER_BINARY_DIR) + "/modplay";
// A busy test machine gets room enough that the device never finds the ring empty.
const std::string LIVE_ENV = "MODPLAYER_AUDIO_LEAD_MS=300 SDL_AUDIODRIVER=disk ";
// How long a test waits for modplay to show something or end before calling it a failure. A
// passing run takes a fraction of it; the room is for a machine whose every core is busy (and a
// program built with a sanitizer), which can be ten times slower than a quiet one.
constexpr double WAIT_LIMIT_S = 30;

// Runs modplay with stdin from /dev/null (so without keys or a raw terminal).
ProgramRun run_unattended(const std::string &environment, const std::string &arguments) {
    return run_program("env " + environment + " " + MODPLAY + " " + arguments);
}

// Speed 1 at tempo 255: one pattern lasts 64 ticks of about 218 samples, some 0.6 seconds.
ModSong quick_song() {
    ModSong song;
    song.add_pattern();
    song.samples[0] = square_sample(80);
    song.cell(0, 0, 0) = mod_note(25, 1);
    song.cell(0, 0, 1) = mod_effect(0xF, 1);
    song.cell(0, 0, 2) = mod_effect(0xF, 255);
    song.cell(0, 32, 0) = mod_note(32, 1);
    return song;
}

// Three orders of one long note each at the default speed: 7.7 seconds an order.
ModSong three_order_song() {
    ModSong song;
    song.samples[0] = square_sample(60);
    song.song_length = 3;
    for (int p = 0; p < 3; ++p) {
        song.add_pattern();
        song.orders[p] = (uint8_t)p;
        song.cell(p, 0, 0) = mod_note(20 + 5 * p, 1);
    }
    return song;
}

// Rendered by the timer interrupt, and by player_poll from modplay's loop (--polling).
TEST(ModplayLive, PlaysOnePassByItselfAndTheDeviceHearsWhatTheFileRenderHolds) {
    for (const std::string mode : {"", "--polling "}) {
        SCOPED_TRACE(mode);
        const std::string song = write_song_file(quick_song());
        const std::string capture = temp_file_path(".raw");
        const std::string rendered = temp_file_path(".wav");
        const ProgramRun live = run_unattended(LIVE_ENV + "SDL_DISKAUDIOFILE=" + capture, mode + "--stats " + song);
        ASSERT_EQ(live.status, 0) << live.err;
        EXPECT_NE(live.err.find("underruns: 0\n"), std::string::npos) << live.err;
        EXPECT_LT(live.seconds, 120.0);  // it ended by itself, not at the 30-minute limit
        ASSERT_EQ(run_unattended("", "-o " + rendered + " " + song).status, 0);

        const std::vector<uint8_t> heard = after_leading_silence(read_bytes(capture));
        const std::vector<uint8_t> expected = after_leading_silence(read_bytes(rendered), 44);
        ASSERT_GT(expected.size(), 12000u);
        // All of the pass was heard, and the repeat was not. Both end in silence after the pass,
        // as long as each program's end took (the live drain and the render's slices differ):
        // what must be heard is the pass up to its last sound.
        size_t pass_sound = expected.size();
        while (pass_sound > 0 && expected[pass_sound - 1] == 0x80) --pass_sound;
        ASSERT_GE(heard.size(), pass_sound);
        const size_t common = std::min(heard.size(), expected.size());
        EXPECT_TRUE(std::equal(heard.begin(), heard.begin() + (long)common, expected.begin()));
        EXPECT_TRUE(std::all_of(heard.begin() + (long)common, heard.end(), [](uint8_t b) { return b == 0x80; }));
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
    for (const double start = seconds_now(); seconds_now() < start + WAIT_LIMIT_S;) {
        if (stat(capture.c_str(), &st) == 0 && st.st_size > 22222 + 11111) break;
        usleep(20000);
    }
    ASSERT_EQ(kill(child, SIGTERM), 0);
    int status = 0;
    const double deadline = seconds_now() + WAIT_LIMIT_S;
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

// modplay in a pseudo-terminal: raw keys in, the status line out.
class Terminal {
public:
    bool start(const std::vector<std::string> &arguments, const std::string &capture) {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>("modplay"));
        for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        child_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (child_ < 0) return false;
        if (child_ == 0) {
            setenv("SDL_AUDIODRIVER", "disk", 1);
            setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
            setenv("MODPLAYER_AUDIO_LEAD_MS", "300", 1);
            execv(MODPLAY.c_str(), argv.data());
            _exit(127);
        }
        return true;
    }

    void send(const std::string &keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), (ssize_t)keys.size()); }

    // Reads what modplay writes until `text` turns up after what was seen before, or the limit passes.
    bool await(const std::string &text) {
        const size_t from = seen_;
        const double deadline = seconds_now() + WAIT_LIMIT_S;
        for (;;) {
            const size_t at = output_.find(text, from);
            if (at != std::string::npos) {
                seen_ = at + text.size();
                return true;
            }
            if (seconds_now() > deadline) return false;
            struct pollfd fd = {master_, POLLIN, 0};
            if (poll(&fd, 1, 50) > 0) {
                char buffer[4096];
                const ssize_t got = read(master_, buffer, sizeof buffer);
                if (got <= 0) return false;
                output_.append(buffer, (size_t)got);
            }
        }
    }

    // Result: the exit status, or -1 if it did not end within the limit (it is then killed).
    int wait_exit() {
        const double deadline = seconds_now() + WAIT_LIMIT_S;
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(child_, &status, WNOHANG)) == 0 && seconds_now() < deadline) {
            char buffer[4096];
            struct pollfd fd = {master_, POLLIN, 0};
            if (poll(&fd, 1, 20) > 0 && read(master_, buffer, sizeof buffer) > 0) continue;
        }
        if (done == 0) {
            kill(child_, SIGKILL);
            waitpid(child_, &status, 0);
        }
        child_ = -1;
        return done == 0 ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }

    ~Terminal() {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    const std::string &output() const { return output_; }

private:
    int master_ = -1;
    pid_t child_ = -1;
    std::string output_;
    size_t seen_ = 0;
};

TEST(ModplayLive, KeysMoveBetweenOrdersChangeTheVolumePauseAndQuit) {
    const std::string song = write_song_file(three_order_song());
    const std::string capture = temp_file_path(".raw");
    Terminal terminal;
    ASSERT_TRUE(terminal.start({"--volume", "100", "--loop", song}, capture));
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
