// The loudness search. The answer is that of a binary search over the music volume, each step
// asking "does one pass at this volume play a byte at full scale (0 or 255)?". One pass is stepped
// through, at volume 255, and every step is answered from what it recorded:
//
// - The pass runs as the renderer runs it for the card (player_tick called on the first 64-sample
//   boundary at or after each tick's exact time; the mixer's own code between ticks; no card, DMA
//   or interrupts, whose timing changes nothing in the sums), up to the tick that ends the pass or
//   the length the card plays. The voices are mixed at volume 0, which the mixer steps through
//   without mixing: only their places move.
// - At each tick, a copy of the voice table: until the next tick the voices run unchanged, and
//   the music volume changes nothing in them but voice_volume, which is (v * volume) >> 8 for the
//   channel loudness v (at most 64). At 255 that is v - 1 (0 for v = 0 and for v = 1, both 0 at
//   every volume), so the copy gives each voice's volume at any other music volume exactly, and
//   mixing the copy gives that interval's sums at that volume.
// - For each interval and voice, the largest and smallest sample byte it reads. The sum at volume
//   m is at most the sum of each voice's value for its largest byte (the VolumeTable rises with
//   the byte), at least that for its smallest: most intervals are settled by these alone.
// - For the rest, the interval's largest and smallest sum at 255, mixed once when first needed.
//   Each voice's value at volume m, 256 * floor(s * c / 64), differs from m times its value at
//   255, m * floor(s * a / 64), by an amount bounded over all 256 sample bytes s, so the sums at m
//   lie within bounds of the peaks at 255. Intervals these leave open are mixed at m, the likeliest
//   first, until one reaches full scale.
//
// The run uses the player's own sequencer state, voice table and the renderer's fields of
// OutputState, with a VolumeTable of its own; all of them are saved first and put back after.
#include "mixer/loudness.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/dsp_rate.h"
#include "output/output_state.h"
#include "player/failure.h"
#include "player/loader_alloc.h"
#include "player/replay_mode.h"
#include "player/sequencer.h"
#include "player/sequencer_save.h"
#include "player/song_length.h"
#include "player/song_place.h"

namespace {

constexpr uint8_t LOUDEST = 255;
constexpr uint64_t TICK_GRAIN = 64;          // the renderer calls ticks on multiples of 64 samples
constexpr int32_t OUTPUT_TABLE_BIAS = 1024;  // OutputTable index of sum 0
constexpr uint32_t SONG_VOICE_VOLUME_MAX = 63;  // (64 * 255) >> 8
constexpr uint8_t SAMPLE_VOLUME_MAX = 64;
// Intervals recorded beyond the ticks the walk counts (its ending tick, the grain's rounding).
constexpr size_t INTERVALS_SPARE = 64;

inline uint64_t min_u64(uint64_t a, uint64_t b) { return a < b ? a : b; }
inline int64_t max_i64(int64_t a, int64_t b) { return a > b ? a : b; }

// The voices from one tick to the next.
struct Interval {
    uint64_t start;     // stream index of the first sample (the tick's)
    VoiceTable voices;  // as the tick left them
};

// The largest and smallest sum of an interval at volume 255 (high < low: no sample), mixed
// when a step of the search first needs them.
struct Peaks {
    int32_t high, low;
    uint8_t known;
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

// An interval the bounds leave open at a volume, with how far past full scale they let it go.
struct Candidate {
    int64_t margin;
    size_t interval;
};

struct Recording {
    Interval *intervals;
    Reach *reach;       // one per interval
    Weight *weight;     // one per interval
    Peaks *peaks;       // one per interval
    Candidate *candidates;  // room for one per interval
    size_t count, room;
    uint16_t song_voices;  // voices below this follow the music volume
    uint16_t voices;       // voices mixed
    uint64_t stream_end;   // samples of the stream that count
    int32_t full_low, full_high;  // sums at full scale: at most full_low, or at least full_high
    const int8_t *volume_table;
    uint64_t mixed;        // samples mixed again
};

void recording_free(Recording *r) {
    loader_release(r->intervals);
    loader_release(r->reach);
    loader_release(r->weight);
    loader_release(r->peaks);
    loader_release(r->candidates);
    r->intervals = nullptr;
    r->reach = nullptr;
    r->weight = nullptr;
    r->peaks = nullptr;
    r->candidates = nullptr;
}

// Moves an array into a block of `room` entries. Result: false (the old block kept) without memory.
bool grow_array(void **array, size_t entry, size_t count, size_t room) {
    void *block = loader_allocate(room * entry, 0);
    if (!block) return false;
    if (count) memcpy(block, *array, count * entry);
    loader_release(*array);
    *array = block;
    return true;
}

// Room for `room` intervals. Result: false without memory (what is recorded stays).
bool recording_reserve(Recording *r, size_t room) {
    if (room <= r->room) return true;
    if (!grow_array((void **)&r->intervals, sizeof(Interval), r->count, room) ||
        !grow_array((void **)&r->reach, sizeof(Reach), r->count, room) ||
        !grow_array((void **)&r->weight, sizeof(Weight), r->count, room) ||
        !grow_array((void **)&r->peaks, sizeof(Peaks), r->count, room))
        return false;
    r->room = room;
    return true;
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
        if (loop < end) widen_bytes((const int8_t *)loop, (size_t)min_u64(beyond + 1, end - loop), &high, &low);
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
// the card played. With peaks, widens them by every sum; otherwise stops at the first sum at full
// scale. Result: whether one was found (never with peaks).
bool remix(Recording *r, size_t k, uint8_t m, Peaks *peaks) {
    const Interval &interval = r->intervals[k];
    uint64_t end = k + 1 < r->count ? r->intervals[k + 1].start : r->stream_end;
    if (end > r->stream_end) end = r->stream_end;
    voice_table = interval.voices;
    for (int v = 0; v < r->song_voices; ++v)
        voice_table.voice_volume[v] = volume_at(interval.voices.voice_volume[v], m);
    int32_t sums[HALF_BUFFER_SAMPLES];
    for (uint64_t at = interval.start; at < end;) {
        const int32_t count = end - at < HALF_BUFFER_SAMPLES ? (int32_t)(end - at) : HALF_BUFFER_SAMPLES;
        mixer_mix_voices(count, sums);
        r->mixed += (uint64_t)count;
        if (peaks) {
            widen_peaks(sums, (size_t)count, &peaks->high, &peaks->low);
        } else {
            for (int32_t i = 0; i < count; ++i)
                if (sums[i] <= r->full_low || sums[i] >= r->full_high) return true;
        }
        at += (uint64_t)count;
    }
    return false;
}

// The peaks of interval k at 255, mixed again.
void interval_peaks(Recording *r, size_t k) {
    Peaks &peaks = r->peaks[k];
    peaks.high = INT32_MIN;
    peaks.low = INT32_MAX;
    peaks.known = 1;
    remix(r, k, LOUDEST, &peaks);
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
            above = max_i64(above, difference);
            below = max_i64(below, -difference);
        }
        slack->above[a] = above;
        slack->below[a] = below;
    }
}

// Sorts candidates by margin, largest first (a heap sort: no allocation, no recursion).
void sift_down(Candidate *c, size_t root, size_t count) {
    for (;;) {
        size_t child = 2 * root + 1;
        if (child >= count) return;
        // A min-heap on the margin, so that the smallest goes to the back.
        if (child + 1 < count && c[child + 1].margin < c[child].margin) ++child;
        if (c[root].margin <= c[child].margin) return;
        const Candidate swap = c[root];
        c[root] = c[child];
        c[child] = swap;
        root = child;
    }
}

void sort_by_margin(Candidate *c, size_t count) {
    for (size_t i = count / 2; i-- > 0;) sift_down(c, i, count);
    for (size_t end = count; end > 1; --end) {
        const Candidate swap = c[0];
        c[0] = c[end - 1];
        c[end - 1] = swap;
        sift_down(c, 0, end - 1);
    }
}

// Whether one pass at music volume m reaches full scale, from the recording.
bool recorded_clips(Recording *r, uint8_t m) {
    Slack slack;
    slack_build(m, &slack);
    size_t candidates = 0;
    // With the largest slack of any voice volume, one bound for a whole interval settles most.
    int64_t above_most = 0, below_most = 0;
    for (uint32_t a = 1; a <= SONG_VOICE_VOLUME_MAX; ++a) {
        above_most = max_i64(above_most, slack.above[a]);
        below_most = max_i64(below_most, slack.below[a]);
    }
    const int mixed_voices = r->voices < r->song_voices ? r->voices : r->song_voices;
    above_most *= mixed_voices;
    below_most *= mixed_voices;
    // floor(x / 256) < full_high exactly when x < 256 * full_high; likewise for the low side.
    const int64_t under_high = 256 * (int64_t)r->full_high - above_most;
    const int64_t over_low = 256 * (int64_t)r->full_low + below_most;
    const int8_t *rows[SONG_VOICE_VOLUME_MAX + 1];
    for (uint32_t a = 0; a <= SONG_VOICE_VOLUME_MAX; ++a) rows[a] = r->volume_table + (volume_at(a, m) << 8);
    const int64_t weight_high = 16384 * (int64_t)r->full_high;
    const int64_t weight_low = 16384 * ((int64_t)r->full_low + mixed_voices);
    for (size_t k = 0; k < r->count; ++k) {
        const Weight weight = r->weight[k];
        if ((int64_t)weight.up * m < weight_high && (int64_t)weight.down * m > weight_low) continue;
        // Each voice's largest value at m, from the largest byte it reads, and likewise the smallest.
        const Reach &reach = r->reach[k];
        int32_t most = 0, least = 0;
        for (int v = 0; v < mixed_voices; ++v) {
            most += rows[reach.volume[v]][(uint8_t)reach.high[v]];
            least += rows[reach.volume[v]][(uint8_t)reach.low[v]];
        }
        if (most < r->full_high && least > r->full_low) continue;
        if (!r->peaks[k].known) interval_peaks(r, k);
        const Peaks peaks = r->peaks[k];
        if (peaks.high < peaks.low) continue;  // no sample played
        if (m == LOUDEST) {
            if (peaks.high >= r->full_high || peaks.low <= r->full_low) return true;
            continue;
        }
        if ((int64_t)m * peaks.high < under_high && (int64_t)m * peaks.low > over_low) continue;
        const Interval &interval = r->intervals[k];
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
        if (high_at_least >= r->full_high || low_at_most <= r->full_low) return true;
        const int64_t margin = max_i64(highest - r->full_high, r->full_low - lowest);
        if (margin >= 0) r->candidates[candidates++] = Candidate{margin, k};
    }
    sort_by_margin(r->candidates, candidates);
    for (size_t i = 0; i < candidates; ++i)
        if (remix(r, r->candidates[i].interval, m, nullptr)) return true;
    return false;
}

// Mixes one pass of the started sequencer at volume 255 as the renderer would for the card, up to
// `played` samples of the card (the open's silence first), into the record. Result: false
// without memory.
bool record_pass(uint32_t played, const SongLength &length, uint16_t mix_rate, Recording *r) {
    uint8_t output_table[OUTPUT_TABLE_BYTES];
    output_table_build(output_table);
    r->full_low = INT32_MIN;
    r->full_high = INT32_MAX;
    for (int32_t index = 0; index < OUTPUT_TABLE_BYTES; ++index) {
        if (output_table[index] == 0) r->full_low = index - OUTPUT_TABLE_BIAS;
        if (output_table[index] == 255 && r->full_high == INT32_MAX) r->full_high = index - OUTPUT_TABLE_BIAS;
    }
    r->song_voices = player_state.channel_count;
    const uint16_t voices = r->voices;
    const uint64_t limit = played > (uint32_t)DMA_BUFFER_BYTES ? played - (uint32_t)DMA_BUFFER_BYTES : 0;
    // Room for the pass's ticks (within the limit at the fastest tempo), so that the record seldom moves.
    const uint64_t ticks = min_u64((uint64_t)length.ticks, limit / tick_samples(mix_rate, 255) + 1);
    if (!recording_reserve(r, (size_t)ticks + INTERVALS_SPARE)) return false;
    PassWatch pass;
    pass_watch_reset(&pass);
    int32_t sums[HALF_BUFFER_SAMPLES];
    uint64_t at = 0, exact_tick = 0;
    while (at < limit) {
        while (exact_tick <= at) {  // the ticks due here, one after another
            // The sequencer sees the volumes it wrote; the mixer, below, only moves the voices on.
            if (r->count)
                for (int v = 0; v < voices; ++v) voice_table.voice_volume[v] = r->intervals[r->count - 1].voices.voice_volume[v];
            SongPlace place;
            player_song_place(&place);
            if (pass_watch_note(&pass, &place) != PASS_GOES_ON) {
                // The pass ends where this tick begins: nothing after it counts.
                r->stream_end = at;
                return true;
            }
            player_tick();
            exact_tick += (uint64_t)single_load(&output_state.samples_per_tick);
            if (r->count == r->room && !recording_reserve(r, r->room * 2)) return false;
            Interval &interval = r->intervals[r->count];
            interval.start = at;
            interval.voices = voice_table;
            r->reach[r->count] = Reach{};
            r->weight[r->count] = Weight{0, 0};
            r->peaks[r->count] = Peaks{INT32_MIN, INT32_MAX, 0};
            ++r->count;
        }
        const uint64_t next = min_u64(limit, (exact_tick + TICK_GRAIN - 1) & ~(TICK_GRAIN - 1));
        const Interval &interval = r->intervals[r->count - 1];
        Reach &reach = r->reach[r->count - 1];
        Weight &weight = r->weight[r->count - 1];
        for (int v = 0; v < voices; ++v) {
            voice_reach(interval.voices, v, (uint32_t)(next - at), &reach);
            if (v < r->song_voices) {
                const int32_t scale = reach.volume[v] + 1;
                weight.up += scale * (reach.high[v] > 0 ? reach.high[v] : 0);
                weight.down += scale * (reach.low[v] < 0 ? reach.low[v] : 0);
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
}

// The binary search's own steps, each answered from the record.
uint8_t search(Recording *r) {
    if (!recorded_clips(r, LOUDEST)) return LOUDEST;
    int quiet = 0, loud = LOUDEST;  // quiet never clips (silence), loud does
    while (loud - quiet > 1) {
        const int middle = (quiet + loud) / 2;
        if (recorded_clips(r, (uint8_t)middle))
            loud = middle;
        else
            quiet = middle;
    }
    return (uint8_t)quiet;
}

PlayerFailure argument_problem(const Song *song, uint8_t mode, uint8_t voices, uint16_t mix_rate) {
    if (!song || song->channel_count < 1 || song->channel_count > CHANNEL_COUNT_MAX) return PLAYER_FAILURE_BAD_ARGUMENT;
    for (int n = 0; n < SONG_SAMPLE_SLOTS; ++n)
        if (song->sample_volume[n] > SAMPLE_VOLUME_MAX) return PLAYER_FAILURE_BAD_ARGUMENT;
    if (mode != REPLAY_MODE_DEFAULT && mode != REPLAY_MODE_PROTRACKER) return PLAYER_FAILURE_BAD_ARGUMENT;
    if (voices < 1 || voices > VOICE_COUNT_MAX) return PLAYER_FAILURE_BAD_ARGUMENT;
    if (!dsp_rate_playable(mix_rate)) return PLAYER_FAILURE_RATE;
    if (output_state.is_open) return PLAYER_FAILURE_BUSY;
    return PLAYER_FAILURE_NONE;
}

// What the search changes besides the sequencer: the voices and the renderer's fields.
struct MixerSave {
    VoiceTable voices;
    OutputState output;
};

int32_t fail(PlayerFailure failure) {
    player_set_failure(failure);
    return -1;
}

}  // namespace

int32_t song_loudest_volume(const Song *song, uint8_t mode, const SongInfo *info, uint8_t voices,
                            uint16_t mix_rate, uint32_t sample_limit, uint64_t *samples_mixed_again) {
    const PlayerFailure problem = argument_problem(song, mode, voices, mix_rate);
    if (problem != PLAYER_FAILURE_NONE) return fail(problem);
    SongLength *length = (SongLength *)loader_allocate(sizeof(SongLength), 0);
    SequencerSave *saved = (SequencerSave *)loader_allocate(sizeof(SequencerSave), 0);
    MixerSave *mixer_saved = (MixerSave *)loader_allocate(sizeof(MixerSave), 0);
    // 256 more bytes than the table, so that it can start on a multiple of 256.
    int8_t *volume_block = (int8_t *)loader_allocate(VOLUME_TABLE_BYTES + 256, 0);
    Recording r;
    memset(&r, 0, sizeof r);
    int32_t result = -1;
    if (length && saved && mixer_saved && volume_block) {
        song_length_walk(song, mode, mix_rate, length);
        sequencer_save(saved);
        mixer_saved->voices = voice_table;
        mixer_saved->output = output_state;

        int8_t *volume_table = (int8_t *)(((uintptr_t)volume_block + 255) & ~(uintptr_t)255);
        volume_table_build(volume_table);
        output_state.volume_table = volume_table;
        output_state.voice_count = voices;
        output_state.mix_rate = mix_rate;
        memset(&voice_table, 0, sizeof voice_table);
        player_set_replay_mode(mode, info);
        // Read only: the sequencer moves row_pointer through the patterns, never writing them.
        player_start_sequencer(const_cast<Song *>(song), mix_rate);
        r.voices = voices;
        r.volume_table = volume_table;
        if (record_pass(sample_limit, *length, mix_rate, &r)) {
            r.candidates = (Candidate *)loader_allocate((r.count ? r.count : 1) * sizeof(Candidate), 0);
            if (r.candidates) result = search(&r);
        }

        voice_table = mixer_saved->voices;
        output_state = mixer_saved->output;
        sequencer_restore(saved);
    }
    recording_free(&r);
    loader_release(volume_block);
    loader_release(mixer_saved);
    loader_release(saved);
    loader_release(length);
    if (result < 0) return fail(PLAYER_FAILURE_OUT_OF_MEMORY);
    if (samples_mixed_again) *samples_mixed_again = r.mixed;
    player_set_failure(PLAYER_FAILURE_NONE);
    return result;
}
