// The window shows the VGA as a monitor would: the DAC is applied when a frame is presented, so a
// palette change is seen on the pixels already drawn, and a fade is seen as it happens.
#include "platform/host/window.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/host/console.h"
#include "platform/host/sdl_library.h"
#include "platform/host/vga.h"

namespace {

constexpr uint8_t KEY_ESC = 27;
constexpr int SCALE_MAX = 8;
constexpr Uint32 PRESENT_INTERVAL_MS = 16;  // about 60 presents a second at most

// Keys whose PC code is 0 and then this scan code.
struct ScanKey {
    SDL_Keycode key;
    uint8_t scan;
};
const ScanKey ScanKeys[] = {
    {SDLK_UP, 0x48},     {SDLK_DOWN, 0x50},     {SDLK_LEFT, 0x4B},   {SDLK_RIGHT, 0x4D},
    {SDLK_HOME, 0x47},   {SDLK_END, 0x4F},      {SDLK_PAGEUP, 0x49}, {SDLK_PAGEDOWN, 0x51},
    {SDLK_INSERT, 0x52}, {SDLK_DELETE, 0x53},                                       // cursor block
    {SDLK_F1, 0x3B},     {SDLK_F2, 0x3C},       {SDLK_F3, 0x3D},     {SDLK_F4, 0x3E},
    {SDLK_F5, 0x3F},     {SDLK_F6, 0x40},       {SDLK_F7, 0x41},     {SDLK_F8, 0x42},
    {SDLK_F9, 0x43},     {SDLK_F10, 0x44},      {SDLK_F11, 0x85},    {SDLK_F12, 0x86},  // F-keys
};

// Keys with a character code that no text event carries (SDL sends text for printable keys only).
struct CodeKey {
    SDL_Keycode key;
    uint8_t code;
};
const CodeKey CodeKeys[] = {
    {SDLK_ESCAPE, 27}, {SDLK_RETURN, 13}, {SDLK_KP_ENTER, 13}, {SDLK_BACKSPACE, 8}, {SDLK_TAB, 9},
};
constexpr uint8_t SCAN_SHIFT_TAB = 0x0F;

// Zero-filled when allocated, so a new window starts as not closed and never presented. The shown_
// fields hold what the last present drew, and window_present compares the VGA with them to decide
// whether to draw again.
struct Window {
    const SdlLibrary *sdl;
    SDL_Window *window;
    SDL_Renderer *renderer;
    SDL_Texture *texture;
    bool closed_by_user;
    bool uncovered;
    bool ever_presented;
    uint8_t shown_mode;
    uint8_t shown_frame[VGA_FRAME_BYTES];
    uint8_t shown_dac[VGA_DAC_BYTES];
    uint32_t pixels[VGA_FRAME_BYTES];
    uint32_t presents;
    Uint32 last_present_ms;
};

Window *state;  // null while no window is open
// Kept outside Window so that the message outlives a failed open, whose Window is already freed.
// Each window_open empties it first.
char open_error[256];

// Tries the code table, then the scan table, then Ctrl with a letter (Ctrl-C queues 3). A plain
// printable key matches none of them and is queued by text_input from its text event, so one press
// is not queued twice.
void key_down(const SDL_Keysym &keysym) {
    for (const CodeKey &k : CodeKeys) {
        if (k.key != keysym.sym) continue;
        if (k.key == SDLK_TAB && (keysym.mod & KMOD_SHIFT))
            console_queue_scan_key(SCAN_SHIFT_TAB);
        else
            console_queue_key(k.code);
        return;
    }
    for (const ScanKey &k : ScanKeys) {
        if (k.key == keysym.sym) {
            console_queue_scan_key(k.scan);
            return;
        }
    }
    // Ctrl with a letter gives its control code and no text event.
    if ((keysym.mod & KMOD_CTRL) && keysym.sym >= SDLK_a && keysym.sym <= SDLK_z)
        console_queue_key((uint8_t)(keysym.sym - SDLK_a + 1));
}

// Every byte of a multi-byte UTF-8 character is 0x80 or above, so such a character is dropped
// whole: "aé" queues only 97. The unsigned type keeps those bytes from comparing as negative.
void text_input(const char *text) {
    // Only ASCII has the same code on a PC; other characters are left out.
    for (const unsigned char *c = (const unsigned char *)text; *c; ++c)
        if (*c >= 0x20 && *c < 0x7F) console_queue_key(*c);
}

// SDL follows the close of its last window with SDL_QUIT, so one click can arrive here twice; the
// first test keeps that to one Esc. The window is only hidden, because window_service is still
// polling through state; window_close does the freeing.
void closed_by_user(void) {
    if (state->closed_by_user) return;
    state->closed_by_user = true;
    state->sdl->HideWindow(state->window);
    console_queue_key(KEY_ESC);
}

void handle_event(const SDL_Event &event) {
    switch (event.type) {
        case SDL_QUIT:
            closed_by_user();
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE)
                closed_by_user();
            else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                     event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                state->uncovered = true;
            break;
        case SDL_KEYDOWN:
            if (!state->closed_by_user) key_down(event.key.keysym);
            break;
        case SDL_TEXTINPUT:
            if (!state->closed_by_user) text_input(event.text.text);
            break;
        default:
            break;
    }
}

// Takes things down in the reverse order of their creation. The null tests let it clear up a
// half-built Window, but sdl must be set and the video subsystem started, since the quit here
// balances window_open's init.
void destroy(Window *w) {
    if (w->texture) w->sdl->DestroyTexture(w->texture);
    if (w->renderer) w->sdl->DestroyRenderer(w->renderer);
    if (w->window) w->sdl->DestroyWindow(w->window);
    w->sdl->QuitSubSystem(SDL_INIT_VIDEO);
    free(w);
}

// A variable set to an empty value counts as unset.
bool display_named(void) {
    static const char *const DisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
    for (const char *name : DisplayVariables) {
        const char *value = getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// The error text is copied before destroy, whose own SDL calls could replace it.
WindowOpenResult fail(Window *w) {
    snprintf(open_error, sizeof open_error, "%s", w->sdl->GetError());
    destroy(w);
    return WINDOW_FAILED;
}

}  // namespace

// With a window already open, the title and scale are ignored and that window stays. state is set
// only once everything has been created, so a failed open leaves it null.
WindowOpenResult window_open(const char *title, int scale) {
    open_error[0] = '\0';
    if (state) return WINDOW_OPENED;
    if (!display_named()) return WINDOW_NO_DISPLAY;
    if (scale < 1) scale = 1;
    if (scale > SCALE_MAX) scale = SCALE_MAX;
    const SdlLibrary *sdl = sdl_library();
    if (!sdl) {
        snprintf(open_error, sizeof open_error, "%s", sdl_library_error());
        return WINDOW_FAILED;
    }
    // Must come before the init, when SDL would install its handlers; without it SDL turns SIGINT
    // and SIGTERM into SDL_QUIT events.
    sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (sdl->InitSubSystem(SDL_INIT_VIDEO) != 0) {
        snprintf(open_error, sizeof open_error, "%s", sdl->GetError());
        return WINDOW_FAILED;
    }
    Window *w = static_cast<Window *>(calloc(1, sizeof(Window)));
    if (!w) {
        sdl->QuitSubSystem(SDL_INIT_VIDEO);
        snprintf(open_error, sizeof open_error, "out of memory");
        return WINDOW_FAILED;
    }
    w->sdl = sdl;
    w->window = sdl->CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 VGA_WIDTH * scale, VGA_HEIGHT * scale, 0);
    if (!w->window) return fail(w);
    w->renderer = sdl->CreateRenderer(w->window, -1, 0);
    if (!w->renderer) return fail(w);
    // The texture stays 320 x 200 at any scale; the renderer stretches it over the window, to 960
    // x 600 at scale 3.
    w->texture = sdl->CreateTexture(w->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                   VGA_WIDTH, VGA_HEIGHT);
    if (!w->texture) return fail(w);
    sdl->StartTextInput();
    // This black is also what the RenderClear in each later present uses.
    sdl->SetRenderDrawColor(w->renderer, 0, 0, 0, 255);
    sdl->RenderClear(w->renderer);
    sdl->RenderPresent(w->renderer);
    state = w;
    return WINDOW_OPENED;
}

void window_close(void) {
    if (!state) return;
    destroy(state);
    state = nullptr;
}

bool window_is_open(void) { return state && !state->closed_by_user; }
const char *window_error(void) { return open_error; }

void window_service(void) {
    if (!state) return;
    SDL_Event event;
    while (state->sdl->PollEvent(&event)) handle_event(event);
    if (state->closed_by_user) {
        // Queued only when the queue is empty, so repeated calls do not pile up Esc codes and keys
        // typed before the close are read first.
        if (console_queued_keys() == 0) console_queue_key(KEY_ESC);
        return;
    }
    const Uint32 now = state->sdl->GetTicks();
    // Unsigned subtraction stays right when the millisecond count wraps: from 0xFFFFFFF8 to 8 is
    // 16, so a present is due.
    if (state->ever_presented && now - state->last_present_ms < PRESENT_INTERVAL_MS) return;
    if (window_present()) state->last_present_ms = now;
}

// Has no rate limit of its own; the interval is kept by window_service. In text mode the frame and
// DAC are not compared, as the picture is black whatever they hold.
bool window_present(void) {
    if (!state || state->closed_by_user) return false;
    Window &w = *state;
    const uint8_t mode = vga_mode();
    const bool graphics = mode == VGA_MODE_GRAPHICS;
    const bool changed = !w.ever_presented || w.uncovered || mode != w.shown_mode ||
                         (graphics && (memcmp(w.shown_frame, vga_frame_buffer(), VGA_FRAME_BYTES) ||
                                       memcmp(w.shown_dac, vga_dac(), VGA_DAC_BYTES)));
    if (!changed) return false;
    w.shown_mode = mode;
    memcpy(w.shown_frame, vga_frame_buffer(), VGA_FRAME_BYTES);
    memcpy(w.shown_dac, vga_dac(), VGA_DAC_BYTES);
    // Composed from the copies, so the next comparison is against exactly what was drawn.
    window_compose(w.shown_frame, w.shown_dac, mode, w.pixels);
    w.sdl->UpdateTexture(w.texture, nullptr, w.pixels, VGA_WIDTH * (int)sizeof(uint32_t));
    w.sdl->RenderClear(w.renderer);
    w.sdl->RenderCopy(w.renderer, w.texture, nullptr, nullptr);
    w.sdl->RenderPresent(w.renderer);
    w.ever_presented = true;
    w.uncovered = false;
    ++w.presents;
    return true;
}

uint32_t window_presents(void) { return state ? state->presents : 0; }

// Works from its arguments alone, without an open window. The palette is converted once, leaving
// one lookup per pixel: DAC entry 63, 32, 0 becomes 255, 130, 0, the pixel 0xFFFF8200.
void window_compose(const uint8_t *frame, const uint8_t *dac, uint8_t mode, uint32_t *pixels) {
    if (mode != VGA_MODE_GRAPHICS) {
        for (uint32_t i = 0; i < VGA_FRAME_BYTES; ++i) pixels[i] = 0xFF000000u;
        return;
    }
    uint32_t colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = 0xFF000000u | (uint32_t)vga_component_8bit(dac[3 * i]) << 16 |
                     (uint32_t)vga_component_8bit(dac[3 * i + 1]) << 8 |
                     vga_component_8bit(dac[3 * i + 2]);
    for (uint32_t i = 0; i < VGA_FRAME_BYTES; ++i) pixels[i] = colours[frame[i]];
}
