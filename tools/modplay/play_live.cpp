#include "tools/modplay/play_live.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include "output/interrupts.h"
#include "platform/host/host_pc.h"
#include "platform/platform.h"
#include "player/music.h"
#include "player/sequencer.h"
#include "player/voice_control.h"
#include "tools/modplay/core/keys.h"
#include "tools/modplay/core/passes.h"
#include "tools/modplay/core/song_clock.h"
#include "tools/modplay/core/status.h"
#include "tools/modplay/session.h"

namespace {

constexpr uint32_t STATUS_INTERVAL_MS = 100;
// The foreground's step between looks at the keys and the clock. It waits in live time, which
// with --polling calls player_poll every few milliseconds meanwhile (the clock waits for it).
constexpr uint32_t STEP_MS = 20;
constexpr uint32_t DRAIN_WAIT_MS_MAX = 2000;
// How far ahead of a voice's position its level is taken, in sample bytes: about 12 ms at 22 kHz.
constexpr uint32_t METER_SAMPLES = 256;
const char MeterLevels[] = " .:-=+*#%@";  // silent .. full
constexpr uint32_t METER_STEPS = sizeof MeterLevels - 2;

// Ctrl-Z and window resizes are seen by the foreground loop, which acts on them.
volatile sig_atomic_t suspend_signal = 0;
void on_suspend_signal(int) { suspend_signal = 1; }
volatile sig_atomic_t resize_signal = 0;
void on_resize_signal(int) { resize_signal = 1; }

struct Snapshot {
    MusicPosition heard;   // what the listener hears now
    uint32_t speed, tempo, volume, song_length;
    uint32_t channel_count;
    uint8_t levels[CHANNEL_COUNT_MAX];  // 0 .. 128
};

// Read with interrupts disabled, as the timer interrupt writes all of it.
Snapshot take_snapshot(void) {
    Snapshot s = {};
    music_position(&s.heard);
    interrupts_disable();
    const PlayerState &p = player_state;
    s.song_length = p.song_length;
    s.speed = p.speed;
    s.tempo = p.tempo;
    s.volume = p.music_volume;
    s.channel_count = p.channel_count <= CHANNEL_COUNT_MAX ? p.channel_count : CHANNEL_COUNT_MAX;
    interrupts_enable();
    voice_levels(s.levels, (int32_t)s.channel_count, METER_SAMPLES);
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
    std::string title;      // the song's title, fit for a terminal
    ModplaySongClock clock;
    volatile sig_atomic_t *stop_signal;
};

Playback playback;

uint64_t now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000;
}

void draw_status(const Snapshot &s, bool last) {
    char meter[CHANNEL_COUNT_MAX + 1] = {};
    for (uint32_t v = 0; v < s.channel_count; ++v) meter[v] = MeterLevels[(s.levels[v] * METER_STEPS + 127) / 128];
    ModplayStatus status = {};
    status.started = s.heard.started;
    status.paused = music_paused();
    status.order = s.heard.order + 1u;
    status.song_length = s.song_length;
    status.pattern = s.heard.pattern;
    status.row = s.heard.row;
    status.speed = s.speed;
    status.tempo = s.tempo;
    status.volume = s.volume;
    status.song_samples = modplay_song_clock_time(&playback.clock, &s.heard);
    status.length_samples = playback.session->length.samples;
    status.rate = playback.rate;
    status.meter = meter;
    status.title = playback.title.c_str();
    status.cpu_tenths = -1;
    char line[512];
    modplay_status_format(&status, playback.width, line, sizeof line);
    if (!last && line == playback.shown) return;  // a paused song's line stays as it is
    playback.shown = line;
    fprintf(stderr, "\r%s\033[K%s", line, last ? "\n" : "");
    fflush(stderr);
}

// Looks at the clock: the end of the asked length, or of the pass and what it left in the buffer.
void check_end(const Snapshot &s) {
    const ModplayOptions &o = *playback.options;
    if (o.seconds && s.heard.samples_played >= (uint64_t)o.seconds * playback.rate + playback.clock.paused_total) {
        playback.finished = true;
        return;
    }
    if (!play_session_pass_complete()) {
        playback.end_at = 0;  // the listener moved on, and the pass started over
        return;
    }
    const uint64_t played = host_pc_samples_played();
    if (!playback.end_at) playback.end_at = played + play_session_drain_units(*playback.session);
    if (played >= playback.end_at) playback.finished = true;
}

// Ctrl-Z: the sound paused and the terminal given back, then stopped as the shell asked; after
// fg the keys work again (raw mode is put back) and the sound goes on where it was.
void suspend(void) {
    suspend_signal = 0;
    const bool was_paused = host_pc_live_paused();
    host_pc_live_pause(true);
    fprintf(stderr, "\n");
    const bool had_terminal = isatty(STDIN_FILENO);
    host_pc_restore_terminal();
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    // Here again after SIGCONT.
    struct sigaction action = {};
    action.sa_handler = on_suspend_signal;
    sigaction(SIGTSTP, &action, nullptr);
    if (had_terminal) host_pc_take_terminal();
    host_pc_live_pause(was_paused);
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
    modplay_song_clock_follow(&playback.clock, &s.heard);
    check_end(s);
    if (*playback.stop_signal) {
        playback.quit = true;
        playback.result = LIVE_QUIT;
    }
    const uint64_t now = now_ms();
    if (playback.show_status && (force_status || now - playback.last_status_ms >= STATUS_INTERVAL_MS)) {
        draw_status(s, false);
        playback.last_status_ms = now;
    }
}

void take_key(int key) {
    if (key == 0) key = MODPLAY_KEY_EXTENDED | console_read_key();
    const ModplayAction action = modplay_key_action(key);
    switch (action) {
        case MODPLAY_PAUSE:
            if (music_pause() != 0) music_resume();
            break;
        case MODPLAY_QUIT:
            playback.quit = true;
            playback.result = LIVE_QUIT;
            break;
        case MODPLAY_NEXT_SONG:
        case MODPLAY_PREVIOUS_SONG:
            playback.quit = true;
            playback.result = action == MODPLAY_NEXT_SONG ? LIVE_NEXT : LIVE_PREVIOUS;
            break;
        case MODPLAY_ORDER_BACK:
        case MODPLAY_ORDER_FORWARD:
            modplay_move_order(action == MODPLAY_ORDER_BACK ? -1 : 1);
            break;
        case MODPLAY_VOLUME_UP:
        case MODPLAY_VOLUME_DOWN:
            playback.volume = (int)modplay_volume_after((uint32_t)playback.volume, action);
            player_set_music_volume(playback.volume);
            break;
        case MODPLAY_NO_ACTION:
            break;
    }
}

// The foreground's loop: the clock and the status every step, and every key typed since the last
// one (keys typed in a burst each act). Without a terminal on stdin there are no keys.
void run(bool interactive) {
    while (!playback.finished && !playback.quit) {
        console_wait_ms(STEP_MS);
        look(false);
        bool acted = false;
        while (interactive && !playback.finished && !playback.quit && host_pc_key_waiting()) {
            take_key(console_read_key());
            acted = true;
        }
        if (acted) look(true);
    }
}

}  // namespace

int terminal_width(int descriptor) {
    struct winsize size;
    if (ioctl(descriptor, TIOCGWINSZ, &size) == 0) return size.ws_col;
    return 0;
}

LiveResult play_live(const ModplayOptions &options, const std::string &path, PlaySession *session,
                     uint8_t music_volume, volatile sig_atomic_t *stop_signal, std::string *error) {
    if (!play_session_start(options, music_volume, session, error)) return LIVE_FAILED;
    if (!host_pc_live_start(session->dsp_rate)) {
        play_session_stop(session);
        *error = host_pc_message();
        return LIVE_FAILED;
    }
    if (!host_pc_has_sound())
        fprintf(stderr, "modplay: no audio device (%s), playing on in real time without sound\n", host_pc_message());

    playback = Playback{};
    playback.options = &options;
    playback.session = session;
    playback.rate = session->dsp_rate;
    playback.show_status = isatty(STDERR_FILENO);
    playback.width = terminal_width(STDERR_FILENO);
    playback.volume = music_volume;
    playback.result = LIVE_FINISHED;
    playback.stop_signal = stop_signal;
    char title[sizeof session->info.title + 1];
    modplay_clean_text(session->info.title, title, sizeof title);
    playback.title = title;
    modplay_song_clock_start(&playback.clock, &session->length);
    suspend_signal = resize_signal = 0;
    struct sigaction action = {};
    struct sigaction saved_tstp, saved_winch;
    action.sa_handler = on_suspend_signal;
    sigaction(SIGTSTP, &action, &saved_tstp);
    action.sa_handler = on_resize_signal;
    sigaction(SIGWINCH, &action, &saved_winch);

    // --polling: the foreground renders, every few milliseconds while it waits.
    if (options.polling) host_pc_live_set_poll(player_poll);
    const bool interactive = isatty(STDIN_FILENO);
    if (playback.show_status) {
        const SongInfo &info = session->info;
        char header[1024];
        const char *format = !session->in_format ? ""
                             : session->frame_bytes == 4 ? "16-bit stereo, "
                             : session->frame_bytes == 2 ? (session->frame_units == 2 ? "8-bit stereo, " : "16-bit mono, ")
                                                          : "8-bit mono, ";
        snprintf(header, sizeof header, "modplay: %s%s%s%s: %u channels, %u orders, %s, %s%u Hz", path.c_str(),
                 info.title[0] ? " \"" : "", title, info.title[0] ? "\"" : "",
                 (unsigned)session->song->channel_count, (unsigned)session->song->song_length,
                 session->mode ? "ProTracker mode" : "default mode", format, (unsigned)session->dsp_rate);
        // The keys where the line has room for them (an unknown width has room).
        const char keys[] = "  (space pause, q quit, n/p song, left/right order, + - volume)";
        const bool room = playback.width == 0 || strlen(header) + strlen(keys) < (size_t)playback.width;
        fprintf(stderr, "%s%s\n", header, interactive && room ? keys : "");
    }
    run(interactive);
    if (playback.finished) host_pc_live_drain(DRAIN_WAIT_MS_MAX);

    if (playback.show_status) draw_status(take_snapshot(), true);
    host_pc_live_set_poll(nullptr);
    const uint64_t underruns = host_pc_live_underruns();
    play_session_stop(session);
    host_pc_live_stop();
    sigaction(SIGTSTP, &saved_tstp, nullptr);
    sigaction(SIGWINCH, &saved_winch, nullptr);
    if (options.stats) fprintf(stderr, "underruns: %llu\n", (unsigned long long)underruns);
    return playback.result;
}
