// The console of the modelled PC: text to stdout, keys from one queue fed by the terminal, a pipe,
// a window or a test, and waits in real or simulated time.
//
// A PC's keyboard read gives a character code, or 0 and then the scan code for keys without one
// (cursor and function keys). A terminal sends those keys as escape sequences instead; they are
// translated here. A pipe's bytes are taken as codes unchanged, so a script can send "\0H" for up.
#include "platform/host/console.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/host/vga.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t KEY_ESC = 27;
constexpr uint32_t QUEUE_SIZE = 256;
// A lone Esc and the start of an escape sequence differ only by what follows at once.
constexpr int ESCAPE_FOLLOW_MS = 30;
constexpr int IDLE_INTERVAL_MS = 10;

// Terminal escape sequences and the PC scan codes of the same keys.
struct SequenceKey {
    char final_byte;  // letter ending "ESC [" or "ESC O", or '~' after a number
    int number;       // the number before '~' (0 for letter forms)
    uint8_t scan;
};
const SequenceKey SequenceKeys[] = {
    {'A', 0, 0x48}, {'B', 0, 0x50}, {'C', 0, 0x4D}, {'D', 0, 0x4B},   // up, down, right, left
    {'H', 0, 0x47}, {'F', 0, 0x4F},                                   // home, end
    {'P', 0, 0x3B}, {'Q', 0, 0x3C}, {'R', 0, 0x3D}, {'S', 0, 0x3E},   // F1 .. F4
    {'~', 1, 0x47}, {'~', 2, 0x52}, {'~', 3, 0x53}, {'~', 4, 0x4F},   // home, insert, delete, end
    {'~', 5, 0x49}, {'~', 6, 0x51}, {'~', 7, 0x47}, {'~', 8, 0x4F},   // page up, page down, home, end
    {'~', 11, 0x3B}, {'~', 12, 0x3C}, {'~', 13, 0x3D}, {'~', 14, 0x3E},  // F1 .. F4
    {'~', 15, 0x3F}, {'~', 17, 0x40}, {'~', 18, 0x41}, {'~', 19, 0x42},  // F5 .. F8
    {'~', 20, 0x43}, {'~', 21, 0x44}, {'~', 23, 0x85}, {'~', 24, 0x86},  // F9 .. F12
};

struct ConsoleState {
    uint8_t queue[QUEUE_SIZE];
    uint32_t head;   // next code to hand out
    uint32_t count;
    ConsoleInput input = CONSOLE_INPUT_STDIN;
    bool stdin_ended;
    ConsoleSink sink;
    void *sink_context;
    ConsoleScreen screen = CONSOLE_SCREEN_WHEN_TERMINAL;
    ConsoleWait wait;
    ConsoleHook key_wait_hook;
    ConsoleHook idle;
};

ConsoleState console;

struct TerminalState {
    bool is_terminal;  // stdin, as found at the latest read
    bool raw;
    bool restore_installed;
    struct termios saved;
};

TerminalState terminal;

void restore_on_signal(int signal_number) {
    console_restore_terminal();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// No echo and no line editing, so each key arrives at once; Enter comes as 13 as on a PC.
// Signals stay on: Ctrl-C still ends the program, and the handler puts the terminal back.
void terminal_prepare() {
    terminal.is_terminal = isatty(STDIN_FILENO);
    if (!terminal.is_terminal || terminal.raw) return;
    if (tcgetattr(STDIN_FILENO, &terminal.saved) != 0) return;
    struct termios raw = terminal.saved;
    raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    raw.c_iflag &= ~(tcflag_t)ICRNL;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    terminal.raw = true;
    if (terminal.restore_installed) return;
    terminal.restore_installed = true;
    atexit(console_restore_terminal);
    static const int FatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int s : FatalSignals) signal(s, restore_on_signal);
}

bool queue_push(uint8_t code) {
    if (console.count == QUEUE_SIZE) return false;
    console.queue[(console.head + console.count) % QUEUE_SIZE] = code;
    ++console.count;
    return true;
}

int queue_pop() {
    const uint8_t code = console.queue[console.head];
    console.head = (console.head + 1) % QUEUE_SIZE;
    --console.count;
    return code;
}

bool stdin_gives_keys() {
    struct stat status;
    return fstat(STDIN_FILENO, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISREG(status.st_mode));
}

// One byte from stdin within timeout_ms (-1: no limit). Result: the byte, -1 on timeout,
// -2 at the end of input (or an error, which ends it as well).
int read_stdin_byte(int timeout_ms) {
    struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
    for (;;) {
        const int ready = poll(&fd, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -2;
        if (ready == 0) return -1;
        uint8_t byte;
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1) return byte;
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return -2;
    }
}

// After ESC from a terminal: queues Esc, the key's 0 and scan code, or nothing for a sequence
// we do not know.
void read_escape_sequence() {
    int byte = read_stdin_byte(ESCAPE_FOLLOW_MS);
    if (byte != '[' && byte != 'O') {
        queue_push(KEY_ESC);
        if (byte >= 0) queue_push(byte == 127 ? 8 : (uint8_t)byte);
        return;
    }
    int number = 0;
    bool first_number = true;
    for (;;) {
        byte = read_stdin_byte(ESCAPE_FOLLOW_MS);
        if (byte < 0) return;  // cut short: drop it
        if (byte >= '0' && byte <= '9') {
            if (first_number && number < 1000) number = number * 10 + (byte - '0');
        } else if (byte == ';') {
            first_number = false;  // modifiers (Shift, Ctrl) follow; the key stays the same
        } else if (byte >= 0x40 && byte <= 0x7E) {
            break;
        } else {
            return;
        }
    }
    if (byte != '~') number = 0;
    for (const SequenceKey &key : SequenceKeys) {
        if (key.final_byte == byte && key.number == number) {
            console_queue_scan_key(key.scan);
            return;
        }
    }
}

// Waits for stdin to give at least one code (queued), or for the input to end.
void fill_from_stdin() {
    terminal_prepare();
    while (console.count == 0) {
        if (console.stdin_ended) {
            // Keys piped in or read from a file are a script: its end is the end, also with a
            // window open. Only an input that never gives keys (such as /dev/null) leaves the
            // window's keys to go on.
            if (!console.idle || stdin_gives_keys()) return;
            console.idle();
            struct timespec pause = {0, IDLE_INTERVAL_MS * 1000000L};
            nanosleep(&pause, nullptr);
            continue;
        }
        const int byte = read_stdin_byte(console.idle ? IDLE_INTERVAL_MS : -1);
        if (byte == -2) {
            console.stdin_ended = true;
        } else if (byte >= 0) {
            if (!terminal.is_terminal) {
                queue_push((uint8_t)byte);
            } else if (byte == KEY_ESC) {
                read_escape_sequence();
            } else {
                queue_push(byte == 127 ? 8 : (uint8_t)byte);  // the PC's Backspace is 8
            }
        }
        if (console.idle) console.idle();
    }
}

}  // namespace

void console_reset(void) {
    console = ConsoleState{};
}

void console_set_input(ConsoleInput input) { console.input = input; }

bool console_queue_key(uint8_t code) { return queue_push(code); }

bool console_queue_text(const char *text) {
    bool all = true;
    for (; text && *text; ++text) all = queue_push((uint8_t)*text) && all;
    return all;
}

bool console_queue_scan_key(uint8_t scan) {
    if (console.count + 2 > QUEUE_SIZE) return false;  // both halves or neither
    queue_push(0);
    queue_push(scan);
    return true;
}

uint32_t console_queued_keys(void) { return console.count; }

void console_set_output(ConsoleSink sink, void *context) {
    console.sink = sink;
    console.sink_context = context;
}

void console_set_wait(ConsoleWait wait) { console.wait = wait; }
void console_set_key_wait_hook(ConsoleHook hook) { console.key_wait_hook = hook; }
void console_set_idle(ConsoleHook idle) { console.idle = idle; }

void console_take_terminal(void) { terminal_prepare(); }

void console_restore_terminal(void) {
    if (!terminal.raw) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &terminal.saved);
    terminal.raw = false;
}

void console_set_screen(ConsoleScreen screen) { console.screen = screen; }

void console_write(const char *text) {
    if (!text) return;
    // On a PC, DOS writes console text to the screen through the BIOS unless it is redirected.
    const bool on_screen = console.screen == CONSOLE_SCREEN_ALWAYS ||
                           (console.screen == CONSOLE_SCREEN_WHEN_TERMINAL && !console.sink &&
                            isatty(STDOUT_FILENO));
    if (on_screen) vga_teletype(text);
    if (console.sink) {
        console.sink(text, console.sink_context);
        return;
    }
    fputs(text, stdout);
    fflush(stdout);
}

int console_read_key(void) {
    vga_key_wait_screenshot();
    if (console.key_wait_hook) console.key_wait_hook();
    if (console.count == 0 && console.input == CONSOLE_INPUT_STDIN) fill_from_stdin();
    if (console.count == 0) return KEY_ESC;  // the input has ended: a scripted run ends too
    return queue_pop();
}

// The modelled PC's console looks at no keyboard while it waits.
void hardware_wait_ms(uint32_t milliseconds) { console_wait_ms(milliseconds); }

void console_wait_ms(uint32_t milliseconds) {
    if (console.wait) {
        console.wait(milliseconds);
        return;
    }
    struct timespec left = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
