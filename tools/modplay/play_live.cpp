#include "tools/modplay/play_live.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

struct Snapshot {
    uint32_t order;        // the order playing, from 1
    uint32_t song_length;
    uint32_t pattern;
    uint32_t row;
    uint32_t speed;
    uint32_t tempo;
    uint32_t music_volume;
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
    s.song_length = p.song_length;
    const PlayPosition position = play_session_position();
    s.order = position.order;
    s.pattern = position.pattern;
    s.row = position.row;
    s.speed = p.speed;
    s.tempo = p.tempo;
    s.music_volume = p.music_volume;
    s.samples_played = machine_samples_played();
    s.channel_count = p.channel_count <= CHANNEL_COUNT_MAX ? p.channel_count : CHANNEL_COUNT_MAX;
    for (uint32_t v = 0; v < s.channel_count; ++v) s.levels[v] = voice_level((int)v);
    interrupts_enable();
    return s;
}

struct Playback {
    const ModplayOptions *options;
    uint32_t rate;
    bool show_status;
    int volume;
    uint64_t end_at;        // samples played at which the pass (and its drain) is over; 0: not yet
    bool finished;          // the song, or the asked length, has been played
    bool quit;              // the listener or a signal ended it early
    uint64_t last_status_ms;
    char shown[160];        // the status line on the terminal
};

Playback playback;

uint64_t now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000;
}

void draw_status(const Snapshot &s, bool last) {
    char meter[CHANNEL_COUNT_MAX + 1];
    for (uint32_t v = 0; v < s.channel_count; ++v)
        meter[v] = MeterLevels[(s.levels[v] * METER_STEPS + 127) / 128];
    meter[s.channel_count] = '\0';
    const unsigned tenths = (unsigned)(s.samples_played * 10 / playback.rate);
    char line[sizeof playback.shown];
    snprintf(line, sizeof line,
             "order %3u/%-3u pattern %3u  row %2u  speed %2u  tempo %3u  %u:%02u.%u  volume %3u  [%s]%s",
             s.order, s.song_length, s.pattern, s.row, s.speed, s.tempo, tenths / 600, tenths / 10 % 60,
             tenths % 10, s.music_volume, meter, live_paused() ? "  paused" : "");
    if (!last && !strcmp(line, playback.shown)) return;  // a paused song's line stays as it is
    memcpy(playback.shown, line, sizeof line);
    fprintf(stderr, "\r%s\033[K%s", line, last ? "\n" : "");
    fflush(stderr);
}

// Looks at the clock: the end of the asked length, or of the pass and what it left in the buffer.
void check_end(const Snapshot &s) {
    const ModplayOptions &o = *playback.options;
    if (o.seconds) {
        if (s.samples_played >= (uint64_t)o.seconds * playback.rate) playback.finished = true;
        return;
    }
    if (o.loop) return;
    if (!play_session_pass_complete()) {
        playback.end_at = 0;  // the listener moved on, and the pass started over
        return;
    }
    if (!playback.end_at) playback.end_at = s.samples_played + PLAY_SESSION_DRAIN_SAMPLES;
    if (s.samples_played >= playback.end_at) playback.finished = true;
}

void look(bool force_status) {
    const Snapshot s = take_snapshot();
    check_end(s);
    if (stop_signal) playback.quit = true;
    const uint64_t now = now_ms();
    if (playback.show_status && (force_status || now - playback.last_status_ms >= STATUS_INTERVAL_MS)) {
        draw_status(s, false);
        playback.last_status_ms = now;
    }
}

// The listener's move to the previous or next order. The sequencer starts it at its next tick.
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
        play_session_forget_orders();
    }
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

int play_live(const ModplayOptions &options, std::string *error) {
    PlaySession session;
    if (!play_session_start(options, &session, error)) return 1;
    if (!live_start(live_settings(session.dsp_rate))) {
        play_session_stop(&session);
        *error = "cannot start the modelled PC's clock";
        return 1;
    }
    if (!live_has_audio())
        fprintf(stderr, "modplay: no audio device (%s), playing on in real time without sound\n",
                live_no_audio_reason());

    playback = Playback{};
    playback.options = &options;
    playback.rate = session.dsp_rate;
    playback.show_status = isatty(STDERR_FILENO);
    playback.volume = options.music_volume;
    stop_signal = 0;
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    struct sigaction saved_int, saved_term;
    sigaction(SIGINT, &action, &saved_int);
    sigaction(SIGTERM, &action, &saved_term);

    // --polling: the foreground renders, every few milliseconds while it waits.
    if (options.polling) live_set_foreground_service(player_poll);
    const bool interactive = isatty(STDIN_FILENO);
    if (playback.show_status)
        fprintf(stderr, "modplay: %s: %u channels, %u orders, %u Hz%s\n", options.song_path.c_str(),
                (unsigned)session.song->channel_count, (unsigned)session.song->song_length,
                (unsigned)session.dsp_rate,
                interactive ? "  (space pause, q quit, left/right order, + - volume)" : "");
    if (interactive)
        run_interactive();
    else
        run_unattended();
    if (playback.finished) drain();

    if (playback.show_status) draw_status(take_snapshot(), true);
    live_set_foreground_service(nullptr);
    const uint64_t underruns = live_underruns();
    live_stop();
    play_session_stop(&session);
    console_restore_terminal();
    sigaction(SIGINT, &saved_int, nullptr);
    sigaction(SIGTERM, &saved_term, nullptr);
    if (options.stats) fprintf(stderr, "underruns: %llu\n", (unsigned long long)underruns);
    return 0;
}
