// MODPLAY.COM: modplay's live player on a real PC. The song plays from the timer interrupt (or,
// with --polling, from player_poll in this program's loop) through the Sound Blaster that
// card_detect finds. A one-line status shows where the song is and the share of the processor
// the player's interrupt handlers (or player_poll) take, measured with the 8254.
//
// Messages for the listener go to standard output, so that "MODPLAY SONG.MOD > LOG.TXT" keeps
// them; refusals go to standard error, one line each, with errorlevel 1.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/detect.h"
#include "output/dsp_rate.h"
#include "output/interrupts.h"
#include "output/pc_ports.h"
#include "platform/dos/dos.h"
#include "platform/platform.h"
#include "player/failure.h"
#include "player/sequencer.h"
#include "player/song.h"
#include "player/voice_control.h"

namespace {

const char Usage[] =
    "usage: MODPLAY [options] SONG.MOD\n"
    "  Plays a 4, 6 or 8 channel MOD song through the Sound Blaster.\n"
    "  -t SECONDS       length to play (default: one pass of the song; at most 1800)\n"
    "  -r RATE          mixing rate in Hz, 3892 to 35000 (default 22222)\n"
    "  --voices N       voices mixed, 1 to 8 (default 8)\n"
    "  --volume N       music volume, 0 to 255 (default 255)\n"
    "  --loop           play the song again and again until stopped\n"
    "  --polling        render from the program's own loop instead of the timer interrupt\n"
    "  -h, --help       this text\n"
    "  Keys: space pause, q or Esc quit, left/right previous/next order, + and - volume.\n";

constexpr uint32_t SECONDS_MAX = 30 * 60;
constexpr uint32_t RATE_MIN = 3892;
constexpr uint32_t RATE_MAX = 35000;
constexpr int KEY_ESC = 27;
constexpr int SCAN_LEFT = 0x4B;
constexpr int SCAN_RIGHT = 0x4D;
constexpr int VOLUME_STEP = 16;
constexpr uint32_t BIOS_TICKS = 0x46C;
constexpr uint32_t PIT_HZ = 1193182;
constexpr uint32_t CLOCKS_PER_BIOS_TICK = 65536;
constexpr uint32_t STATUS_EVERY_TICKS = 2;  // about 0.1 s
// What the renderer has already put into the DMA buffer when the pass ends: a buffer and a half.
constexpr uint32_t DRAIN_SAMPLES = 1024 + 512;
constexpr uint32_t MOD_TAG_AT = 1080;
constexpr uint32_t MOD_HEADER_BYTES = 1084;

struct Options {
    const char *song_path = nullptr;
    uint32_t seconds = 0;
    uint16_t mix_rate = 22222;
    uint8_t voices = 8;
    uint8_t music_volume = 255;
    bool loop = false;
    bool polling = false;
};

[[noreturn]] void refuse(const char *format, const char *a = "", const char *b = "") {
    char line[200];
    snprintf(line, sizeof line, format, a, b);
    fputs("modplay: ", stderr);
    fputs(line, stderr);
    fputs("\n", stderr);
    exit(1);
}

uint32_t number(const char *name, const char *text, uint32_t low, uint32_t high) {
    uint32_t value = 0;
    bool ok = *text != 0;
    for (const char *p = text; *p && ok; ++p) {
        ok = *p >= '0' && *p <= '9' && value <= (high + 9u) / 10;
        value = value * 10 + (uint32_t)(*p - '0');
    }
    if (!ok || value < low || value > high) {
        char range[40];
        snprintf(range, sizeof range, "from %u to %u", low, high);
        char reason[80];
        snprintf(reason, sizeof reason, "%s takes a whole number %s", name, range);
        refuse("%s, not '%s'", reason, text);
    }
    return value;
}

bool same(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b) {
        const char x = *a >= 'A' && *a <= 'Z' ? (char)(*a + 32) : *a;
        if (x != *b) return false;
    }
    return *a == *b;
}

Options parse(int argc, char **argv, bool *help) {
    Options o;
    *help = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const bool takes_value = same(arg, "-t") || same(arg, "-r") || same(arg, "--voices") ||
                                 same(arg, "--volume");
        if (takes_value && i + 1 >= argc) refuse("%s needs a value (try MODPLAY --help)", arg);
        if (same(arg, "-h") || same(arg, "--help") || same(arg, "/?")) {
            *help = true;
            return o;
        } else if (same(arg, "-t")) {
            o.seconds = number("-t", argv[++i], 1, SECONDS_MAX);
        } else if (same(arg, "-r")) {
            o.mix_rate = (uint16_t)number("-r", argv[++i], RATE_MIN, RATE_MAX);
        } else if (same(arg, "--voices")) {
            o.voices = (uint8_t)number("--voices", argv[++i], 1, 8);
        } else if (same(arg, "--volume")) {
            o.music_volume = (uint8_t)number("--volume", argv[++i], 0, 255);
        } else if (same(arg, "--loop")) {
            o.loop = true;
        } else if (same(arg, "--polling")) {
            o.polling = true;
        } else if (arg[0] == '-' && arg[1]) {
            refuse("unknown option '%s' (try MODPLAY --help)", arg);
        } else if (o.song_path) {
            refuse("only one song at a time, got '%s' and '%s'", o.song_path, arg);
        } else {
            o.song_path = arg;
        }
    }
    if (!o.song_path) refuse("no song given (try MODPLAY --help)");
    return o;
}

// ---- Loading ---------------------------------------------------------------------------------
// Why song_load refused a file, as far as one can tell from outside the loader; a song larger
// than the heap is refused before it is read.
void check_song_file(const char *path) {
    const int handle = open(path, O_RDONLY);
    if (handle < 0) refuse("%s: cannot open the file (is the name right?)", path);
    const off_t size = lseek(handle, 0, SEEK_END);
    char tag[4] = {};
    const bool has_tag = size >= (off_t)MOD_HEADER_BYTES && lseek(handle, MOD_TAG_AT, SEEK_SET) >= 0 &&
                         read(handle, tag, 4) == 4;
    close(handle);
    if (!has_tag) refuse("%s: too short to be a MOD song", path);
    const bool known = !memcmp(tag, "M.K.", 4) || !memcmp(tag, "FLT4", 4) ||
                       !memcmp(tag, "6CHN", 4) || !memcmp(tag, "8CHN", 4);
    if (!known) refuse("%s: not a 31-sample MOD song with 4, 6 or 8 channels", path);
    if ((uint32_t)size > heap_largest_free()) {
        char sizes[60];
        snprintf(sizes, sizeof sizes, "%u KiB, %u KiB free", (unsigned)(size / 1024),
                 heap_largest_free() / 1024);
        refuse("%s: too large for the free memory (%s)", path, sizes);
    }
}

// ---- The end of one pass ---------------------------------------------------------------------
// The pass is over when playback comes back to an order it already played; from that tick on,
// unless looping, the song's voices are silent.
struct PassWatch {
    bool visited[SONG_MAX_ORDERS];
    bool looping;
    bool paused;
    volatile bool complete;
};
PassWatch watch;

int order_about_to_start(void) {
    const PlayerState &p = player_state;
    const bool row_tick = (int8_t)(p.tick_counter - 1) <= 0;
    if (!row_tick || p.row < PATTERN_ROWS) return -1;
    return p.order_position >= p.song_length ? 0 : p.order_position;
}

// In the timer interrupt (or player_poll) in place of player_tick.
void watched_tick(void) {
    if (watch.paused) return;
    const int order = order_about_to_start();
    if (order >= 0) {
        if (watch.visited[order]) watch.complete = true;
        watch.visited[order] = true;
    }
    if (watch.complete && !watch.looping) {
        for (int v = 0; v < player_state.channel_count; ++v)
            voice_table.voice_position[v] = voice_table.voice_end[v] = voice_table.voice_loop[v] = nullptr;
        return;
    }
    player_tick();
}

// ---- Playing ---------------------------------------------------------------------------------
struct Playback {
    Options options;
    uint32_t dsp_rate;
    int volume;
    uint32_t start_ticks;
    uint32_t paused_ticks;  // BIOS ticks spent paused
    uint32_t pause_began;
    uint32_t poll_clocks;   // --polling: 8254 clocks spent in player_poll
    uint32_t end_at_ms;     // 0: the pass is not over yet
    bool quit;
    bool status_on_screen;
    char shown[100];
};
Playback playback;

uint32_t bios_ticks(void) { return *(volatile uint32_t *)flat_pointer(BIOS_TICKS); }

uint32_t elapsed_ticks(void) {
    const uint32_t now = watch.paused ? playback.pause_began : bios_ticks();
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

void format_status(char *line, size_t size) {
    interrupts_disable();
    const PlayerState &p = player_state;
    const uint32_t playing = p.order_position ? p.order_position - 1u : 0u;
    const uint32_t pattern = p.song && playing < SONG_MAX_ORDERS ? p.song->orders[playing] : 0;
    const uint32_t row = p.row ? p.row - 1u : 0u;
    const uint32_t speed = p.speed, tempo = p.tempo, volume = p.music_volume, length = p.song_length;
    interrupts_enable();
    const uint32_t tenths = ticks_to_ms(elapsed_ticks()) / 100;
    const uint32_t cpu = cpu_share_tenths();
    snprintf(line, size,
             "order %3u/%-3u pattern %3u  row %2u  speed %2u  tempo %3u  %u:%02u.%u  volume %3u  cpu %2u.%u%%%s",
             playing + 1, length, pattern, row, speed, tempo, tenths / 600, tenths / 10 % 60, tenths % 10,
             volume, cpu / 10, cpu % 10, watch.paused ? "  paused" : "        ");
}

void poll_player(void);

// The status line, redrawn in place on the screen (standard error is always the console). The
// BIOS draws a character in a good fraction of a millisecond; when polling, the player is polled
// between short pieces, or a whole line would take longer than half of the DMA buffer.
void show_status(void) {
    char line[sizeof playback.shown];
    format_status(line, sizeof line);
    if (!strcmp(line, playback.shown)) return;
    memcpy(playback.shown, line, sizeof line);
    constexpr size_t PIECE = 4;
    write(2, "\r", 1);
    for (size_t at = 0, length = strlen(line); at < length; at += PIECE) {
        if (playback.options.polling) poll_player();
        write(2, line + at, length - at < PIECE ? length - at : PIECE);
    }
    playback.status_on_screen = true;
}

void move_order(int delta) {
    interrupts_disable();
    PlayerState &p = player_state;
    if (p.song && p.song_length) {
        const int playing = p.order_position ? p.order_position - 1 : 0;
        int target = playing + delta;
        if (target < 0) target = 0;
        if (target > p.song_length - 1) target = p.song_length - 1;
        p.order_position = (uint8_t)target;
        p.row = PATTERN_ROWS;
        p.tick_counter = 0;
        memset(watch.visited, 0, sizeof watch.visited);
        watch.complete = false;
    }
    interrupts_enable();
    playback.end_at_ms = 0;
}

void change_volume(int delta) {
    int volume = playback.volume + delta;
    if (volume < 0) volume = 0;
    if (volume > 255) volume = 255;
    playback.volume = volume;
    if (!watch.paused) player_set_music_volume(volume);
}

// Pausing stops the sequencer and silences the song; time stands still until it resumes.
void toggle_pause(void) {
    if (!watch.paused) {
        playback.pause_began = bios_ticks();
        player_set_music_volume(0);
        watch.paused = true;
    } else {
        playback.paused_ticks += bios_ticks() - playback.pause_began;
        watch.paused = false;
        player_set_music_volume(playback.volume);
    }
}

void take_key(int key) {
    switch (key) {
        case ' ': toggle_pause(); break;
        case 'q':
        case 'Q':
        case KEY_ESC: playback.quit = true; break;
        case '+':
        case '=': change_volume(VOLUME_STEP); break;
        case '-':
        case '_': change_volume(-VOLUME_STEP); break;
        case 0: {
            int scan;
            while ((scan = console_poll_key()) < 0 && !playback.quit) {
            }
            if (scan == SCAN_LEFT) move_order(-1);
            if (scan == SCAN_RIGHT) move_order(1);
            break;
        }
        default: break;
    }
}

void poll_player(void) {
    interrupts_disable();
    port_out(PIT_CONTROL, 0x00);
    uint16_t before = port_in(PIT_COUNTER_0);
    before = (uint16_t)(before | port_in(PIT_COUNTER_0) << 8);
    interrupts_enable();
    player_poll();
    interrupts_disable();
    port_out(PIT_CONTROL, 0x00);
    uint16_t after = port_in(PIT_COUNTER_0);
    after = (uint16_t)(after | port_in(PIT_COUNTER_0) << 8);
    interrupts_enable();
    // The BIOS runs counter 0 in mode 3 from 65536: two counts per clock, twice a period.
    const uint32_t counted = before >= after ? before - after : before + 65536u - after;
    playback.poll_clocks += counted / 2;
}

bool finished(void) {
    const Options &o = playback.options;
    const uint32_t ms = ticks_to_ms(elapsed_ticks());
    if (o.seconds) return ms >= o.seconds * 1000;
    if (o.loop || !watch.complete) return false;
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
    bool help = false;
    const Options options = parse(argc, argv, &help);
    if (help) {
        fputs(Usage, stdout);
        return 0;
    }
    check_song_file(options.song_path);
    Song *song = song_load(options.song_path);
    if (!song) refuse("%s: %s", options.song_path, player_failure_text(player_last_failure()));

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
    if (player_start(song, options.voices, options.mix_rate, port, irq, dma, options.polling ? 1 : 0) != 0) {
        song_free(song);
        refuse("the Sound Blaster did not start (no free DOS memory for its buffer?)");
    }
    isr_clock_divisor_set(options.polling ? 65536 : TIMER_DIVISOR);
    playback = Playback{};
    playback.options = options;
    playback.volume = options.music_volume;
    playback.dsp_rate = dsp_rate_played(options.mix_rate);
    watch = PassWatch{};
    watch.looping = options.loop;
    player_set_music_volume(options.music_volume);
    set_tick_handler(watched_tick);
    playback.start_ticks = bios_ticks();

    snprintf(line, sizeof line, "modplay: %s: %u channels, %u orders, %u Hz%s\n", options.song_path,
             (unsigned)song->channel_count, (unsigned)song->song_length, playback.dsp_rate,
             options.polling ? ", polling" : "");
    fputs(line, stdout);
    fputs("  (space pause, q quit, left/right order, + - volume)\n", stdout);

    uint32_t last_status = 0;
    while (!playback.quit && !finished()) {
        if (options.polling) poll_player();
        const int key = console_poll_key();
        if (key >= 0) take_key(key);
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
