#include "tools/modplay/render_wav.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "output/interrupts.h"
#include "player/failure.h"
#include "player/sequencer.h"
#include "platform/host/host_pc.h"
#include "tools/modplay/core/status.h"
#include "tools/modplay/output_file.h"
#include "tools/modplay/song_report.h"

namespace {

constexpr uint64_t SLICE_SAMPLES = 2048;
constexpr uint64_t POLL_SLICE_SAMPLES = 128;

bool cut_by_limit = false;

void show_progress(const std::string &song, const PlaySession &session, uint64_t samples, bool done) {
    const uint32_t rate = session.dsp_rate;
    const unsigned tenths = (unsigned)(samples / session.frame_units * 10 / rate);
    const PlayPosition position = play_session_position();
    std::vector<char> shown(song.size() + 1);
    modplay_clean_text(song.c_str(), shown.data(), shown.size());
    fprintf(stderr, "\rmodplay: %s  %u:%02u.%u / %s  order %u  pattern %u  row %2u%s", shown.data(),
            tenths / 600, tenths / 10 % 60, tenths % 10, song_time(session.length.samples, rate).c_str(),
            (unsigned)position.order, (unsigned)position.pattern, (unsigned)position.row,
            done ? "\n" : "\033[K");
    fflush(stderr);
}

}  // namespace

int render_to_wav(const ModplayOptions &options, const std::string &path, PlaySession *session,
                  uint8_t music_volume, std::string *error) {
    const std::string target = options.output_path;
    // Checked and made ready before the render, so a bad target costs no rendering time.
    OutputFile out;
    if (!output_file_open(&out, target, path, error)) return 1;
    if (!play_session_start(options, music_volume, session, error)) {
        output_file_abandon(&out);
        return 1;
    }
    if (!host_pc_wav_begin(out.render, session->dsp_rate)) {
        *error = target + ": cannot write the file: " + strerror(errno);
        output_file_abandon(&out);
        play_session_stop(session);
        return 1;
    }
    // What the render will write: the limit, or fewer when the passes asked for end before it;
    // 64 bytes more for the header and the pad byte.
    uint64_t expected = render_sample_limit(options, *session);
    if (options.passes && session->length.samples) {
        const uint64_t passes = options.passes * session->length.samples +
                                play_session_drain_units(*session) / session->frame_units;
        if (passes < expected) expected = passes;
    }
    output_file_reserve(&out, expected * session->frame_bytes + 64);
    const bool played = render_passes(options, path, *session, isatty(STDERR_FILENO));
    if (played && render_cut_by_limit()) {
        char limit[16];
        modplay_clock_text((uint64_t)MODPLAY_SECONDS_MAX * session->dsp_rate, session->dsp_rate, limit, sizeof limit);
        std::vector<char> shown(path.size() + 1);
        modplay_clean_text(path.c_str(), shown.data(), shown.size());
        fprintf(stderr, "modplay: %s: the render stops at %s, the longest modplay renders; %s\n", shown.data(), limit,
                options.passes ? "the song had not ended (-t chooses a length)"
                               : "--loop alone plays on (--loop N or -t chooses a length)");
    }
    play_session_stop(session);
    errno = 0;
    const bool complete = host_pc_wav_end();
    if (!played) {
        output_file_finish(&out, false, error);
        *error = render_stalled_error();
        return 1;
    }
    return output_file_finish(&out, complete, error) ? 0 : 1;
}

uint64_t render_sample_limit(const ModplayOptions &options, const PlaySession &session) {
    return (uint64_t)(options.seconds ? options.seconds : MODPLAY_SECONDS_MAX) * session.dsp_rate;
}

bool render_passes(const ModplayOptions &options, const std::string &path, const PlaySession &session,
                   bool progress) {
    // The card counts its units: bytes, or words of 16-bit samples, each channel's apart; from
    // here, where the WAV file starts (the Pro's silent first byte was played during the start).
    const uint64_t limit = host_pc_samples_played() + render_sample_limit(options, session) * session.frame_units;
    const uint64_t units_a_second = (uint64_t)session.dsp_rate * session.frame_units;
    uint64_t drain_until = 0;
    uint64_t next_report = 0;
    cut_by_limit = false;
    while (host_pc_samples_played() < limit) {
        if (play_session_pass_complete() && !drain_until)
            drain_until = host_pc_samples_played() + play_session_drain_units(session);
        if (drain_until && host_pc_samples_played() >= drain_until) break;
        uint64_t slice = limit - host_pc_samples_played();
        // Polling renders only when called: more often than once per half of the DMA buffer.
        const uint64_t most = options.polling ? POLL_SLICE_SAMPLES : SLICE_SAMPLES;
        if (slice > most) slice = most;
        host_pc_run_samples(slice);
        player_poll();
        if (player_output_check() < 0) return false;
        if (progress && host_pc_samples_played() >= next_report) {
            show_progress(path, session, host_pc_samples_played(), false);
            next_report += units_a_second / 4;
        }
    }
    // Stopped by the longest render, not by an end of the song's own nor by -t.
    cut_by_limit = !options.seconds && !drain_until;
    if (progress) show_progress(path, session, host_pc_samples_played(), true);
    return true;
}

bool render_cut_by_limit(void) { return cut_by_limit; }

std::string render_stalled_error(void) {
    return std::string("the modelled Sound Blaster stopped playing: ") + player_failure_text(PLAYER_FAILURE_NO_TRANSFER) +
           " (no DMA transfer for a second)";
}

