#include "tools/modplay/render_wav.h"

#include <stdio.h>
#include <unistd.h>

#include <vector>

#include "authoring/mod_writer.h"
#include "platform/host/audio_sink.h"
#include "platform/host/machine.h"
#include "tools/modplay/song_report.h"

namespace {

constexpr uint64_t SLICE_SAMPLES = 2048;

void show_progress(const std::string &song, const PlaySession &session, uint64_t samples, bool done) {
    const uint32_t rate = session.dsp_rate;
    const unsigned tenths = (unsigned)(samples * 10 / rate);
    const PlayPosition position = play_session_position();
    fprintf(stderr, "\rmodplay: %s  %u:%02u.%u / %s  order %u  pattern %u  row %2u%s", song.c_str(),
            tenths / 600, tenths / 10 % 60, tenths % 10, song_time(session.length.samples, rate).c_str(),
            (unsigned)position.order, (unsigned)position.pattern, (unsigned)position.row,
            done ? "\n" : "\033[K");
    fflush(stderr);
}

// Runs the machine until the passes (and what they left in the buffer) are over, or the limit.
void render(const ModplayOptions &options, const std::string &path, const PlaySession &session) {
    const bool progress = isatty(STDERR_FILENO);
    const uint64_t limit = (uint64_t)(options.seconds ? options.seconds : MODPLAY_SECONDS_MAX) *
                           session.dsp_rate;
    uint64_t drain_until = 0;
    uint64_t next_report = 0;
    while (machine_samples_played() < limit) {
        if (play_session_pass_complete() && !drain_until)
            drain_until = machine_samples_played() + PLAY_SESSION_DRAIN_SAMPLES;
        if (drain_until && machine_samples_played() >= drain_until) break;
        uint64_t slice = limit - machine_samples_played();
        if (slice > SLICE_SAMPLES) slice = SLICE_SAMPLES;
        machine_advance_samples(slice);
        if (progress && machine_samples_played() >= next_report) {
            show_progress(path, session, machine_samples_played(), false);
            next_report += session.dsp_rate / 4;
        }
    }
    if (progress) show_progress(path, session, machine_samples_played(), true);
}

// -o -: a pipe cannot be rewound to fix up the header, so the WAV is made in memory first.
int render_to_stdout(const ModplayOptions &options, const std::string &path, PlaySession *session,
                     std::string *error) {
    MemorySink memory = {};
    machine_set_audio_sink(memory_sink(&memory));
    render(options, path, *session);
    play_session_stop(session);
    machine_set_audio_sink(AudioSink{nullptr, nullptr});
    const bool complete = memory.dropped == 0;
    const std::vector<uint8_t> wav =
        wav_file_bytes(session->dsp_rate, std::vector<uint8_t>(memory.bytes, memory.bytes + memory.count));
    memory_sink_free(&memory);
    if (!complete || fwrite(wav.data(), 1, wav.size(), stdout) != wav.size() || fflush(stdout) != 0) {
        *error = "could not write the whole WAV to standard output";
        return 1;
    }
    return 0;
}

}  // namespace

int render_to_wav(const ModplayOptions &options, const std::string &path, PlaySession *session,
                  uint8_t music_volume, std::string *error) {
    if (!play_session_start(options, music_volume, session, error)) return 1;
    if (options.output_path == "-") return render_to_stdout(options, path, session, error);

    // Written under another name and renamed when complete, so that an interrupted or failed
    // render never leaves a file that looks finished.
    const std::string partial = options.output_path + ".partial";
    WavSink wav;
    if (!wav_sink_open(&wav, partial.c_str(), session->dsp_rate)) {
        play_session_stop(session);
        *error = options.output_path + ": cannot create the file";
        return 1;
    }
    machine_set_audio_sink(wav_sink(&wav));
    render(options, path, *session);
    play_session_stop(session);
    machine_set_audio_sink(AudioSink{nullptr, nullptr});
    if (!wav_sink_close(&wav) || rename(partial.c_str(), options.output_path.c_str()) != 0) {
        remove(partial.c_str());
        *error = options.output_path + ": could not write the whole file";
        return 1;
    }
    return 0;
}
