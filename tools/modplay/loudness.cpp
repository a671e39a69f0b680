#include "tools/modplay/loudness.h"

#include "platform/host/audio_sink.h"
#include "platform/host/machine.h"

namespace {

// Counts what the DSP plays, keeping nothing.
struct FullScaleCount {
    uint64_t samples;
    uint64_t full_scale;
};

void count_bytes(void *context, const uint8_t *bytes, size_t count) {
    FullScaleCount *counts = (FullScaleCount *)context;
    counts->samples += count;
    for (size_t i = 0; i < count; ++i) counts->full_scale += bytes[i] == 0 || bytes[i] == 255;
}

}  // namespace

bool full_scale_share(const ModplayOptions &options, PlaySession *session, uint8_t volume, double *share,
                      std::string *error) {
    ModplayOptions one_pass = options;
    one_pass.passes = 1;
    if (!play_session_start(one_pass, volume, session, error)) return false;
    FullScaleCount counts = {0, 0};
    machine_set_audio_sink(AudioSink{count_bytes, &counts});
    const uint64_t limit = (uint64_t)(options.seconds ? options.seconds : MODPLAY_SECONDS_MAX) * session->dsp_rate;
    uint64_t drain_until = 0;
    while (machine_samples_played() < limit) {
        if (play_session_pass_complete() && !drain_until)
            drain_until = machine_samples_played() + PLAY_SESSION_DRAIN_SAMPLES;
        if (drain_until && machine_samples_played() >= drain_until) break;
        machine_advance_samples(4096);
    }
    play_session_stop(session);
    machine_set_audio_sink(AudioSink{nullptr, nullptr});
    *share = counts.samples ? (double)counts.full_scale / (double)counts.samples : 0;
    return true;
}

bool find_loudness(const ModplayOptions &options, PlaySession *session, Loudness *loudness,
                   std::string *error) {
    double share = 0;
    if (!full_scale_share(options, session, 255, &share, error)) return false;
    loudness->full_scale_at_max = share;
    loudness->volume = 255;
    if (share == 0) return true;
    // Louder never means fewer samples at full scale, so a binary search finds the edge.
    int quiet = 0, loud = 255;  // quiet never clips (silence), loud does
    while (loud - quiet > 1) {
        const int middle = (quiet + loud) / 2;
        if (!full_scale_share(options, session, (uint8_t)middle, &share, error)) return false;
        if (share == 0)
            quiet = middle;
        else
            loud = middle;
    }
    loudness->volume = (uint8_t)quiet;
    return true;
}
