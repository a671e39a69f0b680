// modplay's default volume: the library's search (song_loudest_volume), and the same binary search
// with every step played through the modelled card, for --info's share at full scale and for a
// machine without memory for the search's record.
#include "tools/modplay/loudness.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mixer/loudness.h"
#include "platform/host/host_pc.h"
#include "player/failure.h"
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
    // 0 and 255 are the two bytes that wrap to below 2 when one is added: one test, which
    // the compiler turns into vector compares.
    uint32_t full = 0;
    for (size_t i = 0; i < count; ++i) full += (uint8_t)(bytes[i] + 1u) < 2u;
    counts->full_scale += full;
}

constexpr uint8_t LOUDEST = 255;

}  // namespace

bool full_scale_share(const ModplayOptions &options, PlaySession *session, uint8_t volume, double *share,
                      std::string *error) {
    ModplayOptions one_pass = options;
    one_pass.passes = 1;
    if (!play_session_start(one_pass, volume, session, error)) return false;
    FullScaleCount counts = {0, 0};
    host_pc_set_audio(count_bytes, &counts);
    const bool played = render_passes(one_pass, "", *session, false);
    play_session_stop(session);
    host_pc_set_audio(nullptr, nullptr);
    if (!played) {
        *error = render_stalled_error();
        return false;
    }
    *share = counts.samples ? (double)counts.full_scale / (double)counts.samples : 0;
    return true;
}

bool find_loudness_by_playing(const ModplayOptions &options, PlaySession *session, Loudness *loudness,
                              std::string *error) {
    *loudness = Loudness{};
    double share = 0;
    if (!full_scale_share(options, session, LOUDEST, &share, error)) return false;
    loudness->card_passes = 1;
    loudness->full_scale_at_max = share;
    loudness->volume = LOUDEST;
    if (share == 0) return true;
    // Louder hardly ever means fewer samples at full scale (only the rounding of each voice's
    // volume can make it so), so a binary search finds the edge.
    int quiet = 0, loud = LOUDEST;  // quiet never clips (silence), loud does
    while (loud - quiet > 1) {
        const int middle = (quiet + loud) / 2;
        if (!full_scale_share(options, session, (uint8_t)middle, &share, error)) return false;
        ++loudness->card_passes;
        if (share == 0)
            quiet = middle;
        else
            loud = middle;
    }
    loudness->volume = (uint8_t)quiet;
    return true;
}

bool find_loudness(const ModplayOptions &options, PlaySession *session, Loudness *loudness,
                   std::string *error) {
    *loudness = Loudness{};
    ModplayOptions one_pass = options;
    one_pass.passes = 1;
    const int32_t volume =
        song_loudest_volume(session->song, session->mode, &session->info, (uint8_t)options.voices,
                            (uint16_t)options.mix_rate, (uint32_t)render_sample_limit(one_pass, *session),
                            &loudness->samples_mixed_again);
    if (volume < 0 && player_last_failure() != PLAYER_FAILURE_OUT_OF_MEMORY) {
        *error = std::string("cannot find the default volume: ") + player_failure_text(player_last_failure());
        return false;
    }
    if (volume < 0) {
        if (!find_loudness_by_playing(options, session, loudness, error)) return false;
    } else {
        loudness->volume = (uint8_t)volume;
        if (options.info) {
            // The share counts what the card plays, the open's silence and the last drain included.
            double share = 0;
            if (!full_scale_share(options, session, LOUDEST, &share, error)) return false;
            loudness->full_scale_at_max = share;
            loudness->card_passes = 1;
        }
    }
    const char *report = getenv("MODPLAYER_LOUDNESS_REPORT");
    if (report && !strcmp(report, "1"))
        fprintf(stderr, "modplay: loudness: volume %u; %u %s through the card, %llu samples mixed again\n",
                (unsigned)loudness->volume, (unsigned)loudness->card_passes,
                loudness->card_passes == 1 ? "pass" : "passes", (unsigned long long)loudness->samples_mixed_again);
    return true;
}
