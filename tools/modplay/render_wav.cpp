#include "tools/modplay/render_wav.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "output/interrupts.h"
#include "platform/host/audio_sink.h"
#include "platform/host/machine.h"
#include "tools/modplay/output_file.h"
#include "tools/modplay/session.h"

namespace {

constexpr uint64_t SLICE_SAMPLES = 2048;
constexpr uint64_t POLL_SLICE_SAMPLES = 128;

void show_progress(const std::string &song, uint64_t samples, uint32_t rate, bool done) {
    const unsigned tenths = (unsigned)(samples * 10 / rate);
    const PlayPosition position = play_session_position();
    fprintf(stderr, "\rmodplay: %s  %u:%02u.%u  order %u  pattern %u  row %2u%s", song.c_str(),
            tenths / 600, tenths / 10 % 60, tenths % 10, (unsigned)position.order,
            (unsigned)position.pattern, (unsigned)position.row, done ? "\n" : "\033[K");
    fflush(stderr);
}

}  // namespace

int render_to_wav(const ModplayOptions &options, std::string *error) {
    PlaySession session;
    if (!play_session_start(options, &session, error)) return 1;

    // Checked and made ready before the render, so a bad target costs no rendering time.
    OutputFile out;
    if (!output_file_open(&out, options.output_path, options.song_path, error)) {
        play_session_stop(&session);
        return 1;
    }
    WavSink wav;
    if (!wav_sink_open_stream(&wav, out.render, session.dsp_rate)) {
        *error = options.output_path + ": cannot write the file: " + strerror(errno);
        output_file_abandon(&out);
        play_session_stop(&session);
        return 1;
    }
    machine_set_audio_sink(wav_sink(&wav));

    const bool progress = isatty(STDERR_FILENO);
    const uint64_t limit = (uint64_t)(options.seconds ? options.seconds : MODPLAY_SECONDS_MAX) *
                           session.dsp_rate;
    uint64_t drain_until = 0;
    uint64_t next_report = 0;
    // A DSP that stops playing (its DMA never answered) would hold the loop for ever.
    uint64_t idle_slices = 0;
    bool stalled = false;
    while (machine_samples_played() < limit) {
        if (!options.seconds && play_session_pass_complete() && !drain_until)
            drain_until = machine_samples_played() + PLAY_SESSION_DRAIN_SAMPLES;
        if (drain_until && machine_samples_played() >= drain_until) break;
        uint64_t slice = limit - machine_samples_played();
        // Polling renders only when called: more often than once per half of the DMA buffer.
        const uint64_t most = options.polling ? POLL_SLICE_SAMPLES : SLICE_SAMPLES;
        if (slice > most) slice = most;
        const uint64_t before = machine_samples_played();
        machine_advance_samples(slice);
        player_poll();
        idle_slices = machine_samples_played() == before ? idle_slices + 1 : 0;
        if (idle_slices * most > session.dsp_rate) {
            stalled = true;
            break;
        }
        if (progress && machine_samples_played() >= next_report) {
            show_progress(options.song_path, machine_samples_played(), session.dsp_rate, false);
            next_report += session.dsp_rate / 4;
        }
    }
    if (progress) show_progress(options.song_path, machine_samples_played(), session.dsp_rate, true);

    play_session_stop(&session);
    machine_set_audio_sink(AudioSink{nullptr, nullptr});
    errno = 0;
    const bool complete = wav_sink_close(&wav);
    if (stalled) {
        output_file_finish(&out, false, error);
        *error = "the modelled Sound Blaster stopped playing (no DMA transfer for a second)";
        return 1;
    }
    return output_file_finish(&out, complete, error) ? 0 : 1;
}
