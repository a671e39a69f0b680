// The loudness search. The answer is that of a binary search over the music volume, each step
// asking "does one pass at this volume play a byte at full scale (0 or 255)?". Only the first
// step is played through the modelled card, at volume 255; every other answer follows from what
// that pass recorded:
//
// - At each tick, a copy of the voice table: until the next tick the voices run unchanged, and
//   the music volume changes nothing in them but voice_volume, which is (v * volume) >> 8 for the
//   channel loudness v. At 255 that is v - 1 (0 for v = 0 and for v = 1, both 0 at every volume),
//   so the copy gives each voice's volume at any other music volume exactly, and mixing the copy
//   again (the mixer's own code) gives that interval's sums at that volume.
// - The largest and smallest sum of each interval at 255 (from the renderer's block observer).
//   Each voice's value at volume m, 256 * floor(s * c / 64), differs from m times its value at
//   255, m * floor(s * a / 64), by an amount bounded over all 256 sample bytes s, so an
//   interval's sums at m lie within bounds of its peaks at 255. Most intervals are settled by the
//   bounds alone; the rest are mixed again, the likeliest first, until one reaches full scale.
//
// Anything the recording cannot account for (a tick handler replaced mid-pass, a tick off the
// renderer's 64-sample grid, a disagreement with the bytes the card played) sends the search back
// to playing every step through the card.
#include "tools/modplay/loudness.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/output_state.h"
#include "platform/host/audio_sink.h"
#include "platform/host/machine.h"
#include "player/sequencer.h"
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
constexpr int32_t TICK_GRAIN = 64;          // the renderer calls ticks on multiples of 64 samples
constexpr int32_t OUTPUT_TABLE_BIAS = 1024; // OutputTable index of sum 0
constexpr uint32_t SONG_VOICE_VOLUME_MAX = 63;  // (64 * 255) >> 8

// The voices from one tick to the next, and the peaks of their sums at volume 255.
struct Interval {
    uint64_t start;     // stream index of the first sample (the tick's)
    VoiceTable voices;  // as the tick left them
    int32_t high, low;  // largest and smallest sum at 255
};

struct Recording {
    std::vector<Interval> intervals;
    uint64_t exact_tick;  // the exact time of the next tick, in samples
    TickHandler handler;  // the tick handler the recording runs
    size_t open;          // the first interval whose sums may still come
    uint16_t song_voices; // voices below this follow the music volume
    uint64_t stream_end;  // samples of the stream that the card played
    bool broken;
    int32_t full_low, full_high;  // sums at full scale: at most full_low, or at least full_high
};

// The recording being made; tick handlers and observers take no context.
Recording *recording;

void recording_tick(void) {
    Recording &r = *recording;
    // Each tick is called on the first 64-sample boundary at or after its exact time; the block
    // being rendered holds it.
    const uint64_t sample = (r.exact_tick + (TICK_GRAIN - 1)) & ~(uint64_t)(TICK_GRAIN - 1);
    if (sample < render_clock.rendered || sample >= render_clock.rendered + HALF_BUFFER_SAMPLES)
        r.broken = true;
    r.handler();
    // The renderer below is built without exceptions: running out of memory gives up the record
    // instead of unwinding through it.
    if (r.broken) return;
    if (r.intervals.size() == r.intervals.capacity()) {
        try {
            r.intervals.reserve(r.intervals.capacity() * 2 + 64);
        } catch (const std::bad_alloc &) {
            r.broken = true;
            return;
        }
    }
    Interval interval;
    interval.start = sample;
    interval.voices = voice_table;
    interval.high = INT32_MIN;
    interval.low = INT32_MAX;
    r.intervals.push_back(interval);
    r.exact_tick += (uint64_t)output_state.samples_per_tick;
}

void widen_peaks(const int32_t *sums, size_t count, int32_t *high_io, int32_t *low_io) {
    int32_t high = *high_io, low = *low_io;
    for (size_t i = 0; i < count; ++i) {
        high = sums[i] > high ? sums[i] : high;
        low = sums[i] < low ? sums[i] : low;
    }
    *high_io = high;
    *low_io = low;
}

void recording_block(const int32_t *sums, uint64_t first_sample) {
    Recording &r = *recording;
    const uint64_t block_end = first_sample + HALF_BUFFER_SAMPLES;
    // The renderer carries the time to the next tick from the block's end: it must be the one the
    // recording counts.
    if (r.broken || output_state.tick_handler != recording_tick || r.intervals.empty() ||
        r.intervals[r.open].start > first_sample ||
        (int64_t)(r.exact_tick - block_end) != (int64_t)output_state.samples_to_tick) {
        r.broken = true;
        return;
    }
    uint64_t at = first_sample;
    size_t k = r.open;
    while (at < block_end) {
        const uint64_t end = k + 1 < r.intervals.size() ? r.intervals[k + 1].start : UINT64_MAX;
        if (end <= at) {  // ticks sharing a boundary: only the last one's voices play
            ++k;
            continue;
        }
        const uint64_t stop = end < block_end ? end : block_end;
        widen_peaks(sums + (at - first_sample), (size_t)(stop - at), &r.intervals[k].high, &r.intervals[k].low);
        at = stop;
        if (stop == end) ++k;
    }
    r.open = k < r.intervals.size() ? k : r.intervals.size() - 1;
}

inline int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

inline bool voice_silent(const VoiceTable &v, int voice) {
    // As the mixer decides it: at or past the end, and still there after one wrap.
    const uintptr_t position = (uintptr_t)v.voice_position[voice], end = (uintptr_t)v.voice_end[voice];
    return position >= end && (uintptr_t)v.voice_loop[voice] + (position - end) >= end;
}

// A voice's volume at music volume m, from its volume at 255.
inline uint32_t volume_at(uint32_t at_loudest, uint8_t m) {
    return at_loudest ? ((at_loudest + 1) * m) >> 8 : 0;
}

// Mixes interval k again at music volume m (255 gives the recorded sums again) over the samples
// the card played, handing the sums to `each` up to a block at a time until it returns true.
// Result: whether it did. *mixed counts the samples mixed.
template <typename Each>
bool remix(const Recording &r, size_t k, uint8_t m, uint64_t *mixed, Each each) {
    const Interval &interval = r.intervals[k];
    uint64_t end = k + 1 < r.intervals.size() ? r.intervals[k + 1].start : r.stream_end;
    if (end > r.stream_end) end = r.stream_end;
    voice_table = interval.voices;
    for (int v = 0; v < r.song_voices; ++v)
        voice_table.voice_volume[v] = volume_at(interval.voices.voice_volume[v], m);
    int32_t sums[HALF_BUFFER_SAMPLES];
    for (uint64_t at = interval.start; at < end;) {
        const int32_t count = end - at < HALF_BUFFER_SAMPLES ? (int32_t)(end - at) : HALF_BUFFER_SAMPLES;
        mixer_mix_voices(count, sums);
        *mixed += (uint64_t)count;
        if (each(sums, count)) return true;
        at += (uint64_t)count;
    }
    return false;
}

bool interval_clips(const Recording &r, size_t k, uint8_t m, uint64_t *mixed) {
    return remix(r, k, m, mixed, [&r](const int32_t *sums, int32_t count) {
        for (int32_t i = 0; i < count; ++i)
            if (sums[i] <= r.full_low || sums[i] >= r.full_high) return true;
        return false;
    });
}

// The peaks of interval k at 255 over the samples the card played (for an interval that runs
// past the end of what was played, whose recorded peaks count samples never heard).
void interval_peaks_played(Recording &r, size_t k, uint64_t *mixed) {
    Interval &interval = r.intervals[k];
    interval.high = INT32_MIN;
    interval.low = INT32_MAX;
    remix(r, k, LOUDEST, mixed, [&interval](const int32_t *sums, int32_t count) {
        widen_peaks(sums, (size_t)count, &interval.high, &interval.low);
        return false;
    });
}

// For each voice volume a at 255 (1 .. 63) and the music volume m: over all sample bytes s, the
// largest amount by which 256 times the value at m exceeds m times the value at 255 (above), and
// the largest amount by which it falls short (below).
struct Slack {
    int64_t above[SONG_VOICE_VOLUME_MAX + 1];
    int64_t below[SONG_VOICE_VOLUME_MAX + 1];
};

void slack_build(uint8_t m, Slack *slack) {
    slack->above[0] = slack->below[0] = 0;
    for (uint32_t a = 1; a <= SONG_VOICE_VOLUME_MAX; ++a) {
        const int32_t c = (int32_t)volume_at(a, m);
        int64_t above = INT64_MIN, below = INT64_MIN;
        for (int s = -128; s < 128; ++s) {
            // The VolumeTable's rule: the product shifted right arithmetically by 6.
            const int64_t at_m = (int16_t)(s * c) >> 6, at_loudest = (int16_t)(s * (int32_t)a) >> 6;
            const int64_t difference = 256 * at_m - (int64_t)m * at_loudest;
            above = std::max(above, difference);
            below = std::max(below, -difference);
        }
        slack->above[a] = above;
        slack->below[a] = below;
    }
}

// Whether one pass at music volume m reaches full scale, from the recording.
bool recorded_clips(Recording &r, uint8_t m, uint64_t *mixed) {
    Slack slack;
    slack_build(m, &slack);
    struct Candidate {
        int64_t margin;  // how far past full scale the bound lets the interval go
        size_t interval;
    };
    std::vector<Candidate> candidates;
    const uint16_t voices = output_state.voice_count;
    // With the largest slack of any voice volume, one bound for a whole interval settles most.
    int64_t above_most = 0, below_most = 0;
    for (uint32_t a = 1; a <= SONG_VOICE_VOLUME_MAX; ++a) {
        above_most = std::max(above_most, slack.above[a]);
        below_most = std::max(below_most, slack.below[a]);
    }
    const int mixed_voices = std::min<int>(voices, r.song_voices);
    above_most *= mixed_voices;
    below_most *= mixed_voices;
    for (size_t k = 0; k < r.intervals.size(); ++k) {
        const Interval &interval = r.intervals[k];
        if (interval.start >= r.stream_end) break;
        if (interval.high < interval.low) continue;  // no sample played
        if (floor_div((int64_t)m * interval.high + above_most, 256) < r.full_high &&
            -floor_div(-((int64_t)m * interval.low - below_most), 256) > r.full_low)
            continue;
        int64_t above = 0, below = 0;
        for (int v = 0; v < mixed_voices; ++v) {
            if (voice_silent(interval.voices, v)) continue;
            above += slack.above[interval.voices.voice_volume[v]];
            below += slack.below[interval.voices.voice_volume[v]];
        }
        // Every sum at m lies within these; the samples holding the peaks at 255 lie within the inner pair.
        const int64_t highest = floor_div((int64_t)m * interval.high + above, 256);
        const int64_t lowest = -floor_div(-((int64_t)m * interval.low - below), 256);
        const int64_t high_at_least = -floor_div(-((int64_t)m * interval.high - below), 256);
        const int64_t low_at_most = floor_div((int64_t)m * interval.low + above, 256);
        if (high_at_least >= r.full_high || low_at_most <= r.full_low) return true;
        const int64_t margin = std::max(highest - r.full_high, r.full_low - lowest);
        if (margin >= 0) candidates.push_back(Candidate{margin, k});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate &a, const Candidate &b) { return a.margin > b.margin; });
    for (const Candidate &c : candidates)
        if (interval_clips(r, c.interval, m, mixed)) return true;
    return false;
}

// Plays one pass at 255 through the card while recording; fills *loudness from it, searching
// without the card where the recording allows. Result: false with *error when the pass failed.
bool search_from_recording(const ModplayOptions &one_pass, PlaySession *session, Loudness *loudness,
                           bool *settled, std::string *error) {
    *settled = false;
    if (!play_session_start(one_pass, LOUDEST, session, error)) return false;
    Recording r = {};
    r.handler = output_state.tick_handler;
    r.song_voices = player_state.channel_count;
    // Full scale as the OutputTable has it: the sums that give byte 0 or 255.
    const uint8_t *table = output_state.output_table;
    r.full_low = INT32_MIN;
    r.full_high = INT32_MAX;
    for (int32_t index = 0; index < OUTPUT_TABLE_BYTES; ++index) {
        if (table[index] == 0) r.full_low = index - OUTPUT_TABLE_BIAS;
        if (table[index] == 255 && r.full_high == INT32_MAX) r.full_high = index - OUTPUT_TABLE_BIAS;
    }
    // Room for the pass's ticks at the fastest tempo (255), so that the record never moves.
    const uint64_t limit = (uint64_t)(one_pass.seconds ? one_pass.seconds : MODPLAY_SECONDS_MAX) * one_pass.mix_rate;
    const uint64_t pass = std::min<uint64_t>(session->length.samples, limit);
    try {
        r.intervals.reserve((size_t)(pass / tick_samples(one_pass.mix_rate, 255) + 64));
    } catch (const std::bad_alloc &) {
        r.broken = true;
    }
    recording = &r;
    set_tick_handler(recording_tick);
    set_block_observer(recording_block);
    FullScaleCount counts = {0, 0};
    machine_set_audio_sink(AudioSink{count_bytes, &counts});
    const bool played = render_passes(one_pass, "", *session, false);
    set_block_observer(nullptr);
    set_tick_handler(r.handler);
    machine_set_audio_sink(AudioSink{nullptr, nullptr});
    recording = nullptr;
    if (!played) {
        play_session_stop(session);
        *error = "the modelled Sound Blaster stopped playing (no DMA transfer for a second)";
        return false;
    }
    loudness->passes = 1;
    loudness->full_scale_at_max = counts.samples ? (double)counts.full_scale / (double)counts.samples : 0;
    loudness->volume = LOUDEST;
    if (counts.full_scale == 0) {
        play_session_stop(session);
        *settled = true;
        return true;
    }

    // The stream's first 1024 samples played are the silence written at open.
    r.stream_end = counts.samples > (uint64_t)DMA_BUFFER_BYTES ? counts.samples - DMA_BUFFER_BYTES : 0;
    for (const Interval &interval : r.intervals)
        for (int v = 0; v < VOICE_COUNT_MAX; ++v)
            if ((v < r.song_voices && interval.voices.voice_volume[v] > SONG_VOICE_VOLUME_MAX) ||
                (v >= r.song_voices && v < output_state.voice_count && !voice_silent(interval.voices, v)))
                r.broken = true;
    uint64_t mixed = 0;
    if (!r.broken) {
        for (size_t k = r.intervals.size(); k-- > 0;) {
            const uint64_t end = k + 1 < r.intervals.size() ? r.intervals[k + 1].start : UINT64_MAX;
            if (end <= r.stream_end) break;
            interval_peaks_played(r, k, &mixed);
        }
        // The recording must see full scale at 255 exactly where the card played it.
        bool seen = false;
        for (const Interval &interval : r.intervals)
            seen = seen || (interval.start < r.stream_end && interval.high >= interval.low &&
                            (interval.high >= r.full_high || interval.low <= r.full_low));
        r.broken = !seen;
    }
    if (!r.broken) {
        // The binary search's own steps, each answered from the recording.
        int quiet = 0, loud = LOUDEST;  // quiet never clips (silence), loud does
        while (loud - quiet > 1) {
            const int middle = (quiet + loud) / 2;
            if (recorded_clips(r, (uint8_t)middle, &mixed))
                loud = middle;
            else
                quiet = middle;
        }
        loudness->volume = (uint8_t)quiet;
        loudness->samples_mixed_again = mixed;
        *settled = true;
    }
    play_session_stop(session);
    return true;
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

bool find_loudness_by_playing(const ModplayOptions &options, PlaySession *session, Loudness *loudness,
                              std::string *error) {
    *loudness = Loudness{};
    double share = 0;
    if (!full_scale_share(options, session, LOUDEST, &share, error)) return false;
    loudness->passes = 1;
    loudness->full_scale_at_max = share;
    loudness->volume = LOUDEST;
    if (share == 0) return true;
    // Louder hardly ever means fewer samples at full scale (only the rounding of each voice's
    // volume can make it so), so a binary search finds the edge.
    int quiet = 0, loud = LOUDEST;  // quiet never clips (silence), loud does
    while (loud - quiet > 1) {
        const int middle = (quiet + loud) / 2;
        if (!full_scale_share(options, session, (uint8_t)middle, &share, error)) return false;
        ++loudness->passes;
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
    bool settled = false;
    if (!search_from_recording(one_pass, session, loudness, &settled, error)) return false;
    if (!settled) {
        if (!find_loudness_by_playing(options, session, loudness, error)) return false;
        ++loudness->passes;  // the one recorded
    }
    const char *report = getenv("MODPLAYER_LOUDNESS_REPORT");
    if (report && !strcmp(report, "1"))
        fprintf(stderr, "modplay: loudness: volume %u after %u %s through the card, %llu samples mixed again\n",
                (unsigned)loudness->volume, (unsigned)loudness->passes, loudness->passes == 1 ? "pass" : "passes",
                (unsigned long long)loudness->samples_mixed_again);
    return true;
}
