#include "tools/modplay/play_live.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "mixer/voices.h"
#include "output/interrupts.h"
#include "platform/host/console.h"
#include "platform/host/live.h"
#include "platform/host/machine.h"
#include "platform/platform.h"
#include "player/sequencer.h"
#include "player/voice_control.h"
#include "tools/modplay/session.h"
#include "tools/modplay/status_line.h"

namespace {

constexpr uint32_t STATUS_INTERVAL_MS = 100;
constexpr uint32_t UNATTENDED_STEP_MS = 20;
constexpr uint32_t DRAIN_WAIT_MS_MAX = 2000;
constexpr int VOLUME_STEP = 16;
constexpr int KEY_ESC = 27;
constexpr int SCAN_LEFT = 0x4B;
constexpr int SCAN_RIGHT = 0x4D;
// How far ahead of a voice's position its level is taken: about 12 ms at 22 kHz.
constexpr uint32_t METER_SAMPLES = 256;
const char MeterLevels[] = " .:-=+*#%@";  // silent .. full
constexpr uint32_t METER_STEPS = sizeof MeterLevels - 2;

volatile sig_atomic_t stop_signal = 0;
void on_stop_signal(int) { stop_signal = 1; }
// Ctrl-Z and window resizes are seen by the foreground loop, which acts on them.
volatile sig_atomic_t suspend_signal = 0;
void on_suspend_signal(int) { suspend_signal = 1; }
volatile sig_atomic_t resize_signal = 0;
void on_resize_signal(int) { resize_signal = 1; }

struct Snapshot {
    StatusFields status;   // the position, speed, tempo and volume; the rest is added when drawn
    uint64_t samples_played;
    uint32_t channel_count;
    uint32_t levels[CHANNEL_COUNT_MAX];  // 0 .. 128
};

// The peak of the bytes the voice is about to play, scaled by its volume. Called with the gate closed.
uint32_t voice_level(int voice) {
    const uintptr_t end = (uintptr_t)voice_table.voice_end[voice];
    uintptr_t at = (uintptr_t)voice_table.voice_position[voice];
    if (!at || !end) return 0;
    if (at >= end) {
        at = (uintptr_t)voice_table.voice_loop[voice];
        if (!at || at >= end) return 0;
    }
    int peak = 0;
    for (uint32_t i = 0; i < METER_SAMPLES && at + i < end; ++i) {
        const int sample = *(const int8_t *)(at + i);
        const int magnitude = sample < 0 ? -sample : sample;
        if (magnitude > peak) peak = magnitude;
    }
    return (uint32_t)peak * (voice_table.voice_volume[voice] & 0xFF) / 64;
}

// Read with interrupts disabled, as the timer interrupt writes all of it.
Snapshot take_snapshot(void) {
    Snapshot s = {};
    interrupts_disable();
    const PlayerState &p = player_state;
    const PlayPosition position = play_session_position();
    s.status.order = position.order;
    s.status.song_length = p.song_length;
    s.status.pattern = position.pattern;
    s.status.row = position.row;
    s.status.speed = p.speed;
    s.status.tempo = p.tempo;
    s.status.volume = p.music_volume;
    s.status.song_samples = position.song_samples;
    s.samples_played = machine_samples_played();
    s.channel_count = p.channel_count <= CHANNEL_COUNT_MAX ? p.channel_count : CHANNEL_COUNT_MAX;
    for (uint32_t v = 0; v < s.channel_count; ++v) s.levels[v] = voice_level((int)v);
    interrupts_enable();
    return s;
}

struct Playback {
    const ModplayOptions *options;
    const PlaySession *session;
    uint32_t rate;
    bool show_status;
    int volume;
    uint64_t end_at;        // samples played at which the pass (and its drain) is over; 0: not yet
    bool finished;          // the song, or the asked length, has been played
    bool quit;              // the listener or a signal ended it early
    LiveResult result;
    uint64_t last_status_ms;
    int width;              // the terminal's columns
    std::string shown;      // the status line on the terminal
};

Playback playback;

uint64_t now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000;
}

void draw_status(const Snapshot &s, bool last) {
    StatusFields fields = s.status;
    fields.length_samples = playback.session->length.samples;
    fields.rate = playback.rate;
    for (uint32_t v = 0; v < s.channel_count; ++v)
        fields.meter += MeterLevels[(s.levels[v] * METER_STEPS + 127) / 128];
    fields.title = playback.session->info.title;
    fields.paused = live_paused();
    const std::string line = status_line_format(fields, playback.width);
    if (!last && line == playback.shown) return;  // a paused song's line stays as it is
    playback.shown = line;
    fprintf(stderr, "\r%s\033[K%s", line.c_str(), last ? "\n" : "");
    fflush(stderr);
}

// Looks at the clock: the end of the asked length, or of the pass and what it left in the buffer.
void check_end(const Snapshot &s) {
    const ModplayOptions &o = *playback.options;
    if (o.seconds && s.samples_played >= (uint64_t)o.seconds * playback.rate) {
        playback.finished = true;
        return;
    }
    if (!play_session_pass_complete()) {
        playback.end_at = 0;  // the listener moved on, and the pass started over
        return;
    }
    if (!playback.end_at) playback.end_at = s.samples_played + PLAY_SESSION_DRAIN_SAMPLES;
    if (s.samples_played >= playback.end_at) playback.finished = true;
}

// The terminal as it was before modplay made it raw, for a suspend to hand it back.
struct termios cooked_terminal;
bool cooked_known = false;

// Ctrl-Z: the sound paused and the terminal given back, then stopped as the shell asked; after
// fg the keys work again (raw mode is put back) and the sound goes on where it was.
void suspend(void) {
    suspend_signal = 0;
    const bool was_paused = live_paused();
    live_pause(true);
    fprintf(stderr, "\n");
    struct termios raw;
    const bool have_raw = cooked_known && tcgetattr(STDIN_FILENO, &raw) == 0;
    if (have_raw) tcsetattr(STDIN_FILENO, TCSANOW, &cooked_terminal);
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    // Here again after SIGCONT.
    struct sigaction action = {};
    action.sa_handler = on_suspend_signal;
    sigaction(SIGTSTP, &action, nullptr);
    if (have_raw) tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    live_pause(was_paused);
    playback.shown.clear();
}

void look(bool force_status) {
    if (suspend_signal) suspend();
    if (resize_signal) {
        resize_signal = 0;
        playback.width = terminal_width(STDERR_FILENO);
        playback.shown.clear();
        force_status = true;
    }
    const Snapshot s = take_snapshot();
    check_end(s);
    if (stop_signal) {
        playback.quit = true;
        playback.result = LIVE_QUIT;
    }
    const uint64_t now = now_ms();
    if (playback.show_status && (force_status || now - playback.last_status_ms >= STATUS_INTERVAL_MS)) {
        draw_status(s, false);
        playback.last_status_ms = now;
    }
}

// The listener's move to the previous or next order. The sequencer starts it at its next tick.
void move_order(int delta) {
    interrupts_disable();
    play_session_move_order(delta);
    interrupts_enable();
}

void change_volume(int delta) {
    int volume = playback.volume + delta;
    if (volume < 0) volume = 0;
    if (volume > 255) volume = 255;
    playback.volume = volume;
    player_set_music_volume(volume);
}

// The console's idle hook while it waits for a key: the end, or a signal, reads as a quit key.
void idle(void) {
    player_poll();  // nothing unless --polling
    look(false);
    if ((playback.finished || playback.quit) && console_queued_keys() == 0) console_queue_key(KEY_ESC);
}

void run_interactive(void) {
    console_set_idle(idle);
    for (;;) {
        const int key = console_read_key();
        if (playback.finished || playback.quit) break;
        switch (key) {
            case ' ':
                live_pause(!live_paused());
                break;
            case 'q':
            case 'Q':
            case KEY_ESC:
                playback.quit = true;
                playback.result = LIVE_QUIT;
                break;
            case 'n':
            case 'N':
                playback.quit = true;
                playback.result = LIVE_NEXT;
                break;
            case 'p':
            case 'P':
                playback.quit = true;
                playback.result = LIVE_PREVIOUS;
                break;
            case '+':
            case '=':
                change_volume(VOLUME_STEP);
                break;
            case '-':
            case '_':
                change_volume(-VOLUME_STEP);
                break;
            case 0: {
                const int scan = console_read_key();
                if (scan == SCAN_LEFT) move_order(-1);
                if (scan == SCAN_RIGHT) move_order(1);
                break;
            }
            default:
                break;
        }
        if (playback.quit) break;
        look(true);
    }
    console_set_idle(nullptr);
}

void run_unattended(void) {
    while (!playback.finished && !playback.quit) {
        live_wait_ms(UNATTENDED_STEP_MS);
        look(false);
    }
}

// What has been made up to now is handed to the device, and then the device plays what it holds.
void drain(void) {
    const uint64_t made = live_bytes_made();
    const uint64_t give_up = now_ms() + DRAIN_WAIT_MS_MAX;
    while (live_bytes_heard() < made && now_ms() < give_up && !stop_signal) live_wait_ms(5);
    live_wait_ms(live_device_latency_ms());
}

}  // namespace

LiveResult play_live(const ModplayOptions &options, const std::string &path, PlaySession *session,
                     uint8_t music_volume, std::string *error) {
    if (!play_session_start(options, music_volume, session, error)) return LIVE_FAILED;
    if (!live_start(live_settings(session->dsp_rate))) {
        play_session_stop(session);
        *error = "cannot start the modelled PC's clock";
        return LIVE_FAILED;
    }
    if (!live_has_audio())
        fprintf(stderr, "modplay: no audio device (%s), playing on in real time without sound\n",
                live_no_audio_reason());

    playback = Playback{};
    playback.options = &options;
    playback.session = session;
    playback.rate = session->dsp_rate;
    playback.show_status = isatty(STDERR_FILENO);
    playback.width = terminal_width(STDERR_FILENO);
    playback.volume = music_volume;
    playback.result = LIVE_FINISHED;
    stop_signal = suspend_signal = resize_signal = 0;
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    struct sigaction saved_int, saved_term, saved_tstp, saved_winch;
    sigaction(SIGINT, &action, &saved_int);
    sigaction(SIGTERM, &action, &saved_term);
    action.sa_handler = on_suspend_signal;
    sigaction(SIGTSTP, &action, &saved_tstp);
    action.sa_handler = on_resize_signal;
    sigaction(SIGWINCH, &action, &saved_winch);

    // --polling: the foreground renders, every few milliseconds while it waits.
    if (options.polling) live_set_foreground_poll(player_poll);
    const bool interactive = isatty(STDIN_FILENO);
    if (interactive && !cooked_known) cooked_known = tcgetattr(STDIN_FILENO, &cooked_terminal) == 0;
    if (playback.show_status) {
        const SongInfo &info = session->info;
        char header[1024];
        snprintf(header, sizeof header, "modplay: %s%s%s%s: %u channels, %u orders, %s, %u Hz", path.c_str(),
                 info.title[0] ? " \"" : "", info.title, info.title[0] ? "\"" : "",
                 (unsigned)session->song->channel_count, (unsigned)session->song->song_length,
                 session->mode ? "ProTracker mode" : "default mode", (unsigned)session->dsp_rate);
        // The keys where the line has room for them (an unknown width has room).
        const char keys[] = "  (space pause, q quit, n/p song, left/right order, + - volume)";
        const bool room = playback.width == 0 || strlen(header) + strlen(keys) < (size_t)playback.width;
        fprintf(stderr, "%s%s\n", header, interactive && room ? keys : "");
    }
    if (interactive)
        run_interactive();
    else
        run_unattended();
    if (playback.finished) drain();

    if (playback.show_status) draw_status(take_snapshot(), true);
    live_set_foreground_service(nullptr);
    const uint64_t underruns = live_underruns();
    live_stop();
    play_session_stop(session);
    sigaction(SIGINT, &saved_int, nullptr);
    sigaction(SIGTERM, &saved_term, nullptr);
    sigaction(SIGTSTP, &saved_tstp, nullptr);
    sigaction(SIGWINCH, &saved_winch, nullptr);
    if (options.stats) fprintf(stderr, "underruns: %llu\n", (unsigned long long)underruns);
    return playback.result;
}
