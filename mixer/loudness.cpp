// The loudness search. The answer is that of a binary search over the music volume, each step
// asking "does one pass at this volume play a byte at full scale (0 or 255)?". One pass is stepped
// through, at volume 255, and every step is answered from what it recorded:
//
// - The pass runs as the renderer runs it for the card (player_tick called on the first 64-sample
//   boundary at or after each tick's exact time; the mixer's own code between ticks; no card, DMA
//   or interrupts, whose timing changes nothing in the sums), up to the tick that ends the pass or
//   the length the card plays. Between ticks the voices are moved on as the mixer would move
//   them (mixer_advance_voice), without being mixed.
// - At each tick, a copy of the voices: until the next tick they run unchanged, and
//   the music volume changes nothing in them but voice_volume, which is (v * volume) >> 8 for the
//   channel loudness v (at most 64). At 255 that is v - 1 (0 for v = 0 and for v = 1, both 0 at
//   every volume), so the copy gives each voice's volume at any other music volume exactly, and
//   mixing the copy gives that interval's sums at that volume.
// - For each interval and voice, the largest and smallest sample byte it reads (scanned by the
//   vector kernels; otherwise from the extremes of each 32 bytes of the samples, made at the
//   start, and the bytes of the partial blocks at the two ends). The sum at volume m is at most
//   the sum of each voice's value for its largest byte (the VolumeTable rises with the byte), at
//   least that for its smallest: most intervals are settled by these alone. Those
//   they settle at 255 are settled at every volume (each voice's value for a byte moves towards 0
//   as the volume falls) and are not kept; the copy is kept of the others only.
// - For the rest, the interval's largest and smallest sum at 255, mixed once when first needed.
//   Each voice's value at volume m, 256 * floor(s * c / 64), differs from m times its value at
//   255, m * floor(s * a / 64), by an amount bounded over all 256 sample bytes s, so the sums at m
//   lie within bounds of the peaks at 255. Intervals these leave open are mixed at m, the likeliest
//   first, until one reaches full scale.
//
// The run uses the player's own sequencer state, voice table and the renderer's fields of
// OutputState, with a VolumeTable of its own; all of them are saved first and put back after.
#include "mixer/loudness.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LOUDNESS_VECTOR_BYTES 1
#endif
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

// Over the voices of an interval, the sums of (volume + 1) times the largest byte above 0 and the
// smallest below 0. A voice's value at m for byte s, floor(s * c / 64) with c at most
// (volume + 1) * m / 256, lies below s * (volume + 1) * m / 16384 for s >= 0 and above that less 1
// for s < 0: one product per interval settles most of them at every volume.
struct Weight {
    int32_t up, down;
};

// An interval: the samples [start, end) of the stream from one tick to the next, and what the
// search learns of them.
struct Interval {
    uint32_t start, end;
    Weight weight;
    // The largest and smallest sum at volume 255 (high < low: no sample), mixed when a step of
    // the search first needs them. Sums of eight voices lie within -1024 .. 1016.
    int16_t high, low;
    uint8_t peaks_known;
};

// A voice as a tick left it, in 12 bytes: what mixing it again needs. Its end and loop are
// one of the few pairs the pass's voices ever have (the song's samples', or none), kept once.
struct VoiceState {
    int32_t from_end;   // position - end, in bytes
    uint32_t step;
    uint16_t pair;      // of Recording::pairs
    uint8_t fraction;   // the live fraction byte
    uint8_t volume;     // at 255
};

struct EndAndLoop {
    const int8_t *end, *loop;
};

// What a voice can give in an interval: its volume at 255 (0 for a silent voice) and the largest
// and smallest sample byte it reads. Kept apart from the voices, so that a step of the search
// runs through them with little in the cache.
struct VoiceReach {
    uint8_t volume;
    int8_t high, low;
    // Four bytes, so that one is made, passed and kept in a register as a whole (three stored
    // apart and read back as one made the processor wait for each).
    uint8_t unused;
};

// An interval the bounds leave open at a volume, with how far past full scale they let it go.
struct Candidate {
    int64_t margin;
    size_t interval;
};

constexpr size_t PAIRS_MAX = 65536;  // a VoiceState's pair index

struct Recording {
    Interval *intervals;
    VoiceState *states;  // `mixed_voices` per interval
    VoiceReach *reach;   // `mixed_voices` per interval
    Candidate *candidates;  // room for one per interval
    size_t count, room;
    EndAndLoop *pairs;
    size_t pair_count, pair_room;
    uint16_t voice_pair[VOICE_COUNT_MAX];  // the pair each voice had last
    uint16_t song_voices;  // voices below this follow the music volume
    uint16_t voices;       // voices mixed
    uint16_t mixed_voices; // song voices mixed: the others are silent, or not mixed
    int32_t full_low, full_high;  // sums at full scale: at most full_low, or at least full_high
    const int8_t *volume_table;
    uint64_t mixed;        // samples mixed again
    uint64_t volumes_kept; // bit a: a kept voice has volume a at 255
};

void recording_free(Recording *r) {
    loader_release(r->intervals);
    loader_release(r->states);
    loader_release(r->reach);
    loader_release(r->candidates);
    loader_release(r->pairs);
    r->intervals = nullptr;
    r->states = nullptr;
    r->reach = nullptr;
    r->candidates = nullptr;
    r->pairs = nullptr;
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
        !grow_array((void **)&r->states, sizeof(VoiceState) * r->mixed_voices, r->count, room) ||
        !grow_array((void **)&r->reach, sizeof(VoiceReach) * r->mixed_voices, r->count, room))
        return false;
    r->room = room;
    return true;
}

// The index of voice v's end and loop among the pairs, added when new. Result: false without
// memory, or with all PAIRS_MAX taken (which the sequencer's voices never come near).
bool voice_pair(Recording *r, int v, uint16_t *pair) {
    const EndAndLoop now = {voice_table.voice_end[v], voice_table.voice_loop[v]};
    size_t index = r->voice_pair[v];
    if (index < r->pair_count && r->pairs[index].end == now.end && r->pairs[index].loop == now.loop) {
        *pair = (uint16_t)index;
        return true;
    }
    for (index = 0; index < r->pair_count; ++index)
        if (r->pairs[index].end == now.end && r->pairs[index].loop == now.loop) break;
    if (index == r->pair_count) {
        if (index == PAIRS_MAX) return false;
        if (r->pair_count == r->pair_room) {
            const size_t room = r->pair_room ? 2 * r->pair_room : 64;
            if (!grow_array((void **)&r->pairs, sizeof(EndAndLoop), r->pair_count, room)) return false;
            r->pair_room = room;
        }
        r->pairs[r->pair_count++] = now;
    }
    r->voice_pair[v] = *pair = (uint16_t)index;
    return true;
}

// The largest and smallest of some bytes. Passed by value, never through pointers, which as
// byte pointers could point anywhere and would make the compiler reload everything after them.
struct Extremes {
    int8_t high, low;
};

inline Extremes widened(Extremes a, Extremes b) {
    return Extremes{a.high > b.high ? a.high : b.high, a.low < b.low ? a.low : b.low};
}

#if LOUDNESS_VECTOR_BYTES
// The largest and smallest of 16 signed bytes (SSE4.1's signed compares).
__attribute__((target("sse4.1"))) inline Extremes reduce_lanes(__m128i most, __m128i least) {
    most = _mm_max_epi8(most, _mm_srli_si128(most, 8));
    least = _mm_min_epi8(least, _mm_srli_si128(least, 8));
    most = _mm_max_epi8(most, _mm_srli_si128(most, 4));
    least = _mm_min_epi8(least, _mm_srli_si128(least, 4));
    most = _mm_max_epi8(most, _mm_srli_si128(most, 2));
    least = _mm_min_epi8(least, _mm_srli_si128(least, 2));
    most = _mm_max_epi8(most, _mm_srli_si128(most, 1));
    least = _mm_min_epi8(least, _mm_srli_si128(least, 1));
    return Extremes{(int8_t)_mm_cvtsi128_si32(most), (int8_t)_mm_cvtsi128_si32(least)};
}

// 32 bytes at a time; at least 32. The 32 that end the run are read again rather than one at a
// time (a pass reads about 400 bytes a voice and tick): a byte read twice changes neither extreme.
__attribute__((target("avx2"))) Extremes bytes_extremes_avx2(const int8_t *bytes, size_t count) {
    __m256i most = _mm256_loadu_si256((const __m256i *)bytes), least = most;
    for (size_t i = 32; i < count; i += 32) {
        const __m256i v = _mm256_loadu_si256((const __m256i *)(bytes + (i + 32 <= count ? i : count - 32)));
        most = _mm256_max_epi8(most, v);
        least = _mm256_min_epi8(least, v);
    }
    return reduce_lanes(_mm_max_epi8(_mm256_castsi256_si128(most), _mm256_extracti128_si256(most, 1)),
                        _mm_min_epi8(_mm256_castsi256_si128(least), _mm256_extracti128_si256(least, 1)));
}

// GCC 12's intrinsics start their results from a self-initialised "undefined" register, which
// its own flow analysis then reports as uninitialised (as in mixer/voices.cpp).
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
// 64 bytes at a time, the last ones by a masked load, which reads nothing past them; at least one.
__attribute__((target("avx512f,avx512bw"))) Extremes bytes_extremes_avx512(const int8_t *bytes, size_t count) {
    __m512i most = _mm512_set1_epi8(INT8_MIN), least = _mm512_set1_epi8(INT8_MAX);
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const __m512i v = _mm512_loadu_si512((const void *)(bytes + i));
        most = _mm512_max_epi8(most, v);
        least = _mm512_min_epi8(least, v);
    }
    if (i < count) {
        const __mmask64 mask = (1ull << (count - i)) - 1;
        const __m512i v = _mm512_maskz_loadu_epi8(mask, bytes + i);
        most = _mm512_mask_max_epi8(most, mask, most, v);
        least = _mm512_mask_min_epi8(least, mask, least, v);
    }
    const __m256i most_half = _mm256_max_epi8(_mm512_castsi512_si256(most), _mm512_extracti64x4_epi64(most, 1));
    const __m256i least_half = _mm256_min_epi8(_mm512_castsi512_si256(least), _mm512_extracti64x4_epi64(least, 1));
    return reduce_lanes(_mm_max_epi8(_mm256_castsi256_si128(most_half), _mm256_extracti128_si256(most_half, 1)),
                        _mm_min_epi8(_mm256_castsi256_si128(least_half), _mm256_extracti128_si256(least_half, 1)));
}
#pragma GCC diagnostic pop

// Which of the kernels the processor has: 2 both, 1 the 32-byte one, 0 neither; -1 until asked.
int vector_support_found = -1;
// Which of them this search takes (kernels_choose).
int vector_support_taken = 0;

int vector_support(void) { return vector_support_taken; }
#endif

// At the start of a search: the kernels the processor has, none where the mixer's are not
// allowed (mixer_allow_vector_kernels).
void kernels_choose(void) {
#if LOUDNESS_VECTOR_BYTES
    if (vector_support_found < 0)
        vector_support_found = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? 2
                               : __builtin_cpu_supports("avx2")                                         ? 1
                                                                                                        : 0;
    vector_support_taken = mixer_vector_kernels_allowed() ? vector_support_found : 0;
#endif
}

// The largest and smallest of `count` bytes (at least one).
Extremes bytes_extremes(const int8_t *bytes, size_t count) {
#if LOUDNESS_VECTOR_BYTES
    const int support = vector_support();
    if (support == 2) return bytes_extremes_avx512(bytes, count);
    if (support == 1 && count >= 32) return bytes_extremes_avx2(bytes, count);
#endif
    int8_t high = INT8_MIN, low = INT8_MAX;
    for (size_t i = 0; i < count; ++i) {
        high = bytes[i] > high ? bytes[i] : high;
        low = bytes[i] < low ? bytes[i] : low;
    }
    return Extremes{high, low};
}

// The extremes of every BLOCK_BYTES of each sample, from its start, made once per search: a voice
// reads about 400 bytes an interval, which whole blocks answer but for two partial ends. Two
// bytes per block, 6 % of the song's samples (64-byte blocks took a third longer in 32-bit code,
// for the longer ends scanned). The vector kernels scan the bytes faster than the blocks answer
// them (a third faster on three real songs), and do not use them.
constexpr uint32_t BLOCK_BYTES = 32;

struct SampleBlocks {
    uintptr_t start, end;
    const Extremes *blocks;  // the last one over what remains of the sample
};

struct Summary {
    SampleBlocks samples[SONG_SAMPLE_SLOTS];
    int count;
    Extremes *store;
    uint8_t hint[VOICE_COUNT_MAX];  // the sample each voice was found in last
};

// The search's summary (foreground only, as the search is).
Summary summary;

bool summary_uses_blocks(void) {
#if LOUDNESS_VECTOR_BYTES
    return vector_support() == 0;
#else
    return true;
#endif
}

// Result: false without memory.
bool summary_build(const Song *song) {
    memset(&summary, 0, sizeof summary);
    if (!summary_uses_blocks()) return true;
    size_t blocks = 0;
    for (int n = 1; n < SONG_SAMPLE_SLOTS; ++n) {
        const uintptr_t start = (uintptr_t)song->sample_start[n], end = (uintptr_t)song->sample_end[n];
        if (start && end > start) blocks += (end - start + BLOCK_BYTES - 1) / BLOCK_BYTES;
    }
    if (!blocks) return true;
    summary.store = (Extremes *)loader_allocate(blocks * sizeof(Extremes), 0);
    if (!summary.store) return false;
    Extremes *block = summary.store;
    for (int n = 1; n < SONG_SAMPLE_SLOTS; ++n) {
        const uintptr_t start = (uintptr_t)song->sample_start[n], end = (uintptr_t)song->sample_end[n];
        if (!start || end <= start) continue;
        summary.samples[summary.count++] = SampleBlocks{start, end, block};
        for (uintptr_t at = start; at < end; at += BLOCK_BYTES)
            *block++ = bytes_extremes((const int8_t *)at, end - at < BLOCK_BYTES ? end - at : BLOCK_BYTES);
    }
    return true;
}

void summary_free(void) {
    loader_release(summary.store);
    summary.store = nullptr;
    summary.count = 0;
}

// Whether the `count` bytes from `from` lie in the sample.
bool sample_holds(const SampleBlocks &sample, uintptr_t from, size_t count) {
    return from >= sample.start && from < sample.end && count <= sample.end - from;
}

// read_extremes over at least two blocks.
Extremes blocks_extremes(int v, const int8_t *bytes, size_t count) {
    const uintptr_t from = (uintptr_t)bytes;
    int n = summary.hint[v];
    if (n >= summary.count || !sample_holds(summary.samples[n], from, count)) {
        for (n = 0; n < summary.count; ++n)
            if (sample_holds(summary.samples[n], from, count)) break;
        if (n == summary.count) return bytes_extremes(bytes, count);
        summary.hint[v] = (uint8_t)n;
    }
    const SampleBlocks &sample = summary.samples[n];
    const uintptr_t offset = from - sample.start, last = offset + count;
    // The whole blocks [first, after): at least one, as count is at least two blocks.
    const uintptr_t first = (offset + BLOCK_BYTES - 1) / BLOCK_BYTES, after = last / BLOCK_BYTES;
    Extremes reach = sample.blocks[first];
    for (uintptr_t b = first + 1; b < after; ++b) reach = widened(reach, sample.blocks[b]);
    // The partial ends, scanned only where their block could widen what the whole ones gave.
    const uintptr_t head = first * BLOCK_BYTES - offset;
    if (head) {
        const Extremes block = sample.blocks[first - 1];
        if (block.high > reach.high || block.low < reach.low) reach = widened(reach, bytes_extremes(bytes, head));
    }
    const uintptr_t tail = last - after * BLOCK_BYTES;
    if (tail) {
        const Extremes block = sample.blocks[after];
        if (block.high > reach.high || block.low < reach.low)
            reach = widened(reach, bytes_extremes((const int8_t *)(sample.start + after * BLOCK_BYTES), tail));
    }
    return reach;
}

// bytes_extremes of the bytes voice v reads: from the blocks where they lie in one sample.
inline __attribute__((always_inline)) Extremes read_extremes(int v, const int8_t *bytes, size_t count) {
    if (count < 2 * BLOCK_BYTES || !summary.count) return bytes_extremes(bytes, count);
    return blocks_extremes(v, bytes, count);
}

inline __attribute__((always_inline)) void sums_peaks(const int32_t *sums, size_t count, int32_t *high_io,
                                                     int32_t *low_io) {
    int32_t high = *high_io, low = *low_io;
    for (size_t i = 0; i < count; ++i) {
        high = sums[i] > high ? sums[i] : high;
        low = sums[i] < low ? sums[i] : low;
    }
    *high_io = high;
    *low_io = low;
}

#if LOUDNESS_VECTOR_BYTES
// AVX2's 32-bit maximum and minimum, which SSE2 lacks.
__attribute__((target("avx2"))) void widen_peaks_avx2(const int32_t *sums, size_t count, int32_t *high_io, int32_t *low_io) {
    sums_peaks(sums, count, high_io, low_io);
}
#endif

void widen_peaks(const int32_t *sums, size_t count, int32_t *high_io, int32_t *low_io) {
#if LOUDNESS_VECTOR_BYTES
    if (vector_support() >= 1) {
        widen_peaks_avx2(sums, count, high_io, low_io);
        return;
    }
#endif
    sums_peaks(sums, count, high_io, low_io);
}

// The bytes voice v reads in its next `count` output samples, as the mixer steps: from the
// position on at the 16.8 step, or up to the end and then (looping) anywhere in the loop.
VoiceReach voice_reach(int v, uint32_t count) {
    const VoiceTable &voices = voice_table;
    uintptr_t position = (uintptr_t)voices.voice_position[v];
    const uintptr_t end = (uintptr_t)voices.voice_end[v], loop = (uintptr_t)voices.voice_loop[v];
    if (count == 0 || voices.voice_volume[v] == 0) return VoiceReach{0, 0, 0, 0};
    if (position >= end) {
        position = loop + (position - end);
        if (position >= end) return VoiceReach{0, 0, 0, 0};  // silent
    }
    // The offset of the last byte read, from the position.
    const uint64_t last = ((uint64_t)(voices.voice_fraction[v] >> 24) +
                           (uint64_t)(count - 1) * (voices.voice_step[v] >> 8)) >> 8;
    Extremes reach;
    if (last < end - position) {
        reach = read_extremes(v, (const int8_t *)position, (size_t)last + 1);
    } else {
        reach = read_extremes(v, (const int8_t *)position, (size_t)(end - position));
        // Past the end the reads go on in the loop, the overshoot carried: once through at most
        // the part that the rest of the run reaches, or all of it.
        const uint64_t beyond = last - (end - position);  // offset of the last read past the end
        if (loop < end)
            reach = widened(reach, read_extremes(v, (const int8_t *)loop, (size_t)min_u64(beyond + 1, end - loop)));
    }
    return VoiceReach{(uint8_t)voices.voice_volume[v], reach.high, reach.low, 0};
}

// voice_reach, and the voice moved on past those samples, as the mixer would move it. Most
// intervals end before the voice's end: one run, whose end is the offset already found.
VoiceReach reach_and_advance(int v, int32_t count) {
    VoiceTable &voices = voice_table;
    const uintptr_t position = (uintptr_t)voices.voice_position[v], end = (uintptr_t)voices.voice_end[v];
    const uint32_t step = voices.voice_step[v] >> 8, fraction = voices.voice_fraction[v], volume = voices.voice_volume[v];
    const uint64_t last = (uint64_t)(fraction >> 24) + (uint64_t)(count - 1) * step;
    if (count <= 0 || position >= end || last >> 8 >= end - position) {
        const VoiceReach reach = voice_reach(v, (uint32_t)count);
        mixer_advance_voice(v, count);
        return reach;
    }
    const uint64_t after = last + step;
    voices.voice_position[v] = (const int8_t *)(position + (uintptr_t)(after >> 8));
    voices.voice_fraction[v] = (fraction & 0x00FFFFFFu) | (uint32_t)(after & 0xFF) << 24;
    if (volume == 0) return VoiceReach{0, 0, 0, 0};
    const Extremes reach = read_extremes(v, (const int8_t *)position, (size_t)(last >> 8) + 1);
    return VoiceReach{(uint8_t)volume, reach.high, reach.low, 0};
}

inline int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

inline bool voice_silent(const VoiceState &v, const EndAndLoop &pair) {
    // As the mixer decides it: at or past the end, and still there after one wrap.
    return v.from_end >= 0 && (uintptr_t)pair.loop + (uintptr_t)v.from_end >= (uintptr_t)pair.end;
}

// A voice's volume at music volume m, from its volume at 255.
inline uint32_t volume_at(uint32_t at_loudest, uint8_t m) {
    return at_loudest ? ((at_loudest + 1) * m) >> 8 : 0;
}

// Mixes interval k again at music volume m (255 gives the recorded sums again) over the samples
// the card played. With peaks, widens them by every sum; otherwise stops at the first sum at full
// scale. Result: whether one was found (never with peaks).
bool remix(Recording *r, size_t k, uint8_t m, int32_t *high, int32_t *low) {
    const Interval &interval = r->intervals[k];
    // The other voices stay as the pass left them: silent (no song voice), or not mixed.
    const VoiceState *states = r->states + k * r->mixed_voices;
    for (int v = 0; v < r->mixed_voices; ++v) {
        const EndAndLoop &pair = r->pairs[states[v].pair];
        voice_table.voice_position[v] = (const int8_t *)((uintptr_t)pair.end + (uintptr_t)(intptr_t)states[v].from_end);
        voice_table.voice_end[v] = pair.end;
        voice_table.voice_loop[v] = pair.loop;
        voice_table.voice_fraction[v] = (uint32_t)states[v].fraction << 24;
        voice_table.voice_step[v] = states[v].step;
        voice_table.voice_volume[v] = volume_at(states[v].volume, m);
    }
    int32_t sums[HALF_BUFFER_SAMPLES];
    const uint32_t end = interval.end;
    for (uint32_t at = interval.start; at < end;) {
        const int32_t count = end - at < HALF_BUFFER_SAMPLES ? (int32_t)(end - at) : HALF_BUFFER_SAMPLES;
        mixer_mix_voices(count, sums);
        r->mixed += (uint64_t)count;
        if (high) {
            widen_peaks(sums, (size_t)count, high, low);
        } else {
            for (int32_t i = 0; i < count; ++i)
                if (sums[i] <= r->full_low || sums[i] >= r->full_high) return true;
        }
        at += (uint32_t)count;
    }
    return false;
}

// The peaks of interval k at 255, mixed again.
void interval_peaks(Recording *r, size_t k) {
    Interval &interval = r->intervals[k];
    int32_t high = INT32_MIN, low = INT32_MAX;
    remix(r, k, LOUDEST, &high, &low);
    if (high >= low) {
        interval.high = (int16_t)high;
        interval.low = (int16_t)low;
    } else {
        interval.high = -1;  // no sample
        interval.low = 0;
    }
    interval.peaks_known = 1;
}

// For each voice volume a at 255 (1 .. 63) and the music volume m: over all sample bytes s, the
// largest amount by which 256 times the value at m exceeds m times the value at 255 (above), and
// the largest amount by which it falls short (below).
struct Slack {
    int64_t above[SONG_VOICE_VOLUME_MAX + 1];
    int64_t below[SONG_VOICE_VOLUME_MAX + 1];
};

// Only for the volumes the kept voices have (`volumes`' bits); 0 for the others (s = 0 gives 0,
// so no slack is below it).
inline __attribute__((always_inline)) void slack_rows(uint8_t m, uint64_t volumes, Slack *slack) {
    slack->above[0] = slack->below[0] = 0;
    for (uint32_t a = 1; a <= SONG_VOICE_VOLUME_MAX; ++a) {
        slack->above[a] = slack->below[a] = 0;
        if (!(volumes >> a & 1)) continue;
        const int32_t c = (int32_t)volume_at(a, m);
        // Within 32 bits (|difference| < 2^16), where the compiler takes 4 or 8 bytes s at a time.
        int32_t above = INT32_MIN, below = INT32_MIN;
        for (int32_t s = -128; s < 128; ++s) {
            // The VolumeTable's rule: the product shifted right arithmetically by 6.
            const int32_t at_m = (s * c) >> 6, at_loudest = (s * (int32_t)a) >> 6;
            const int32_t difference = 256 * at_m - (int32_t)m * at_loudest;
            above = difference > above ? difference : above;
            below = -difference > below ? -difference : below;
        }
        slack->above[a] = above;
        slack->below[a] = below;
    }
}

#if LOUDNESS_VECTOR_BYTES
// AVX2 has the 32-bit multiply and maximum that SSE2 lacks: about a fifth of the time.
__attribute__((target("avx2"))) void slack_build_avx2(uint8_t m, uint64_t volumes, Slack *slack) {
    slack_rows(m, volumes, slack);
}
#endif

void slack_build(uint8_t m, uint64_t volumes, Slack *slack) {
#if LOUDNESS_VECTOR_BYTES
    if (vector_support() >= 1) {
        slack_build_avx2(m, volumes, slack);
        return;
    }
#endif
    slack_rows(m, volumes, slack);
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

// Whether the weight and the reach settle an interval at music volume m: no sum at m can reach
// full scale. `rows` holds the VolumeTable's row at m for each volume at 255.
bool settled(const Recording *r, const Weight &weight, const VoiceReach *reach, const int8_t *const *rows, uint8_t m) {
    if ((int64_t)weight.up * m < 16384 * (int64_t)r->full_high &&
        (int64_t)weight.down * m > 16384 * ((int64_t)r->full_low + r->mixed_voices))
        return true;
    // Each voice's largest value at m, from the largest byte it reads, and likewise the smallest.
    int32_t most = 0, least = 0;
    for (int v = 0; v < r->mixed_voices; ++v) {
        most += rows[reach[v].volume][(uint8_t)reach[v].high];
        least += rows[reach[v].volume][(uint8_t)reach[v].low];
    }
    return most < r->full_high && least > r->full_low;
}

void rows_build(const Recording *r, uint8_t m, const int8_t **rows) {
    for (uint32_t a = 0; a <= SONG_VOICE_VOLUME_MAX; ++a) rows[a] = r->volume_table + (volume_at(a, m) << 8);
}

// Whether one pass at music volume m reaches full scale, from the recording.
bool recorded_clips(Recording *r, uint8_t m) {
    Slack slack;
    slack_build(m, r->volumes_kept, &slack);
    size_t candidates = 0;
    // With the largest slack of any voice volume, one bound for a whole interval settles most.
    int64_t above_most = 0, below_most = 0;
    for (uint32_t a = 1; a <= SONG_VOICE_VOLUME_MAX; ++a) {
        above_most = max_i64(above_most, slack.above[a]);
        below_most = max_i64(below_most, slack.below[a]);
    }
    const int mixed_voices = r->mixed_voices;
    above_most *= mixed_voices;
    below_most *= mixed_voices;
    // floor(x / 256) < full_high exactly when x < 256 * full_high; likewise for the low side.
    const int64_t under_high = 256 * (int64_t)r->full_high - above_most;
    const int64_t over_low = 256 * (int64_t)r->full_low + below_most;
    const int8_t *rows[SONG_VOICE_VOLUME_MAX + 1];
    rows_build(r, m, rows);
    for (size_t k = 0; k < r->count; ++k) {
        if (settled(r, r->intervals[k].weight, r->reach + k * mixed_voices, rows, m)) continue;
        if (!r->intervals[k].peaks_known) interval_peaks(r, k);
        const int32_t high = r->intervals[k].high, low = r->intervals[k].low;
        if (high < low) continue;  // no sample played
        if (m == LOUDEST) {
            if (high >= r->full_high || low <= r->full_low) return true;
            continue;
        }
        if ((int64_t)m * high < under_high && (int64_t)m * low > over_low) continue;
        const VoiceState *states = r->states + k * mixed_voices;
        int64_t above = 0, below = 0;
        for (int v = 0; v < mixed_voices; ++v) {
            if (voice_silent(states[v], r->pairs[states[v].pair])) continue;
            above += slack.above[states[v].volume];
            below += slack.below[states[v].volume];
        }
        // Every sum at m lies within these; the samples holding the peaks at 255 lie within the inner pair.
        const int64_t highest = floor_div((int64_t)m * high + above, 256);
        const int64_t lowest = -floor_div(-((int64_t)m * low - below), 256);
        const int64_t high_at_least = -floor_div(-((int64_t)m * high - below), 256);
        const int64_t low_at_most = floor_div((int64_t)m * low + above, 256);
        if (high_at_least >= r->full_high || low_at_most <= r->full_low) return true;
        const int64_t margin = max_i64(highest - r->full_high, r->full_low - lowest);
        if (margin >= 0) r->candidates[candidates++] = Candidate{margin, k};
    }
    sort_by_margin(r->candidates, candidates);
    for (size_t i = 0; i < candidates; ++i)
        if (remix(r, r->candidates[i].interval, m, nullptr, nullptr)) return true;
    return false;
}

// Where a voice is: the rest of it stays the same from one tick to the next.
struct Place {
    const int8_t *position;
    uint32_t fraction;
};

// Keeps the interval [start, end), which the voices began at `places` and otherwise as they are
// now, with its reach and weight. Result: false without memory.
bool keep_interval(Recording *r, uint32_t start, uint32_t end, const Place *places, const VoiceReach *reach,
                   const Weight &weight) {
    if (r->count == r->room && !recording_reserve(r, r->room * 2)) return false;
    const int mixed_voices = r->mixed_voices;
    VoiceState *states = r->states + r->count * mixed_voices;
    VoiceReach *kept_reach = r->reach + r->count * mixed_voices;
    for (int v = 0; v < mixed_voices; ++v) {
        uint16_t pair;
        if (!voice_pair(r, v, &pair)) return false;
        // A voice lies within its sample, or past its end by at most a sample offset (65280
        // bytes) or a step: within 2 GiB of the end for any sample a loader makes.
        // (A 32-bit machine's addresses wrap as the difference does.)
        const uintptr_t difference = (uintptr_t)places[v].position - (uintptr_t)voice_table.voice_end[v];
        const int32_t from_end = (int32_t)(uint32_t)difference;
        if ((uintptr_t)(intptr_t)from_end != difference) return false;
        states[v] = VoiceState{from_end,
                               voice_table.voice_step[v], pair, (uint8_t)(places[v].fraction >> 24),
                               (uint8_t)voice_table.voice_volume[v]};
        kept_reach[v] = reach[v];
        r->volumes_kept |= 1ull << (states[v].volume & 63);
    }
    r->intervals[r->count] = Interval{start, end, weight, 0, 0, 0};
    ++r->count;
    return true;
}

// Steps one pass of the started sequencer as the renderer would for the card, up to `played`
// samples of the card (the open's silence first), keeping the intervals the bounds leave open at
// 255. The voices are moved on between ticks without being mixed. Result: false without memory.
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
    r->mixed_voices = r->voices < r->song_voices ? r->voices : r->song_voices;
    const uint64_t limit = played > (uint32_t)DMA_BUFFER_BYTES ? played - (uint32_t)DMA_BUFFER_BYTES : 0;
    // Room for the pass's ticks (within the limit at the fastest tempo): a bound seldom reached,
    // whose untouched part costs no memory where the system maps pages as they are first used.
    const uint64_t ticks = min_u64((uint64_t)length.ticks, limit / tick_samples(mix_rate, 255) + 1);
    if (!recording_reserve(r, (size_t)ticks + INTERVALS_SPARE)) return false;
    const int8_t *loudest_rows[SONG_VOICE_VOLUME_MAX + 1];
    rows_build(r, LOUDEST, loudest_rows);
    const int mixed_voices = r->mixed_voices;
    PassWatch pass;
    pass_watch_reset(&pass);
    uint64_t at = 0, exact_tick = 0;
    while (at < limit) {
        while (exact_tick <= at) {  // the ticks due here, one after another
            SongPlace place;
            player_song_place(&place);
            // The pass ends where this tick begins: nothing after it counts.
            if (pass_watch_note(&pass, &place) != PASS_GOES_ON) return true;
            player_tick();
            exact_tick += (uint64_t)single_load(&output_state.samples_per_tick);
        }
        const uint64_t next = min_u64(limit, (exact_tick + TICK_GRAIN - 1) & ~(TICK_GRAIN - 1));
        const int32_t count = (int32_t)(next - at);
        VoiceReach reach[VOICE_COUNT_MAX];
        Weight weight = Weight{0, 0};
        // Where the voices begin the interval, for keeping it: they move on with their reach.
        Place places[VOICE_COUNT_MAX];
        for (int v = 0; v < mixed_voices; ++v) {
            places[v] = Place{voice_table.voice_position[v], voice_table.voice_fraction[v]};
            const VoiceReach voice = reach_and_advance(v, count);
            reach[v] = voice;
            const int32_t scale = voice.volume + 1;
            weight.up += scale * (voice.high > 0 ? voice.high : 0);
            weight.down += scale * (voice.low < 0 ? voice.low : 0);
        }
        if (!settled(r, weight, reach, loudest_rows, LOUDEST) &&
            !keep_interval(r, (uint32_t)at, (uint32_t)next, places, reach, weight))
            return false;
        at = next;
    }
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
        kernels_choose();
        if (summary_build(song) && record_pass(sample_limit, *length, mix_rate, &r)) {
            r.candidates = (Candidate *)loader_allocate((r.count ? r.count : 1) * sizeof(Candidate), 0);
            if (r.candidates) result = search(&r);
        }

        voice_table = mixer_saved->voices;
        output_state = mixer_saved->output;
        sequencer_restore(saved);
    }
    recording_free(&r);
    summary_free();
    loader_release(volume_block);
    loader_release(mixer_saved);
    loader_release(saved);
    loader_release(length);
    if (result < 0) return fail(PLAYER_FAILURE_OUT_OF_MEMORY);
    if (samples_mixed_again) *samples_mixed_again = r.mixed;
    player_set_failure(PLAYER_FAILURE_NONE);
    return result;
}
