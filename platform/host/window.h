// The modelled VGA's screen in an SDL2 window, and the window's keys, which go into the console's
// key queue as a PC keyboard gives them. Everything here runs on the foreground thread.
#pragma once
#include <stdint.h>

enum WindowOpenResult {
    WINDOW_OPENED,
    WINDOW_NO_DISPLAY,  // no DISPLAY, WAYLAND_DISPLAY or SDL_VIDEODRIVER: nothing was tried
    WINDOW_FAILED,      // SDL could not open one; window_error tells why
};

// Opens a window of 320 x 200 pixels, each shown as scale x scale (1 .. 8), black until the first
// present. Result as above; on anything but WINDOW_OPENED nothing is left open.
WindowOpenResult window_open(const char *title, int scale);
void window_close(void);        // also after the user closed it; nothing when none is open
bool window_is_open(void);      // opened, and not closed by the user
const char *window_error(void); // why the latest window_open failed ("" otherwise)

// Takes the window's events: keys into the console's queue (Esc 27, printable keys their ASCII
// code, Enter 13, Backspace 8, Tab 9, Ctrl and a letter 1 .. 26, cursor and function keys 0 then
// the PC scan code). Closing the window hides it and from then on answers Esc whenever the
// queue is empty, so a program waiting for keys comes to its end. Then presents the screen if it
// changed, at most about 60 times a second. Meant as the console's idle hook and live time's
// foreground service; does nothing without a window.
void window_service(void);

// Presents now if the mode, the mode 0x13 frame buffer or the DAC changed since the last present
// (or the window was uncovered). Result: true when it presented.
bool window_present(void);
uint32_t window_presents(void);  // presents since window_open

// The screen as the window shows it: 320 x 200 pixels 0xFFRRGGBB, the frame buffer through the DAC
// (6-bit components scaled so that 63 is 255) in mode 0x13, black in text mode, whose text goes to
// the terminal.
void window_compose(const uint8_t *frame, const uint8_t *dac, uint8_t mode, uint32_t *pixels);
