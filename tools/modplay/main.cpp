// modplay: plays MOD songs through the modelled Sound Blaster, live or into a WAV file.
#include <signal.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/host_pc.h"
#include "player/replay_mode.h"
#include "tools/modplay/card_formats.h"
#include "tools/modplay/core/status.h"
#include "tools/modplay/loudness.h"
#include "tools/modplay/options.h"
#include "tools/modplay/play_live.h"
#include "tools/modplay/render_wav.h"
#include "tools/modplay/song_report.h"

namespace {

// A name or message as it may reach a terminal: no control characters.
std::string clean(const std::string &text) {
    std::vector<char> cleaned(text.size() + 1);
    modplay_clean_text(text.c_str(), cleaned.data(), cleaned.size());
    return cleaned.data();
}

int report_error(const std::string &error) {
    fprintf(stderr, "modplay: %s\n", clean(error).c_str());
    return 1;
}

// Text for standard output, which may be a full device or a closed pipe: a write that fails is
// reported and ends with a failure, as for any file.
int finish_stdout(void) {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "modplay: cannot write to standard output\n");
        return 1;
    }
    return 0;
}

// The loudest volume is searched for in the fixed format, which the search plays: 8-bit mono at
// the rate, or, above the fixed format's rates, at its highest.
ModplayOptions loudness_options(const ModplayOptions &options) {
    ModplayOptions fixed = options;
    fixed.stereo = false;
    fixed.bits = 8;
    if (fixed.mix_rate > MODPLAY_RATE_MAX) fixed.mix_rate = MODPLAY_RATE_MAX;
    return fixed;
}

// The music volume for the song: the one asked for, or the loudest that does not clip.
bool choose_volume(const ModplayOptions &options, PlaySession *session, uint8_t *volume, std::string *error) {
    if (options.volume_given) {
        *volume = (uint8_t)options.music_volume;
        return true;
    }
    Loudness loudness;
    if (!find_loudness(loudness_options(options), session, &loudness, error)) return false;
    *volume = loudness.volume;
    return true;
}

// One line for a file that ends inside its last sample: the song plays, with silence there.
void note_cut_sample(const std::string &path, const PlaySession &session) {
    if (!session.info.cut_sample) return;
    fprintf(stderr, "modplay: %s ends %u bytes early, inside sample %u; the missing part plays as silence\n",
            clean(path).c_str(), (unsigned)session.info.missing_bytes, (unsigned)session.info.cut_sample);
}

int print_info(const ModplayOptions &asked) {
    // What a song holds, whatever format it would be played in.
    const ModplayOptions options = loudness_options(asked);
    int status = 0;
    for (uint32_t i = 0; i < options.song_count; ++i) {
        const std::string path = options.songs[i];
        if (i) fputc('\n', stdout);
        PlaySession session;
        std::string error;
        if (!play_session_load(path, options, &session, &error)) {
            status = report_error(error);
            continue;
        }
        note_cut_sample(path, session);
        SongLength lengths[2];
        song_length_walk(session.song, REPLAY_MODE_DEFAULT, (uint16_t)options.mix_rate, &lengths[0]);
        song_length_walk(session.song, REPLAY_MODE_PROTRACKER, (uint16_t)options.mix_rate, &lengths[1]);
        Loudness loudness;
        if (!find_loudness(options, &session, &loudness, &error)) {
            status = report_error(error);
        } else {
            print_song_info(stdout, clean(path), session, lengths[0], lengths[1],
                            options.volume_given ? (uint8_t)options.music_volume : loudness.volume,
                            loudness.full_scale_at_max);
        }
        play_session_free(&session);
    }
    return finish_stdout() ? 1 : status;
}

// In the default mode, one line on what of the song only ProTracker mode plays.
void hint_protracker(const ModplayOptions &options, const std::string &path, const PlaySession &session) {
    if (options.protracker) return;
    const std::string only = song_protracker_only(session.song, &session.info);
    if (!only.empty())
        fprintf(stderr, "modplay: %s uses %s, which the default mode ignores; --protracker plays them\n",
                clean(path).c_str(), only.c_str());
}

// Ctrl-C and SIGTERM while songs play, or while one is prepared, end the run as q does, whichever
// song it is: the status line finished, the terminal given back, the run's own exit status.
volatile sig_atomic_t stop_signal = 0;
void on_stop_signal(int signal_number) { stop_signal = signal_number; }

void catch_stop_signals(void) {
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int play_songs(const ModplayOptions &options) {
    // Keys typed from here on are neither echoed nor acted on late (each song starts with none).
    if (options.output_path == nullptr && isatty(STDIN_FILENO)) host_pc_take_terminal();
    if (!options.output_path) catch_stop_signals();
    // Songs play in turn; one that cannot be loaded is reported and skipped, in either direction.
    int status = 0;
    std::string error;
    const int count = (int)options.song_count;
    int step = 1;
    for (int index = 0; index >= 0 && index < count && !stop_signal;) {
        const std::string path = options.songs[index];
        PlaySession session;
        uint8_t volume = 0;
        const bool loaded = play_session_load(path, options, &session, &error);
        if (loaded) {
            hint_protracker(options, path, session);
            note_cut_sample(path, session);
        }
        if (!loaded || !choose_volume(options, &session, &volume, &error)) {
            if (loaded) play_session_free(&session);
            status = report_error(error);
            // Skipped in the direction the listener was going (p passes a bad song too).
            if (index + step < 0) step = 1;
            index += step;
            continue;
        }
        if (options.output_path) {
            const int rendered = render_to_wav(options, path, &session, volume, &error);
            play_session_free(&session);
            return rendered != 0 ? report_error(error) : status;
        }
        if (stop_signal) {
            play_session_free(&session);
            break;
        }
        if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
        const LiveResult result = play_live(options, clean(path), &session, volume, &stop_signal, &error);
        play_session_free(&session);
        if (result == LIVE_FAILED) {
            status = report_error(error);
            ++index;
            continue;
        }
        if (result == LIVE_QUIT) break;
        // p on the first song plays it again.
        step = result != LIVE_PREVIOUS ? 1 : index > 0 ? -1 : 0;
        index += step;
        if (!step) step = 1;
    }
    host_pc_restore_terminal();
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<const char *> songs((size_t)argc);
    ModplayOptions options = {};
    options.songs = songs.data();
    options.songs_room = (uint32_t)argc;
    char error[512];
    switch (modplay_parse_options(MODPLAY_LINUX, argc, argv, &options, error, sizeof error)) {
        case MODPLAY_PARSE_FAILED:
            fprintf(stderr, "modplay: %s (try modplay --help)\n", clean(error).c_str());
            return 1;
        case MODPLAY_PARSE_HELP: {
            char usage[4096];
            modplay_usage(MODPLAY_LINUX, usage, sizeof usage);
            fputs(usage, stdout);
            return finish_stdout();
        }
        case MODPLAY_PARSE_OK:
            break;
    }
    if (options.info) return print_info(options);
    const std::string setting = host_pc_settings_problem(options.output_path == nullptr);
    if (!setting.empty()) return report_error(setting);
    std::string best_error;
    if (options.best && !modplay_resolve_best(&options, &best_error)) return report_error(best_error);
    if (options.output_path && std::string(options.output_path) == MODPLAY_STDOUT_WAV && isatty(STDOUT_FILENO))
        return report_error("-o -: standard output is a terminal; pipe it into a program or give a file name");
    return play_songs(options);
}
