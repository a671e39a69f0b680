// The host console beyond the three platform calls: one queue of key codes that the terminal, a
// window or a test feeds, where text goes, and how a wait passes (real or simulated time).
// All of it is used from the one thread that runs the program's flow.
#pragma once
#include <stdint.h>

// Where keys come from when the queue is empty.
enum ConsoleInput {
    CONSOLE_INPUT_STDIN,  // the terminal (raw, no echo) or a pipe; its end reads as Esc
    CONSOLE_INPUT_QUEUE,  // queued keys only; an empty queue reads as Esc (scripted runs)
};

// Empty queue, input from stdin, output to stdout, real-time waits, no hooks.
void console_reset(void);
void console_set_input(ConsoleInput input);

// Appends codes to the queue. A key without a character code is two codes: 0, then its scan
// code. Result: false when the queue is full (the code is dropped, as a full BIOS buffer does).
bool console_queue_key(uint8_t code);
bool console_queue_text(const char *text);   // each byte one code
bool console_queue_scan_key(uint8_t scan);   // 0, then the scan code
uint32_t console_queued_keys(void);

// Receives every string console_write is given, instead of stdout. Null: stdout again.
typedef void (*ConsoleSink)(const char *text, void *context);
void console_set_output(ConsoleSink sink, void *context);

// Whether console text also shows on the modelled screen, drawn by the video BIOS in mode 0x13
// as on a PC: when stdout is a terminal and no sink is set (the default), always, or never.
enum ConsoleScreen { CONSOLE_SCREEN_WHEN_TERMINAL, CONSOLE_SCREEN_ALWAYS, CONSOLE_SCREEN_NEVER };
void console_set_screen(ConsoleScreen screen);

// Makes console_wait_ms call this instead of sleeping: a test's simulated clock, or live time's
// wait, which serves the window meanwhile. Null: sleep.
typedef void (*ConsoleWait)(uint32_t milliseconds);
void console_set_wait(ConsoleWait wait);

typedef void (*ConsoleHook)(void);
// Runs at the start of every console_read_key, before a code is taken (tests look at the
// screen there; the modelled VGA's screenshots are taken at the same moment).
void console_set_key_wait_hook(ConsoleHook hook);
// Runs every few milliseconds while console_read_key waits for stdin, for a window to pump its
// events and queue keys. While one is set, the end of an stdin that gives no keys (a device such
// as /dev/null) does not end the input: the window queues Esc when it closes. The end of keys
// piped in or read from a file is the end of the input (Esc) all the same.
void console_set_idle(ConsoleHook idle);

// Switches a terminal on stdin to raw mode now rather than at the first console_read_key, so that
// keys typed from here on are neither echoed nor shown; it installs the same restoring handlers.
void console_take_terminal(void);

// Puts the terminal back as it was if console_read_key had switched it to raw mode (also done
// at exit and on a fatal signal).
void console_restore_terminal(void);
