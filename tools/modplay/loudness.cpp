// The loudness search. The answer is that of a binary search over the music volume, each step
// asking "does one pass at this volume play a byte at full scale (0 or 255)?". One pass is stepped
// through, at volume 255, and every step is answered from what it recorded:
//
// - The pass runs as the renderer runs it for the card (the same tick handler, called on the first
//   64-sample boundary at or after each tick's exact time; the mixer's own code between ticks; no
//   card, DMA or interrupts, whose timing changes nothing in the sums), up to the tick that ends
//   the pass (its voices are silent from there) or the length the card would play. The voices
//   are mixed at volume 0, which the mixer steps through without mixing: only their places move.
// - At each tick, a copy of the voice table: until the next tick the voices run unchanged, and
//   the music volume changes nothing in them but voice_volume, which is (v * volume) >> 8 for the
//   channel loudness v. At 255 that is v - 1 (0 for v = 0 and for v = 1, both 0 at every volume),
//   so the copy gives each voice's volume at any other music volume exactly, and mixing the copy
//   gives that interval's sums at that volume.
// - For each interval and voice, the largest and smallest sample byte it reads. The sum at volume
//   m is at most the sum of each voice's value for its largest byte (the VolumeTable rises with
//   the byte), at least that for its smallest: most intervals are settled by these alone.
// - For the rest, the interval's largest and smallest sum at 255, mixed once when first needed.
//   Each voice's value at volume m, 256 * floor(s * c / 64), differs from m times its value at
//   255, m * floor(s * a / 64), by an amount bounded over all 256 sample bytes s, so the sums at m
//   lie within bounds of the peaks at 255. Intervals these leave open are mixed at m, the likeliest
//   first, until one reaches full scale.
//
// A pass the record cannot hold (memory, a song voice above volume 64, a sound voice playing)
// sends the search back to playing every step through the card.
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
constexpr uint64_t TICK_GRAIN = 64;         // the renderer calls ticks on multiples of 64 samples
constexpr int32_t OUTPUT_TABLE_BIAS = 1024; // OutputTable index of sum 0
constexpr uint32_t SONG_VOICE_VOLUME_MAX = 63;  // (64 * 255) >> 8

// The voices from one tick to the next.
struct Interval {
    uint64_t start;     // stream index of the first sample (the tick's)
    VoiceTable voices;  // as the tick left them
};

// The largest and smallest sum of an interval at volume 255 (high < low: no sample), mixed
// when a step of the search first needs them.
struct Peaks {
    int32_t high, low;
    bool known;
};

// What each voice can give in an interval: its volume at 255 (0 for a silent voice) and the
// largest and smallest sample byte it reads. Kept apart from the voices, so that a step of the
// search runs through them with little in the cache.
struct Reach {
    uint8_t volume[VOICE_COUNT_MAX];
    int8_t high[VOICE_COUNT_MAX], low[VOICE_COUNT_MAX];
};

// Over the voices of an interval, the sums of (volume + 1) times the largest byte above 0 and the
// smallest below 0. A voice's value at m for byte s, floor(s * c / 64) with c at most
// (volume + 1) * m / 256, lies below s * (volume + 1) * m / 16384 for s >= 0 and above that less 1
// for s < 0: one product per interval settles most of them at every volume.
struct Weight {
    int32_t up, down;
};

struct Recording {
    std::vector<Interval> intervals;
    std::vector<Reach> reach;   // one per interval
    std::vector<Weight> weight; // one per interval
    std::vector<Peaks> peaks;   // one per interval
    uint16_t song_voices; // voices below this follow the music volume
    uint64_t stream_end;  // samples of the stream that count
    int32_t full_low, full_high;  // sums at full scale: at most full_low, or at least full_high
};

void widen_peaks(const int32_t *sums, size_t count, int32_t *high_io, int32_t *low_io) {
    int32_t high = *high_io, low = *low_io;
    for (size_t i = 0; i < count; ++i) {
        high = sums[i] > high ? sums[i] : high;
        low = sums[i] < low ? sums[i] : low;
    }
    *high_io = high;
    *low_io = low;
}

void widen_bytes(const int8_t *bytes, size_t count, int8_t *high_io, int8_t *low_io) {
    int8_t high = *high_io, low = *low_io;
    for (size_t i = 0; i < count; ++i) {
        high = bytes[i] > high ? bytes[i] : high;
        low = bytes[i] < low ? bytes[i] : low;
    }
    *high_io = high;
    *low_io = low;
}

// The bytes voice v of the copy reads in its next `count` output samples, as the mixer steps:
// from the position on at the 16.8 step, or up to the end and then (looping) anywhere in the loop.
void voice_reach(const VoiceTable &voices, int v, uint32_t count, Reach *reach) {
    reach->volume[v] = 0;
    reach->high[v] = reach->low[v] = 0;
    uintptr_t position = (uintptr_t)voices.voice_position[v];
    const uintptr_t end = (uintptr_t)voices.voice_end[v], loop = (uintptr_t)voices.voice_loop[v];
    if (count == 0 || voices.voice_volume[v] == 0) return;
    if (position >= end) {
        position = loop + (position - end);
        if (position >= end) return;  // silent
    }
    // The offset of the last byte read, from the position.
    const uint64_t last = ((uint64_t)(voices.voice_fraction[v] >> 24) +
                           (uint64_t)(count - 1) * (voices.voice_step[v] >> 8)) >> 8;
    int8_t high = INT8_MIN, low = INT8_MAX;
    if (last < end - position) {
        widen_bytes((const int8_t *)position, (size_t)last + 1, &high, &low);
    } else {
        widen_bytes((const int8_t *)position, (size_t)(end - position), &high, &low);
        // Past the end the reads go on in the loop, the overshoot carried: once through at most
        // the part that the rest of the run reaches, or all of it.
        const uint64_t beyond = last - (end - position);  // offset of the last read past the end
        if (loop < end) widen_bytes((const int8_t *)loop, (size_t)std::min<uint64_t>(beyond + 1, end - loop), &high, &low);
    }
    reach->volume[v] = (uint8_t)voices.voice_volume[v];
    reach->high[v] = high;
    reach->low[v] = low;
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

// The peaks of interval k at 255, mixed again.
void interval_peaks(Recording &r, size_t k, uint64_t *mixed) {
    Peaks &peaks = r.peaks[k];
    peaks.high = INT32_MIN;
    peaks.low = INT32_MAX;
    peaks.known = true;
    remix(r, k, LOUDEST, mixed, [&peaks](const int32_t *sums, int32_t count) {
        widen_peaks(sums, (size_t)count, &peaks.high, &peaks.low);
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
    // floor(x / 256) < full_high exactly when x < 256 * full_high; likewise for the low side.
    const int64_t under_high = 256 * (int64_t)r.full_high - above_most;
    const int64_t over_low = 256 * (int64_t)r.full_low + below_most;
    const int8_t *rows[SONG_VOICE_VOLUME_MAX + 1];
    for (uint32_t a = 0; a <= SONG_VOICE_VOLUME_MAX; ++a)
        rows[a] = output_state.volume_table + (volume_at(a, m) << 8);
    const int64_t weight_high = 16384 * (int64_t)r.full_high;
    const int64_t weight_low = 16384 * ((int64_t)r.full_low + mixed_voices);
    for (size_t k = 0; k < r.intervals.size(); ++k) {
        const Weight weight = r.weight[k];
        if ((int64_t)weight.up * m < weight_high && (int64_t)weight.down * m > weight_low) continue;
        // Each voice's largest value at m, from the largest byte it reads, and likewise the smallest.
        const Reach &reach = r.reach[k];
        int32_t most = 0, least = 0;
        for (int v = 0; v < mixed_voices; ++v) {
            most += rows[reach.volume[v]][(uint8_t)reach.high[v]];
            least += rows[reach.volume[v]][(uint8_t)reach.low[v]];
        }
        if (most < r.full_high && least > r.full_low) continue;
        if (!r.peaks[k].known) interval_peaks(r, k, mixed);
        const Peaks peaks = r.peaks[k];
        if (peaks.high < peaks.low) continue;  // no sample played
        if (m == LOUDEST) {
            if (peaks.high >= r.full_high || peaks.low <= r.full_low) return true;
            continue;
        }
        if ((int64_t)m * peaks.high < under_high && (int64_t)m * peaks.low > over_low) continue;
        const Interval &interval = r.intervals[k];
        int64_t above = 0, below = 0;
        for (int v = 0; v < mixed_voices; ++v) {
            if (voice_silent(interval.voices, v)) continue;
            above += slack.above[interval.voices.voice_volume[v]];
            below += slack.below[interval.voices.voice_volume[v]];
        }
        // Every sum at m lies within these; the samples holding the peaks at 255 lie within the inner pair.
        const int64_t highest = floor_div((int64_t)m * peaks.high + above, 256);
        const int64_t lowest = -floor_div(-((int64_t)m * peaks.low - below), 256);
        const int64_t high_at_least = -floor_div(-((int64_t)m * peaks.high - below), 256);
        const int64_t low_at_most = floor_div((int64_t)m * peaks.low + above, 256);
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

inline bool voices_silent(uint16_t voices) {
    for (int v = 0; v < voices; ++v)
        if (!voice_silent(voice_table, v)) return false;
    return true;
}

// Mixes one pass of the started session at volume 255 as the renderer would for the card, into
// the record. Result: false when the record cannot hold it.
bool record_pass(const ModplayOptions &one_pass, const PlaySession &session, Recording *r) {
    const uint8_t *table = output_state.output_table;
    r->full_low = INT32_MIN;
    r->full_high = INT32_MAX;
    for (int32_t index = 0; index < OUTPUT_TABLE_BYTES; ++index) {
        if (table[index] == 0) r->full_low = index - OUTPUT_TABLE_BIAS;
        if (table[index] == 255 && r->full_high == INT32_MAX) r->full_high = index - OUTPUT_TABLE_BIAS;
    }
    r->song_voices = player_state.channel_count;
    const uint16_t voices = output_state.voice_count;
    // The card plays the open's 1024 samples of silence first, then the stream.
    const uint64_t played = render_sample_limit(one_pass, session);
    const uint64_t limit = played > (uint64_t)DMA_BUFFER_BYTES ? played - DMA_BUFFER_BYTES : 0;
    try {
        // Room for the pass's ticks at the fastest tempo (255), so that the record never moves.
        const size_t ticks = (size_t)(std::min<uint64_t>(session.length.samples, limit) /
                                      tick_samples(one_pass.mix_rate, 255) + 64);
        r->intervals.reserve(ticks);
        r->reach.reserve(ticks);
        r->weight.reserve(ticks);
        r->peaks.reserve(ticks);
        int32_t sums[HALF_BUFFER_SAMPLES];
        uint64_t at = 0, exact_tick = 0;
        while (at < limit) {
            while (exact_tick <= at) {  // the ticks due here, one after another
                // The sequencer sees the volumes it wrote; the mixer, below, only moves the voices on.
                if (!r->intervals.empty())
                    for (int v = 0; v < voices; ++v) voice_table.voice_volume[v] = r->intervals.back().voices.voice_volume[v];
                single_load(&output_state.tick_handler)();
                exact_tick += (uint64_t)single_load(&output_state.samples_per_tick);
                Interval interval;
                interval.start = at;
                interval.voices = voice_table;
                r->intervals.push_back(interval);
                r->reach.push_back(Reach{});
                r->weight.push_back(Weight{0, 0});
                r->peaks.push_back(Peaks{INT32_MIN, INT32_MAX, false});
                for (int v = 0; v < VOICE_COUNT_MAX; ++v)
                    if ((v < r->song_voices && voice_table.voice_volume[v] > SONG_VOICE_VOLUME_MAX) ||
                        (v >= r->song_voices && v < voices && !voice_silent(voice_table, v)))
                        return false;
                if (play_session_pass_complete()) {
                    // The pass ends here and its voices fall silent: nothing after counts.
                    r->stream_end = at;
                    return voices_silent(voices);
                }
            }
            const uint64_t next = std::min(limit, (exact_tick + TICK_GRAIN - 1) & ~(TICK_GRAIN - 1));
            const Interval &interval = r->intervals.back();
            Reach &reach = r->reach.back();
            Weight &weight = r->weight.back();
            for (int v = 0; v < voices; ++v) {
                voice_reach(interval.voices, v, (uint32_t)(next - at), &reach);
                if (v < r->song_voices) {
                    const int32_t scale = reach.volume[v] + 1;
                    weight.up += scale * std::max<int32_t>(reach.high[v], 0);
                    weight.down += scale * std::min<int32_t>(reach.low[v], 0);
                }
                // At volume 0 the mixer moves a voice on without mixing it.
                voice_table.voice_volume[v] = 0;
            }
            for (; at < next;) {
                const int32_t count = next - at < HALF_BUFFER_SAMPLES ? (int32_t)(next - at) : HALF_BUFFER_SAMPLES;
                mixer_mix_voices(count, sums);
                at += (uint64_t)count;
            }
        }
        r->stream_end = limit;
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// Mixes one pass at 255 and answers the binary search from it. Result: false with *error when
// the session would not start; *settled false when the record could not hold the pass.
bool search_from_record(const ModplayOptions &one_pass, PlaySession *session, Loudness *loudness,
                        bool *settled, std::string *error) {
    *settled = false;
    if (!play_session_start(one_pass, LOUDEST, session, error)) return false;
    Recording r = {};
    if (record_pass(one_pass, *session, &r)) {
        uint64_t mixed = 0;
        int quiet = 0, loud = LOUDEST;  // quiet never clips (silence), loud does
        if (!recorded_clips(r, LOUDEST, &mixed)) {
            quiet = LOUDEST;
        } else {
            // The binary search's own steps, each answered from the record.
            while (loud - quiet > 1) {
                const int middle = (quiet + loud) / 2;
                if (recorded_clips(r, (uint8_t)middle, &mixed))
                    loud = middle;
                else
                    quiet = middle;
            }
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
    bool settled = false;
    if (!search_from_record(one_pass, session, loudness, &settled, error)) return false;
    if (!settled) {
        if (!find_loudness_by_playing(options, session, loudness, error)) return false;
    } else if (options.info) {
        // The share counts what the card plays, the open's silence and the last drain included.
        double share = 0;
        if (!full_scale_share(options, session, LOUDEST, &share, error)) return false;
        loudness->full_scale_at_max = share;
        loudness->card_passes = 1;
    }
    const char *report = getenv("MODPLAYER_LOUDNESS_REPORT");
    if (report && !strcmp(report, "1"))
        fprintf(stderr, "modplay: loudness: volume %u; %u %s through the card, %llu samples mixed again\n",
                (unsigned)loudness->volume, (unsigned)loudness->card_passes,
                loudness->card_passes == 1 ? "pass" : "passes", (unsigned long long)loudness->samples_mixed_again);
    return true;
}
