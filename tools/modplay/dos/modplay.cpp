// MODPLAY.COM: modplay's live player on a real PC. The song plays from the timer interrupt (or,
// with --polling, from player_poll in this program's loop) through the Sound Blaster that
// card_detect finds. A one-line status shows where the song is as heard and the share of the
// processor the player's interrupt handlers (or player_poll) take, measured with the 8254.
// The options, keys, status line and pass watch are modplay's own core (tools/modplay/core/); what
// is here is the PC's: the card report, the BIOS clock, the 8254 and the screen.
//
// The music calls (music_position, music_pause, music_jump) need some 9.5 KB more than this 64 KiB
// program has left, so until it runs in protected mode it shows the sequencer's place (a DMA
// buffer, 46 ms, ahead of what is heard), pauses with the music volume at 0 and moves between
// orders with player_move_to_order.
//
// Messages for the listener go to standard output, so that "MODPLAY SONG.MOD > LOG.TXT" keeps
// them; refusals go to standard error, one line each, with errorlevel 1.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "output/detect.h"
#include "output/dsp_rate.h"
#include "output/interrupts.h"
#include "output/pc_ports.h"
#include "platform/dos/dos.h"
#include "platform/platform.h"
#include "player/failure.h"
#include "player/sequencer.h"
#include "player/song_place.h"
#include "player/song.h"
#include "player/voice_control.h"
#include "tools/modplay/core/keys.h"
#include "tools/modplay/core/options.h"
#include "tools/modplay/core/passes.h"
#include "tools/modplay/core/status.h"

namespace {

constexpr uint32_t BIOS_TICKS = 0x46C;
constexpr uint32_t PIT_HZ = 1193182;
constexpr uint32_t CLOCKS_PER_BIOS_TICK = 65536;
constexpr uint32_t STATUS_EVERY_TICKS = 2;  // about 0.1 s
// DOS's screen is 80 columns: a status line of 80 characters would wrap and scroll.
constexpr int SCREEN_COLUMNS = 80;
// What the renderer has already put into the DMA buffer when the pass ends: a buffer and a half.
constexpr uint32_t DRAIN_SAMPLES = 1024 + 512;
constexpr uint32_t MOD_TAG_AT = 1080;
constexpr uint32_t MOD_HEADER_BYTES = 1084;

[[noreturn]] void refuse(const char *format, const char *a = "", const char *b = "") {
    char line[200];
    snprintf(line, sizeof line, format, a, b);
    fputs("modplay: ", stderr);
    fputs(line, stderr);
    fputs("\n", stderr);
    exit(1);
}

// ---- Loading ---------------------------------------------------------------------------------
// Why song_load refused a file, as far as one can tell from outside the loader; a song larger
// than the heap is refused before it is read.
void check_song_file(const char *path) {
    const int handle = open(path, O_RDONLY);
    if (handle < 0) refuse("%s: cannot open the file (is the name right?)", path);
    const off_t size = lseek(handle, 0, SEEK_END);
    uint8_t tag[4] = {};
    const bool has_tag = size >= (off_t)MOD_HEADER_BYTES && lseek(handle, MOD_TAG_AT, SEEK_SET) >= 0 &&
                         read(handle, tag, 4) == 4;
    close(handle);
    if (!has_tag) refuse("%s: too short to be a MOD song", path);
    if (!song_tag_channel_count(tag)) refuse("%s: not a 31-sample MOD song with 4, 6 or 8 channels", path);
    if ((uint32_t)size > heap_largest_free()) {
        char sizes[60];
        snprintf(sizes, sizeof sizes, "%u KiB, %u KiB free", (unsigned)(size / 1024),
                 heap_largest_free() / 1024);
        refuse("%s: too large for the free memory (%s)", path, sizes);
    }
}

// ---- Playing ---------------------------------------------------------------------------------
struct Playback {
    ModplayOptions options;
    uint32_t dsp_rate;
    uint32_t volume;
    uint32_t start_ticks;
    uint32_t paused_ticks;  // BIOS ticks spent paused
    uint32_t pause_began;
    uint32_t poll_clocks;   // --polling: 8254 clocks spent in player_poll
    uint32_t end_at_ms;     // 0: the pass is not over yet
    bool paused;
    bool quit;
    bool status_on_screen;
    size_t shown_length;
    char shown[SCREEN_COLUMNS + 1];
};
Playback playback;

uint32_t bios_ticks(void) { return *(volatile uint32_t *)flat_pointer(BIOS_TICKS); }

uint32_t elapsed_ticks(void) {
    const uint32_t now = playback.paused ? playback.pause_began : bios_ticks();
    return now - playback.start_ticks - playback.paused_ticks;
}

uint32_t ticks_to_ms(uint32_t ticks) { return (uint32_t)((uint64_t)ticks * CLOCKS_PER_BIOS_TICK * 1000 / PIT_HZ); }

// The handlers' (or player_poll's) share of the time since the start, in tenths of a percent.
uint32_t cpu_share_tenths(void) {
    const uint32_t ticks = bios_ticks() - playback.start_ticks;
    if (!ticks) return 0;
    const uint64_t busy = (uint64_t)isr_clocks_spent() + playback.poll_clocks;
    return (uint32_t)(busy * 1000 / ((uint64_t)ticks * CLOCKS_PER_BIOS_TICK));
}

// The status line: the place the sequencer has reached, the time the song has played.
void format_status(char *line, size_t size) {
    ModplayStatus status = {};
    SongPlace place;
    interrupts_disable();
    player_song_place(&place);
    const PlayerState &p = player_state;
    status.volume = p.music_volume;
    status.song_length = p.song_length;
    interrupts_enable();
    status.started = place.started;
    status.order = place.order_playing + 1u;
    status.pattern = place.pattern_playing;
    status.row = place.row_playing;
    status.speed = place.speed;
    status.tempo = place.tempo;
    status.paused = playback.paused;
    status.rate = 1000;
    status.song_samples = ticks_to_ms(elapsed_ticks());
    status.cpu_tenths = (int32_t)cpu_share_tenths();
    modplay_status_format(&status, SCREEN_COLUMNS, line, size);
}

void poll_player(void);

// The status line, redrawn in place on the screen (standard error is always the console): a
// shorter line than the last is padded with blanks, as the console cannot erase to the line's
// end. The BIOS draws a character in a good fraction of a millisecond; when polling, the player
// is polled between short pieces, or a whole line would take longer than half of the DMA buffer.
void show_status(void) {
    char line[sizeof playback.shown];
    format_status(line, sizeof line);
    if (!strcmp(line, playback.shown)) return;
    size_t length = strlen(line);
    const size_t shown = playback.shown_length;
    memcpy(playback.shown, line, length + 1);
    playback.shown_length = length;
    for (; length < shown && length + 1 < sizeof line; ++length) line[length] = ' ';
    line[length] = 0;
    constexpr size_t PIECE = 4;
    write(2, "\r", 1);
    for (size_t at = 0; at < length; at += PIECE) {
        if (playback.options.polling) poll_player();
        write(2, line + at, length - at < PIECE ? length - at : PIECE);
    }
    playback.status_on_screen = true;
}

// Pausing stops the sequencer and silences the song; time stands still until it resumes.
void toggle_pause(void) {
    playback.paused = !playback.paused;
    if (playback.paused) {
        playback.pause_began = bios_ticks();
        player_set_music_volume(0);
    } else {
        playback.paused_ticks += bios_ticks() - playback.pause_began;
        player_set_music_volume((int)playback.volume);
    }
    modplay_passes_hold(playback.paused);
}

// The listener's move: the sequencer starts the order at its next tick, and the pass starts over.
void move_order(int delta) {
    const int32_t target = modplay_passes_move(delta);
    if (target < 0) return;
    interrupts_disable();
    const bool moved = player_move_to_order((uint8_t)target) == 0;
    interrupts_enable();
    if (!moved) modplay_passes_move_dropped();
    playback.end_at_ms = 0;
}

void take_key(int key) {
    if (key == 0) {
        int scan;
        while ((scan = console_poll_key()) < 0) {
        }
        key = MODPLAY_KEY_EXTENDED | scan;
    }
    const ModplayAction action = modplay_key_action(key);
    switch (action) {
        case MODPLAY_PAUSE: toggle_pause(); break;
        case MODPLAY_QUIT: playback.quit = true; break;
        case MODPLAY_ORDER_BACK:
        case MODPLAY_ORDER_FORWARD:
            move_order(action == MODPLAY_ORDER_BACK ? -1 : 1);
            break;
        case MODPLAY_VOLUME_UP:
        case MODPLAY_VOLUME_DOWN:
            playback.volume = modplay_volume_after(playback.volume, action);
            if (!playback.paused) player_set_music_volume((int)playback.volume);
            break;
        default: break;  // one song: n and p have nowhere to go
    }
}

void poll_player(void) { playback.poll_clocks += clocks_spent_in(player_poll); }

bool finished(void) {
    const ModplayOptions &o = playback.options;
    const uint32_t ms = ticks_to_ms(elapsed_ticks());
    if (o.seconds && ms >= o.seconds * 1000) return true;
    if (!modplay_passes_over()) return false;
    if (!playback.end_at_ms) playback.end_at_ms = ms + DRAIN_SAMPLES * 1000 / playback.dsp_rate + 1;
    return ms >= playback.end_at_ms;
}

// Whatever way the program ends, the player is stopped first.
void leave(void) {
    player_stop();
    if (playback.status_on_screen) fputs("\n", stderr);
    playback.status_on_screen = false;
}

}  // namespace

int main(int argc, char **argv) {
    const char *song_path = nullptr;
    ModplayOptions options = {};
    options.songs = &song_path;
    options.songs_room = 1;
    char text[1280];  // the usage text (under 1 KiB) or a refusal
    const ModplayParse parsed = modplay_parse_options(MODPLAY_DOS, argc, argv, &options, text, sizeof text);
    if (parsed == MODPLAY_PARSE_FAILED) refuse("%s (try MODPLAY --help)", text);
    if (parsed == MODPLAY_PARSE_HELP) {
        modplay_usage(MODPLAY_DOS, text, sizeof text);
        fputs(text, stdout);
        return 0;
    }
    check_song_file(song_path);
    Song *song = song_load(song_path);
    if (!song) refuse("%s: %s", song_path, player_failure_text(player_last_failure()));

    uint16_t port = 0;
    uint8_t irq = 0, dma = 0;
    if (card_detect(&port, &irq, &dma) != 0) {
        song_free(song);
        if (port) {
            char where[8];
            snprintf(where, sizeof where, "%x", port);
            refuse("the Sound Blaster at port %sh raised no interrupt on IRQ 2, 3, 5, 7 or 10", where);
        }
        refuse("no Sound Blaster found (no DSP answered at ports 210h to 260h)");
    }
    dma = card_dma_channel_setting(dma);
    char line[160];
    snprintf(line, sizeof line, "modplay: Sound Blaster at port %xh, IRQ %u, DMA channel %u\n", port, irq, dma);
    fputs(line, stdout);

    atexit(leave);
    if (player_start(song, (uint8_t)options.voices, (uint16_t)options.mix_rate, port, irq, dma,
                     options.polling ? 1 : 0) != 0) {
        song_free(song);
        refuse("the Sound Blaster did not start (no free DOS memory for its buffer?)");
    }
    isr_clock_divisor_set(options.polling ? 65536 : TIMER_DIVISOR);
    playback = Playback{};
    playback.options = options;
    playback.volume = options.music_volume;
    playback.dsp_rate = dsp_rate_played(options.mix_rate);
    player_set_music_volume((int)options.music_volume);
    modplay_passes_start(options.passes);
    playback.start_ticks = bios_ticks();

    snprintf(line, sizeof line, "modplay: %s: %u channels, %u orders, %u Hz%s\n", song_path,
             (unsigned)song->channel_count, (unsigned)song->song_length, (unsigned)playback.dsp_rate,
             options.polling ? ", polling" : "");
    fputs(line, stdout);
    fputs("  (space pause, q quit, left/right order, + - volume)\n", stdout);

    uint32_t last_status = 0;
    while (!playback.quit && !finished()) {
        if (options.polling) poll_player();
        // Every key typed since the last look acts, so keys typed in a burst all count.
        for (int key; !playback.quit && (key = console_poll_key()) >= 0;) take_key(key);
        const uint32_t now = bios_ticks();
        if (now - last_status >= STATUS_EVERY_TICKS) {
            show_status();
            last_status = now;
        }
    }
    show_status();
    format_status(line, sizeof line);
    player_stop();
    song_free(song);
    leave();
    fputs(line, stdout);
    fputs("\n", stdout);
    return 0;
}
