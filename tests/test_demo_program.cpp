// The demo program as it is started: its settings, the files it reads from the current folder,
// and its keys from a pipe with a window open; and the flow on a card that BLASTER moved.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "demo/demo_flow.h"
#include "platform/host/console.h"
#include "platform/host/machine.h"
#include "platform/host/settings.h"
#include "tests/support/demo_output.h"
#include "tests/support/song_fixture.h"
#include "tests/support/test_files.h"

namespace {

const std::string BINARY_DIR = MODPLAYER_BINARY_DIR;
const char *const FILES[] = {"music.mod", "effect.wav", "test.pal"};
const char *const EXPECTED_OUTPUT = DEMO_STDOUT;

struct DemoRun {
    int status;
    std::string out, err;
};

// A folder holding the demo's three files, the demo started in it.
class DemoProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty());
        dir_ = folder_.path();
        for (const char *name : FILES)
            ASSERT_TRUE(write_file(folder_.file(name), read_bytes(BINARY_DIR + "/" + name))) << name;
    }

    // `keys` is a shell command whose output is the demo's stdin. A demo that waits for ever is
    // ended by `timeout` after a minute and fails the test.
    DemoRun run(const std::string &keys, const std::string &environment = "") {
        const std::string command = "cd " + dir_ + " && " + keys + " | env SDL_AUDIODRIVER=dummy " +
                                    environment + " timeout 60 " + BINARY_DIR + "/demo >out.txt 2>err.txt";
        const int raw = system(command.c_str());
        return DemoRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(dir_ + "/out.txt"),
                       read_text(dir_ + "/err.txt")};
    }

    TempFolder folder_;
    std::string dir_;
};

TEST_F(DemoProgram, WithAWindowPipedKeysThatEndWithoutEscEndTheDemo) {
    // SDL's offscreen driver draws through Mesa's software renderer, which leaks at exit and
    // whose own threads ThreadSanitizer reports as racing; in a sanitizer build those reports
    // are not the demo's, so that run checks behaviour only. The dummy run keeps every check.
    for (const char *environment :
         {"SDL_VIDEODRIVER=dummy", "SDL_VIDEODRIVER=offscreen ASAN_OPTIONS=detect_leaks=0 TSAN_OPTIONS=report_bugs=0"}) {
        SCOPED_TRACE(environment);
        const DemoRun demo = run("printf x", environment);
        EXPECT_EQ(demo.status, 0) << demo.err;
        EXPECT_EQ(demo.out, EXPECTED_OUTPUT);
    }
}

TEST_F(DemoProgram, AMissingPaletteIsSaidOnStderrAndStdoutStaysEmpty) {
    ASSERT_EQ(remove((dir_ + "/test.pal").c_str()), 0);
    const DemoRun demo = run("true");
    EXPECT_EQ(demo.status, 0);
    EXPECT_EQ(demo.out, "");
    EXPECT_EQ(demo.err, "demo: no test.pal in " + dir_ + " (the demo reads its files from the current folder)\n");
}

TEST_F(DemoProgram, FilesThatAreNotFilesAndMalformedSettingsAreOneLineAndExit1) {
    const std::string long_value(500, '7');
    const struct {
        const char *what;
        const char *fifo;  // made in place of this file, or null
        std::string environment;
        std::string message;
    } cases[] = {
        {"a FIFO as test.pal", "test.pal", "", "demo: test.pal: is a FIFO (named pipe), not a file\n"},
        {"a FIFO as music.mod", "music.mod", "", "demo: music.mod: is a FIFO (named pipe), not a file\n"},
        {"BLASTER without D", nullptr, "BLASTER='A220 I7'",
         "demo: BLASTER=\"A220 I7\" is not a card setting (expected the form A220 I7 D1: port 200-2F0, "
         "IRQ 2-15, DMA 0-3; T1-6 and H5-7 with T6 where given)\n"},
        {"a long BLASTER", nullptr, "BLASTER=A" + long_value,
         "demo: BLASTER=\"A" + long_value.substr(0, 39) +
             "...\" is not a card setting (expected the form A220 I7 D1: port 200-2F0, IRQ 2-15, DMA 0-3; "
             "T1-6 and H5-7 with T6 where given)\n"},
        {"the lead out of range", nullptr, "MODPLAYER_AUDIO_LEAD_MS=3000",
         "demo: MODPLAYER_AUDIO_LEAD_MS=\"3000\" is not a number of milliseconds from 10 to 2000\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fifo) {
            const std::string path = dir_ + "/" + c.fifo;
            ASSERT_EQ(rename(path.c_str(), (path + ".saved").c_str()), 0);
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        }
        const DemoRun demo = run("true", c.environment);
        EXPECT_EQ(demo.status, 1);
        EXPECT_EQ(demo.out, "");
        EXPECT_EQ(demo.err, c.message);
        if (c.fifo) {
            const std::string path = dir_ + "/" + c.fifo;
            ASSERT_EQ(rename((path + ".saved").c_str(), path.c_str()), 0);
        }
    }
}

// ---- The flow in simulated time on a card BLASTER moved --------------------------------------

MemorySink played;

void advance_ms(uint32_t ms) { machine_advance((uint64_t)ms * (SIM_UNITS_PER_SECOND / 1000)); }
void key_gap() { advance_ms(50); }
void no_output(const char *, void *) {}

// Everything the card played while the flow ran with these keys, on the card BLASTER describes.
std::vector<uint8_t> flow_played(const char *blaster) {
    if (blaster) setenv("BLASTER", blaster, 1);
    else unsetenv("BLASTER");
    EXPECT_EQ(settings_problem(false), "");
    settings_reset_machine();
    memory_sink_free(&played);
    machine_set_audio_sink(memory_sink(&played));
    console_reset();
    console_set_input(CONSOLE_INPUT_QUEUE);
    console_queue_text("kxy\x1b");
    console_set_output(no_output, nullptr);
    console_set_wait(advance_ms);
    console_set_key_wait_hook(key_gap);
    EXPECT_EQ(demo_run(), 0);
    console_reset();
    machine_set_audio_sink(AudioSink{nullptr, nullptr});
    std::vector<uint8_t> bytes(played.bytes, played.bytes + played.count);
    memory_sink_free(&played);
    unsetenv("BLASTER");
    return bytes;
}

TEST_F(DemoProgram, ACardMovedByBlasterPlaysTheSameMusicAndEffectsAsTheDefaultOne) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    const std::vector<uint8_t> by_default = flow_played(nullptr);
    const std::vector<uint8_t> moved = flow_played("A240 I10 D3");
    const std::vector<uint8_t> low = flow_played("A220 I5 D0");
    EXPECT_EQ(chdir(cwd), 0);
    ASSERT_GT(by_default.size(), 22222u);
    EXPECT_GT(std::count_if(by_default.begin(), by_default.end(), [](uint8_t b) { return b != 0x80; }), 10000);
    EXPECT_TRUE(moved == by_default) << moved.size() << " bytes against " << by_default.size();
    EXPECT_TRUE(low == by_default) << low.size() << " bytes against " << by_default.size();
}

}  // namespace
