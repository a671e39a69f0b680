// The host console: the key queue, stdin as a pipe and as a terminal, output and waits.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/console.h"
#include "platform/platform.h"

namespace {

// Checks which codes console_read_key delivers from each source: the in-memory queue, a pipe, a
// pseudo-terminal and an idle callback. The console's state and descriptor 0 are shared by the
// whole process, so the fixture resets the one and saves the other before each test, and puts both
// back afterwards. Tests swap stdin or install callbacks, then compare the codes read with a
// literal list. Reading past the end of the input on purpose shows that the end itself reads as
// Esc, 27.
class Console : public ::testing::Test {
protected:
    void SetUp() override {
        console_reset();
        saved_stdin_ = dup(STDIN_FILENO);
    }
    void TearDown() override {
        // Runs while descriptor 0 is still the test's own terminal; after the dup2 below it would
        // be the original stdin.
        console_restore_terminal();
        dup2(saved_stdin_, STDIN_FILENO);
        close(saved_stdin_);
        console_reset();
    }

    // Puts fd on stdin (closing fd itself).
    static void use_as_stdin(int fd) {
        dup2(fd, STDIN_FILENO);
        close(fd);
    }

    static std::vector<int> read_keys(int count) {
        std::vector<int> keys;
        for (int i = 0; i < count; ++i) keys.push_back(console_read_key());
        return keys;
    }

    int saved_stdin_ = -1;
};

TEST_F(Console, QueuedKeysComeInOrderThenEscWhenScripted) {
    console_set_input(CONSOLE_INPUT_QUEUE);
    EXPECT_TRUE(console_queue_text("a1"));
    EXPECT_TRUE(console_queue_scan_key(0x3B));  // F1
    EXPECT_TRUE(console_queue_key(13));
    // Counts codes, not keys: 'a', '1', the pair 0 and 0x3B, and 13. The seven reads below
    // therefore run two past the end.
    EXPECT_EQ(console_queued_keys(), 5u);
    EXPECT_EQ(read_keys(7), (std::vector<int>{'a', '1', 0, 0x3B, 13, 27, 27}));
}

TEST_F(Console, FullQueueDropsKeysButNeverHalfAKey) {
    console_set_input(CONSOLE_INPUT_QUEUE);
    int accepted = 0;
    while (console_queue_key('x')) ++accepted;
    EXPECT_EQ(accepted, 256);
    read_keys(1);
    // One read left 255 of 256 places taken. A scan key needs two, 0 and 0x48, so it is refused
    // whole, while the single code 'y' still fits.
    EXPECT_FALSE(console_queue_scan_key(0x48)) << "room for one code only";
    EXPECT_TRUE(console_queue_key('y'));
    // The 255 remaining 'x' fill indexes 0 to 254, 'y' is at 255, and the read after the last code
    // gives Esc.
    std::vector<int> keys = read_keys(257);
    EXPECT_EQ(keys[254], 'x');
    EXPECT_EQ(keys[255], 'y');
    EXPECT_EQ(keys[256], 27);
}

TEST_F(Console, PipeBytesAreCodesAndItsEndIsEsc) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char bytes[] = {'q', 0, 'H', 27, '\x7f', '\r'};
    ASSERT_EQ(write(fds[1], bytes, sizeof bytes), (ssize_t)sizeof bytes);
    // With the last write end closed, reads past the six bytes meet end of file instead of
    // blocking.
    close(fds[1]);
    use_as_stdin(fds[0]);
    // A pipe is taken as it stands: no translation of escape sequences, Backspace or Enter.
    EXPECT_EQ(read_keys(8), (std::vector<int>{'q', 0, 'H', 27, 127, 13, 27, 27}));
}

TEST_F(Console, QueuedKeysComeBeforeStdin) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "p", 1), 1);
    close(fds[1]);
    use_as_stdin(fds[0]);
    console_queue_key('k');
    EXPECT_EQ(read_keys(3), (std::vector<int>{'k', 'p', 27}));
}

TEST_F(Console, TerminalKeysBecomePcCodes) {
    // The master end plays the keyboard: what is written there arrives on the slave as typed
    // input. O_NOCTTY keeps either end from becoming the test's controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    use_as_stdin(slave);

    // The first read switches the terminal to raw mode, and a key typed before it is not lost.
    ASSERT_EQ(write(master, "a", 1), 1);
    EXPECT_EQ(console_read_key(), 'a');
    // Ctrl+left yields the plain left arrow's 0x4B, the modifier being ignored. The unknown
    // "\x1b[99~" yields no code, so the next read is already Backspace.
    const char typed[] = "\x1b[A\x1b[1;5D\x1bOP\x1b[15~\x1b[99~\x7f\r";
    ASSERT_EQ(write(master, typed, strlen(typed)), (ssize_t)strlen(typed));
    const struct {
        int code;
        const char *what;
    } expected[] = {
        {0, "up"},        {0x48, "up"},   {0, "Ctrl+left"}, {0x4B, "Ctrl+left"},
        {0, "F1"},      {0x3B, "F1"},     {0, "F5"},      {0x3F, "F5"},     {8, "unknown dropped, Backspace"},
        {13, "Enter"},
    };
    for (const auto &e : expected) EXPECT_EQ(console_read_key(), e.code) << e.what;

    ASSERT_EQ(write(master, "\x1b", 1), 1);  // a lone Esc: nothing follows in time
    // Must be read before more is written, or the next bytes would follow this Esc in time.
    EXPECT_EQ(console_read_key(), 27);
    ASSERT_EQ(write(master, "\x1bx", 2), 2);  // Alt+x: Esc, then x
    EXPECT_EQ(read_keys(2), (std::vector<int>{27, 'x'}));

    console_restore_terminal();
    close(master);
}

void append_text(const char *text, void *context) { static_cast<std::string *>(context)->append(text); }

// Global because the wait callback receives no context pointer; the test clears it before use.
std::vector<uint32_t> waits;
void record_wait(uint32_t ms) { waits.push_back(ms); }

int hook_calls = 0;
void count_hook() { ++hook_calls; }

TEST_F(Console, OutputWaitsAndKeyWaitHookGoWhereTheyAreSent) {
    std::string text;
    console_set_output(append_text, &text);
    console_write("Press Esc");
    console_write("\n\n");
    console_write(nullptr);
    EXPECT_EQ(text, "Press Esc\n\n");

    waits.clear();
    console_set_wait(record_wait);
    console_wait_ms(20);
    console_wait_ms(0);
    EXPECT_EQ(waits, (std::vector<uint32_t>{20, 0}));

    console_set_input(CONSOLE_INPUT_QUEUE);
    hook_calls = 0;
    console_set_key_wait_hook(count_hook);
    console_queue_key('z');
    read_keys(2);
    // One call per read, both for the queued 'z' and for the Esc of the empty queue.
    EXPECT_EQ(hook_calls, 2);
}

TEST_F(Console, IdleHookFeedsKeysWhileStdinHasEnded) {
    use_as_stdin(open("/dev/null", O_RDONLY));
    hook_calls = 0;
    console_set_idle([] {
        // The first two calls queue nothing, so one read has to keep calling the idle function
        // until the third supplies 'w'.
        if (++hook_calls == 3) console_queue_key('w');
    });
    EXPECT_EQ(console_read_key(), 'w') << "with a window open, the end of stdin is not the end";
    console_set_idle(nullptr);
    EXPECT_EQ(console_read_key(), 27);
}

TEST_F(Console, RealWaitSleeps) {
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    console_wait_ms(30);
    clock_gettime(CLOCK_MONOTONIC, &end);
    // The nanosecond difference may be negative: from 1.99 s to 2.02 s gives 1000 - 970 = 30 ms.
    const double elapsed_ms = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
    EXPECT_GE(elapsed_ms, 29.0);
}

}  // namespace
