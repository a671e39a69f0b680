// modplay: plays MOD songs through the modelled Sound Blaster, live or into a WAV file.
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "platform/host/console.h"
#include "platform/host/settings.h"
#include "player/replay_mode.h"
#include "tools/modplay/loudness.h"
#include "tools/modplay/options.h"
#include "tools/modplay/play_live.h"
#include "tools/modplay/render_wav.h"
#include "tools/modplay/song_report.h"

namespace {

int report_error(const std::string &error) {
    fprintf(stderr, "modplay: %s\n", error.c_str());
    return 1;
}

// The music volume for the song: the one asked for, or the loudest that does not clip.
bool choose_volume(const ModplayOptions &options, PlaySession *session, uint8_t *volume, std::string *error) {
    if (options.volume_given) {
        *volume = options.music_volume;
        return true;
    }
    Loudness loudness;
    if (!find_loudness(options, session, &loudness, error)) return false;
    *volume = loudness.volume;
    return true;
}

// One line for a file that ends inside its last sample: the song plays, with silence there.
void note_cut_sample(const std::string &path, const PlaySession &session) {
    if (!session.info.cut_sample) return;
    fprintf(stderr, "modplay: %s ends %u bytes early, inside sample %u; the missing part plays as silence\n",
            path.c_str(), (unsigned)session.info.missing_bytes, (unsigned)session.info.cut_sample);
}

int print_info(const ModplayOptions &options) {
    int status = 0;
    bool first = true;
    for (const std::string &path : options.song_paths) {
        if (!first) fputc('\n', stdout);
        first = false;
        PlaySession session;
        std::string error;
        if (!play_session_load(path, options, &session, &error)) {
            status = report_error(error);
            continue;
        }
        note_cut_sample(path, session);
        SongLength lengths[2];
        song_length_walk(session.song, REPLAY_MODE_DEFAULT, options.mix_rate, &lengths[0]);
        song_length_walk(session.song, REPLAY_MODE_PROTRACKER, options.mix_rate, &lengths[1]);
        Loudness loudness;
        if (!find_loudness(options, &session, &loudness, &error)) {
            status = report_error(error);
        } else {
            print_song_info(stdout, path, session, lengths[0], lengths[1],
                            options.volume_given ? options.music_volume : loudness.volume,
                            loudness.full_scale_at_max);
        }
        play_session_free(&session);
    }
    return status;
}

// In the default mode, one line on what of the song only ProTracker mode plays.
void hint_protracker(const ModplayOptions &options, const std::string &path, const PlaySession &session) {
    if (options.protracker) return;
    const std::string only = song_protracker_only(session.song, &session.info);
    if (!only.empty())
        fprintf(stderr, "modplay: %s uses %s, which the default mode ignores; --protracker plays them\n",
                path.c_str(), only.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    ModplayOptions options;
    std::string error;
    bool help = false;
    if (!modplay_parse_options(argc, argv, &options, &error, &help)) {
        fprintf(stderr, "modplay: %s (try modplay --help)\n", error.c_str());
        return 1;
    }
    if (help) {
        fputs(MODPLAY_USAGE, stdout);
        return 0;
    }
    if (options.info) return print_info(options);
    const std::string setting = settings_problem(options.output_path.empty());
    if (!setting.empty()) return report_error(setting);
    if (options.output_path == MODPLAY_STDOUT_WAV && isatty(STDOUT_FILENO))
        return report_error("-o -: standard output is a terminal; pipe it into a program or give a file name");

    // Songs play in turn; one that cannot be loaded is reported and skipped.
    int status = 0;
    const int count = (int)options.song_paths.size();
    for (int index = 0; index >= 0 && index < count;) {
        const std::string &path = options.song_paths[(size_t)index];
        PlaySession session;
        uint8_t volume = 0;
        if (!play_session_load(path, options, &session, &error)) {
            status = report_error(error);
            ++index;
            continue;
        }
        hint_protracker(options, path, session);
        note_cut_sample(path, session);
        if (!choose_volume(options, &session, &volume, &error)) {
            play_session_free(&session);
            status = report_error(error);
            ++index;
            continue;
        }
        if (!options.output_path.empty()) {
            const int rendered = render_to_wav(options, path, &session, volume, &error);
            play_session_free(&session);
            if (rendered != 0) return report_error(error);
            return status;
        }
        const LiveResult result = play_live(options, path, &session, volume, &error);
        play_session_free(&session);
        if (result == LIVE_FAILED) {
            status = report_error(error);
            ++index;
            continue;
        }
        if (result == LIVE_QUIT) break;
        index += result == LIVE_PREVIOUS ? (index > 0 ? -1 : 0) : 1;
    }
    console_restore_terminal();
    return status;
}
