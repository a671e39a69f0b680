#include "tools/modplay/render_wav.h"

#include <stdio.h>
#include <unistd.h>

#include "output/interrupts.h"
#include "platform/host/audio_sink.h"
#include "platform/host/machine.h"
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

    // Written under another name and renamed when complete, so that an interrupted or failed
    // render never leaves a file that looks finished.
    const std::string partial = options.output_path + ".partial";
    WavSink wav;
    if (!wav_sink_open(&wav, partial.c_str(), session.dsp_rate)) {
        play_session_stop(&session);
        *error = options.output_path + ": cannot create the file";
        return 1;
    }
    machine_set_audio_sink(wav_sink(&wav));

    const bool progress = isatty(STDERR_FILENO);
    const uint64_t limit = (uint64_t)(options.seconds ? options.seconds : MODPLAY_SECONDS_MAX) *
                           session.dsp_rate;
    uint64_t drain_until = 0;
    uint64_t next_report = 0;
    while (machine_samples_played() < limit) {
        if (!options.seconds && play_session_pass_complete() && !drain_until)
            drain_until = machine_samples_played() + PLAY_SESSION_DRAIN_SAMPLES;
        if (drain_until && machine_samples_played() >= drain_until) break;
        uint64_t slice = limit - machine_samples_played();
        // Polling renders only when called: more often than once per half of the DMA buffer.
        const uint64_t most = options.polling ? POLL_SLICE_SAMPLES : SLICE_SAMPLES;
        if (slice > most) slice = most;
        machine_advance_samples(slice);
        player_poll();
        if (progress && machine_samples_played() >= next_report) {
            show_progress(options.song_path, machine_samples_played(), session.dsp_rate, false);
            next_report += session.dsp_rate / 4;
        }
    }
    if (progress) show_progress(options.song_path, machine_samples_played(), session.dsp_rate, true);

    play_session_stop(&session);
    machine_set_audio_sink(AudioSink{nullptr, nullptr});
    if (!wav_sink_close(&wav) || rename(partial.c_str(), options.output_path.c_str()) != 0) {
        remove(partial.c_str());
        *error = options.output_path + ": could not write the whole file";
        return 1;
    }
    return 0;
}
