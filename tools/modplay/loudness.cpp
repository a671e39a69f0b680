#include "tools/modplay/loudness.h"

#include "platform/host/audio_sink.h"
#include "platform/host/machine.h"
#include "tools/modplay/render_wav.h"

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
    const bool played = render_passes(one_pass, "", *session, false);
    play_session_stop(session);
    machine_set_audio_sink(AudioSink{nullptr, nullptr});
    if (!played) {
        *error = "the modelled Sound Blaster stopped playing (no DMA transfer for a second)";
        return false;
    }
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
