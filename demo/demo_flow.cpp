#include "demo/demo_flow.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "demo/vga.h"
#include "output/detect.h"
#include "platform/platform.h"
#include "player/failure.h"
#include "player/sequencer.h"
#include "player/song.h"
#include "player/sound.h"
#include "player/voice_control.h"

namespace {

constexpr uint8_t VOICE_COUNT = 8;
constexpr uint16_t MIX_RATE = 22222;
constexpr uint8_t TIMER_DRIVEN = 0;  // polling flag: the timer interrupt renders
constexpr int32_t MUSIC_VOLUME = 192;
constexpr int32_t PALETTE_FILE_BYTES = 768;
constexpr int32_t EFFECT_VOICE = 7;
constexpr int KEY_ESC = 27;
constexpr int FADE_REPEATS = 10000;  // the palette fade's only timing
constexpr uint32_t FADE_OUT_STEP_MS = 20;

constexpr uint8_t MODE_GRAPHICS = 0x13;
constexpr uint8_t MODE_TEXT = 0x03;
constexpr int32_t SCREEN_WIDTH = 320;
constexpr int32_t SCREEN_HEIGHT = 200;
constexpr int RECTANGLES = 99;
// The card's intake is known a moment after the start, or, when it takes nothing, after about a
// second (player_output_check); the wait gives up at half as long again.
constexpr uint32_t INTAKE_WAIT_MS = 10;
constexpr int INTAKE_WAITS_MAX = 150;

constexpr int NOTICES_MAX = 4;
constexpr size_t NOTICE_BYTES = 100;
struct Notices {
    bool holding;
    int count;
    char line[NOTICES_MAX][NOTICE_BYTES];
};
Notices notices;

Song *demo_song;
Sound *demo_sound;
Palette demo_palette;

// Colour c fills columns c - 1 .. 320 - c and rows c - 1 .. 200 - c, one pixel inside colour c - 1.
void draw_test_picture() {
    for (int32_t c = 1; c <= RECTANGLES; ++c)
        for (int32_t x = c - 1; x <= SCREEN_WIDTH - c; ++x)
            for (int32_t y = c - 1; y <= SCREEN_HEIGHT - c; ++y) vga_put_pixel(x, y, (uint8_t)c);
}

void clear_screen() {
    for (int32_t x = 0; x < SCREEN_WIDTH; ++x)
        for (int32_t y = 0; y < SCREEN_HEIGHT; ++y) vga_put_pixel(x, y, 0);
}

// Entry 0 goes from red to cyan. The first step's red of 64 is taken by the DAC as 0.
void fade_entry_zero() {
    for (int k = 0; k < 64; ++k)
        for (int n = 0; n < FADE_REPEATS; ++n)
            vga_set_dac_entry(0, (uint8_t)(64 - k), (uint8_t)k, (uint8_t)k);
}

// One line for standard error: written at once, or held (demo_hold_notices).
void notice(const char *text) {
    char line[NOTICE_BYTES];
    size_t length = strlen(text);
    if (length > sizeof line - 2) length = sizeof line - 2;
    memcpy(line, text, length);
    line[length] = '\n';
    line[length + 1] = 0;
    if (!notices.holding) {
        fputs(line, stderr);
    } else if (notices.count < NOTICES_MAX) {
        memcpy(notices.line[notices.count++], line, sizeof line);
    }
}

// A file the flow goes without, in the loaders' words; one that does not fit is too large for
// the memory that is free.
void say_not_loaded(const char *name, const char *going_on) {
    const PlayerFailure why = player_last_failure();
    char line[NOTICE_BYTES];
    snprintf(line, sizeof line, "demo: %s: %s, %s", name,
             why == PLAYER_FAILURE_OUT_OF_MEMORY ? "too large for the free memory" : player_failure_text(why), going_on);
    notice(line);
}

// Waits until the DMA controller's count shows the card taking data, or not doing so for about
// a second; at least one wait, so that the flow's first console call is always this one.
// Result: false in the second case.
bool card_takes_data(void) {
    for (int waits = 0; waits < INTAKE_WAITS_MAX; ++waits) {
        console_wait_ms(INTAKE_WAIT_MS);
        const int32_t intake = player_output_check();
        if (intake != 0) return intake > 0;
    }
    return true;  // no verdict (no clock): nothing to say
}

// The interrupt handlers read the song and the sound until the player has stopped.
void stop_and_free() {
    player_stop();
    song_free(demo_song);
    sound_free(demo_sound);
    demo_song = nullptr;
    demo_sound = nullptr;
}

}  // namespace

int demo_run(void) {
    // The program's static storage as at its start, also when a test runs the flow again.
    demo_song = nullptr;
    demo_sound = nullptr;
    memset(&demo_palette, 0, sizeof demo_palette);
    notices.count = 0;

    uint16_t port = 0;
    uint8_t irq = 0;
    uint8_t dma = 0;
    // A failed detection reports port 0 or IRQ 0, which belong to the DMA controller and the
    // timer: handing them to the player would take over the timer's line. Go on without sound.
    const bool card_found = card_detect(&port, &irq, &dma) == 0;
    demo_song = song_load("music.mod");
    if (!demo_song) say_not_loaded("music.mod", "going on without music");
    bool playing = false;
    char line[NOTICE_BYTES];
    if (card_found) {
        dma = card_dma_channel_setting(dma);
        playing = player_start(demo_song, VOICE_COUNT, MIX_RATE, port, irq, dma, TIMER_DRIVEN) == 0;
        if (!playing) {
            snprintf(line, sizeof line, "demo: cannot play: %s, going on without sound",
                     player_failure_text(player_last_failure()));
            notice(line);
        }
    } else if (port) {
        snprintf(line, sizeof line, "demo: the Sound Blaster at %xh raised no interrupt, going on without sound", port);
        notice(line);
    } else {
        notice("demo: no Sound Blaster found, going on without sound");
    }
    player_set_music_volume(MUSIC_VOLUME);
    demo_sound = sound_load("effect.wav");
    if (!demo_sound) say_not_loaded("effect.wav", "the keys play nothing");
    // A card on another DMA channel than BLASTER's D plays nothing, ever: say so and end.
    if (playing && !card_takes_data()) {
        snprintf(line, sizeof line, "demo: the card takes no data on DMA channel %u: check D in BLASTER", dma);
        notice(line);
        stop_and_free();
        demo_write_notices();
        return 1;
    }

    FILE *palette_file = fopen("test.pal", "rb");
    if (!palette_file) {
        stop_and_free();
        demo_write_notices();
        return 0;
    }
    // Only the last 768 bytes count. A short file leaves the rest of the palette as it was.
    fseek(palette_file, -PALETTE_FILE_BYTES, SEEK_END);
    const size_t items = fread(demo_palette.rgb, PALETTE_FILE_BYTES, 1, palette_file);
    (void)items;
    for (uint8_t &component : demo_palette.rgb) component = (uint8_t)(component >> 2);

    video_set_mode(MODE_GRAPHICS);
    vga_load_palette(&demo_palette);
    draw_test_picture();
    console_write("Press any key to set palette...\n\n");
    console_read_key();
    clear_screen();
    fade_entry_zero();

    console_write("Press any key to play effect sound...\n");
    console_write("Press Esc to exit...");
    while (console_read_key() != KEY_ESC)
        if (demo_sound) voice_play(EFFECT_VOICE, demo_sound);

    video_set_mode(MODE_TEXT);
    demo_write_notices();
    fclose(palette_file);
    console_write("\nORBELT studio.\n");
    for (int32_t volume = MUSIC_VOLUME; volume >= 0; --volume) {
        console_wait_ms(FADE_OUT_STEP_MS);
        player_set_music_volume(volume);
    }
    player_set_music_volume(0);
    stop_and_free();
    console_write("\n Bye... See you next time...\n\n");
    return 0;
}

void demo_hold_notices(bool hold) { notices.holding = hold; }

void demo_write_notices(void) {
    for (int i = 0; i < notices.count; ++i) fputs(notices.line[i], stderr);
    notices.count = 0;
}

void demo_say_no_palette(const char *folder) {
    fprintf(stderr, "demo: no test.pal in %s (the demo reads its files from the current folder)\n", folder);
}
