// The chosen formats' renderer: frames mixed a chunk at a time into 32-bit sums, one voice after
// another, each voice in runs that end where its sample does (as the fixed format's mixer does,
// so the inner loops test nothing), then the sums saturated into the format's samples.
#include "mixer/format_render.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "mixer/loop_copy.h"
#include "mixer/panning.h"
#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/output_state.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define FORMAT_VECTOR_KERNELS 1
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Frames mixed before their sums are converted: a card's half-buffer of 1024 frames in one
// chunk (8 KiB of stereo sums), so that a voice's runs are cut by ticks and its own ends alone.
// 256 a chunk took 21 % more instructions in a 300 s render of CHARGEN.MOD (6 channels, 16-bit
// stereo at 44100 Hz, linear): each cut costs every voice its set-up again.
constexpr uint32_t CHUNK_FRAMES = 1024;
constexpr uint32_t VOLUME_MAX = 64;
constexpr uint32_t SEPARATION_FULL = 100;
constexpr int32_t SUM_SHIFT_16 = 13;  // sums to 16-bit samples
constexpr int32_t SUM_SHIFT_8 = 21;   // sums to 8-bit samples
// A run's offsets are 32-bit 16.16 from its first byte: the last read's stays below this.
constexpr uint32_t OFFSET_LAST_MAX = 0xFFFF0000u;

FormatMix mix = {1, 16, FORMAT_NEAREST, 100};
int32_t separation_256;  // the separation as a fraction of 256
int32_t sums[CHUNK_FRAMES * 2];

// One voice's share of a frame: left and right (mono: left), a sample byte's 8.8 value times
// these adds to the sums, which become 16-bit samples / 2^13 (8-bit / 2^21). At volume 64 hard
// left the share is 4096: 16 voices of the loudest bytes then reach -2^31 and stay within 32 bits.
struct Share {
    int32_t left, right;
};

Share share_of(int voice) {
    uint32_t volume = voice_table.voice_volume[voice] & 0xFF;
    if (volume > VOLUME_MAX) volume = VOLUME_MAX;
    if (mix.channels == 1) return Share{(int32_t)(volume * PAN_RIGHT) >> 2, 0};
    uint32_t pan = single_load(&voice_pan[voice]);
    if (pan > PAN_RIGHT) pan = PAN_RIGHT;
    // Drawn towards the middle by the separation; an arithmetic shift, so left and right of the
    // middle round alike (towards the left).
    const int32_t placed = (int32_t)PAN_MIDDLE + (((int32_t)pan - (int32_t)PAN_MIDDLE) * separation_256 >> 8);
    return Share{(int32_t)(volume * (uint32_t)(PAN_RIGHT - placed)) >> 2,
                 (int32_t)(volume * (uint32_t)placed) >> 2};
}

// What a run needs of one voice: the bytes it reads from, the 16.16 offset of its first read
// (the fraction), the step, and its share.
struct Run {
    const int8_t *base;
    uint32_t offset;
    uint32_t step;
    Share share;
};

// The kernels: `frames` frames of one voice added to the sums, with no end test (the run stops
// before the voice's end). Nearest reads the byte under the position; linear that one and the
// next, weighed by the fraction's top 8 bits, which keeps every value within 16 bits (it lies
// between the two bytes' 8.8 values).
template <bool LINEAR>
inline int32_t frame_value(const int8_t *base, uint32_t offset) {
    const int8_t *const at = base + (offset >> 16);
    const int32_t here = at[0];
    if (!LINEAR) return here * 256;
    return here * 256 + (at[1] - here) * (int32_t)((offset >> 8) & 0xFF);
}

#if defined(__x86_64__)
// Two frames a pass, on two offsets a step apart that each advance by two steps: the adds of
// neighbouring frames do not wait on each other (5.6 instead of 8.0 cycles a voice-frame at
// 16-bit stereo linear, bench_mixer's vector:0).
template <int CHANNELS, bool LINEAR>
void run_kernel(const Run &r, uint32_t frames, int32_t *to) {
    const int8_t *const base = r.base;
    const uint32_t step2 = r.step * 2;
    const int32_t left = r.share.left, right = r.share.right;
    uint32_t even = r.offset, odd = r.offset + r.step;
    for (uint32_t pairs = frames / 2; pairs > 0; --pairs, to += 2 * CHANNELS) {
        const int32_t a = frame_value<LINEAR>(base, even);
        const int32_t b = frame_value<LINEAR>(base, odd);
        even += step2;
        odd += step2;
        if (CHANNELS == 1) {
            to[0] += a * left;
            to[1] += b * left;
        } else {
            to[0] += a * left;
            to[1] += a * right;
            to[2] += b * left;
            to[3] += b * right;
        }
    }
    if (frames & 1) {
        const int32_t a = frame_value<LINEAR>(base, even);
        to[0] += a * left;
        if (CHANNELS == 2) to[1] += a * right;
    }
}
#else
// The 386 has too few registers for two offsets: they spill, 22 instructions a frame instead of
// 19 at 16-bit stereo linear (the DOS build's code; 14 nearest, 16 and 9 in mono).
template <int CHANNELS, bool LINEAR>
void run_kernel(const Run &r, uint32_t frames, int32_t *to) {
    const int8_t *const base = r.base;
    const uint32_t step = r.step;
    const int32_t left = r.share.left, right = r.share.right;
    uint32_t offset = r.offset;
    for (; frames > 0; --frames, to += CHANNELS) {
        const int32_t value = frame_value<LINEAR>(base, offset);
        offset += step;
        to[0] += value * left;
        if (CHANNELS == 2) to[1] += value * right;
    }
}
#endif

typedef void (*Kernel)(const Run &r, uint32_t frames, int32_t *to);

Kernel kernel_for(uint8_t channels, bool linear) {
    if (channels == 1) return linear ? run_kernel<1, true> : run_kernel<1, false>;
    return linear ? run_kernel<2, true> : run_kernel<2, false>;
}

#if FORMAT_VECTOR_KERNELS
// Where the processor has a byte permute over 64 bytes (AVX-512 VBMI), 16 frames at a time, as
// the fixed format's mixer does (mixer/voices.cpp). Lane i of a group holds its place, the
// group's fraction + i x step in 16.16 from the group's first byte: its byte 2 is the byte to
// read in a window of the sample loaded from there (masked to the bytes the reads span, so no
// byte past the run's reads is touched), its byte 1 linear's weight w. A byte shuffle puts the
// read's index into bytes 1 and 3 of the lane (3 then one on, for the next byte), the permute
// the bytes there (the others zeroed), and a shift the lane's two 16-bit halves down to the two
// bytes' values; a multiply-add of 16-bit pairs with (256 - w, w) gives linear's value,
// here x 256 + (next - here) x w exactly, and one with (share, 0) into the sums the value's
// share (in stereo each lane doubled first, against (left, right)). Nearest takes byte 1 alone,
// the low half then here x 256. A run's last group is masked to its frames.
// The window holds 16 reads and the byte after the last while 15 steps and a fraction stay
// below 62 bytes.
constexpr uint32_t VECTOR_STEP_MAX = (62u << 16) / 15;

bool vector_allowed = true;

// The fixed format's kernels' instruction sets and AVX-512 VNNI, whose multiply-add into the sums
// (vpdpwssd) is the multiply-add and the add in one: 16-bit stereo linear 0.72 -> 0.62 TSC cycles
// per voice-frame (bench_mixer BM_FormatHalf). Every processor with VBMI but Cannon Lake has it.
#define FORMAT_VECTOR_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi2,avx512vnni")))

bool processor_has_vnni(void) {
    static int support = -1;  // unknown until the first render asks
    if (support < 0) support = __builtin_cpu_supports("avx512vnni");
    return support;
}

bool vector_available(void) {
    return vector_allowed && mixer_processor_has_vector_kernels() && processor_has_vnni();
}

#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"

struct VectorVoice {
    const int8_t *base;
    uint32_t step;
    __m512i lanes;  // 0, step, ..., 15 steps
    __m512i to_reads, to_weights;

    FORMAT_VECTOR_TARGET explicit VectorVoice(const Run &r)
        : base(r.base), step(r.step),
          lanes(_mm512_mullo_epi32(_mm512_set1_epi32((int)r.step),
                                   _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15))),
          // Within each 16 bytes, lane k's bytes are 4k .. 4k + 3.
          to_reads(_mm512_set4_epi32(0x0E800E80, 0x0A800A80, 0x06800680, 0x02800280)),
          to_weights(_mm512_set4_epi32((int)0x800D800D, (int)0x80098009, (int)0x80058005, (int)0x80018001)) {}

    // The values of the `n` (1 .. 16) reads from `offset` on, each in the low half of its lane
    // (linear: the whole lane), ready for the multiply-add by (share, 0).
    template <bool LINEAR>
    FORMAT_VECTOR_TARGET __m512i values(uint32_t offset, uint32_t n) const {
        const uint32_t fraction = offset & 0xFFFF;
        const __m512i places = _mm512_add_epi32(_mm512_set1_epi32((int)fraction), lanes);
        const uint32_t span = ((fraction + (n - 1) * step) >> 16) + (LINEAR ? 2 : 1);
        const __m512i window = _mm512_maskz_loadu_epi8(_bzhi_u64(~0ull, span), base + (offset >> 16));
        __m512i index = _mm512_shuffle_epi8(places, to_reads);
        if (!LINEAR) return _mm512_maskz_permutexvar_epi8(0x2222222222222222ull, index, window);
        index = _mm512_add_epi32(index, _mm512_set1_epi32(1 << 24));
        const __m512i bytes = _mm512_maskz_permutexvar_epi8(0xAAAAAAAAAAAAAAAAull, index, window);
        const __m512i both = _mm512_shuffle_epi8(places, to_weights);
        const __m512i weights = _mm512_mask_sub_epi16(both, 0x55555555u, _mm512_set1_epi16(256), both);
        return _mm512_madd_epi16(_mm512_srai_epi16(bytes, 8), weights);
    }
};

// Adds the shares of the first n (1 .. 16) values to the sums at `to`.
template <int CHANNELS>
FORMAT_VECTOR_TARGET inline __attribute__((always_inline)) void add_shares(int32_t *to, __m512i values, uint32_t n,
                                                                            __m512i shares) {
    if (CHANNELS == 1) {
        const __mmask16 mask = (__mmask16)_bzhi_u32(0xFFFF, n);
        _mm512_mask_storeu_epi32(to, mask,
                                 _mm512_dpwssd_epi32(_mm512_maskz_loadu_epi32(mask, to), values, shares));
        return;
    }
    const __m512i doubled_low = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    const __m512i doubled_high = _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
    const __mmask16 low_mask = (__mmask16)_bzhi_u32(0xFFFF, 2 * n);
    const __m512i low = _mm512_permutexvar_epi32(doubled_low, values);
    _mm512_mask_storeu_epi32(to, low_mask, _mm512_dpwssd_epi32(_mm512_maskz_loadu_epi32(low_mask, to), low, shares));
    if (n <= 8) return;
    const __mmask16 high_mask = (__mmask16)_bzhi_u32(0xFFFF, 2 * n - 16);
    const __m512i high = _mm512_permutexvar_epi32(doubled_high, values);
    _mm512_mask_storeu_epi32(to + 16, high_mask,
                             _mm512_dpwssd_epi32(_mm512_maskz_loadu_epi32(high_mask, to + 16), high, shares));
}

// A whole run.
template <int CHANNELS, bool LINEAR>
FORMAT_VECTOR_TARGET void run_vector(const Run &r, uint32_t frames, int32_t *to) {
    const VectorVoice voice(r);
    const __m512i shares = CHANNELS == 1 ? _mm512_set1_epi32(r.share.left)
                                         : _mm512_set1_epi64((int64_t)((uint64_t)(uint32_t)r.share.right << 32 |
                                                                       (uint32_t)r.share.left));
    // The step in a local: read through `r`, it is loaded again after every store to the sums.
    const uint32_t group_step = 16 * r.step;
    uint32_t offset = r.offset;
    for (; frames >= 16; frames -= 16, offset += group_step, to += 16 * CHANNELS)
        add_shares<CHANNELS>(to, voice.values<LINEAR>(offset, 16), 16, shares);
    if (frames > 0) add_shares<CHANNELS>(to, voice.values<LINEAR>(offset, frames), frames, shares);
}
#pragma GCC diagnostic pop

Kernel vector_kernel_for(uint8_t channels, bool linear) {
    if (channels == 1) return linear ? run_vector<1, true> : run_vector<1, false>;
    return linear ? run_vector<2, true> : run_vector<2, false>;
}
#endif

// The kernels of the started format, chosen once a render: one frame at a time, and 16 at a
// time where the processor has them (else null).
struct Kernels {
    Kernel one;
    Kernel vector;
};

Kernels kernels_for_mix(void) {
    const bool linear = mix.interpolation == FORMAT_LINEAR;
    Kernels k = {kernel_for(mix.channels, linear), nullptr};
#if FORMAT_VECTOR_KERNELS
    if (vector_available()) k.vector = vector_kernel_for(mix.channels, linear);
#endif
    return k;
}

// One run of an audible voice: 16 frames at a time where the step allows.
inline void mix_run(const Run &r, uint32_t frames, int32_t *to, const Kernels &k) {
#if FORMAT_VECTOR_KERNELS
    if (k.vector && r.step <= VECTOR_STEP_MAX) {
        k.vector(r, frames, to);
        return;
    }
#endif
    k.one(r, frames, to);
}

// The frames, at most `most`, whose reads at offsets o + k x step lie below o + distance
// (distance >= 1: at least 1).
uint32_t frames_within(uint32_t distance, uint32_t step, uint32_t most) {
    if ((uint64_t)(most - 1) * step < distance) return most;
    return (distance - 1) / step + 1;  // step > 0 here
}

// The frames, at most `most`, whose reads at offsets frac + k x step lie below `span` bytes
// (span >= 1, frac < 65536: at least 1). Spans of 32 KiB and more are held to 2^31 in 16.16,
// which only shortens the run.
uint32_t frames_below(uintptr_t span, uint32_t frac, uint32_t step, uint32_t most) {
    return frames_within(span >= 0x8000 ? 0x80000000u : ((uint32_t)span << 16) - frac, step, most);
}

// Wraps the voice into its loop once if it has reached its end, as the fixed format's mixer
// does. Result: false when it has fallen silent.
bool voice_ready(int voice) {
    VoiceTable &vt = voice_table;
    const uintptr_t position = (uintptr_t)vt.voice_position[voice];
    const uintptr_t end = (uintptr_t)vt.voice_end[voice];
    if (position < end) return true;
    const uintptr_t wrapped = (uintptr_t)vt.voice_loop[voice] + (position - end);
    if (wrapped >= end) return false;
    vt.voice_position[voice] = (const int8_t *)wrapped;
    return true;
}

// A voice inside a loop of up to SHORT_LOOP_BYTES_MAX bytes would end a run every few frames;
// it reads the loop's copy laid end to end instead where copied_loop_bytes allows
// (mixer/loop_copy.h). Linear's byte after the position is then the copy's next one, and after
// the copy's last its data[bytes], the loop's first byte again: what the sample's own runs read
// there. A run reads at most the copy's 2 KiB, and one at volume 0 takes
// at most SILENT_LOOP_RUN_MAX frames, so 16.16 offsets from the loop's start stay in 32 bits.
constexpr uint32_t SILENT_LOOP_RUN_MAX = 256;
static_assert((uint64_t)(SILENT_LOOP_RUN_MAX + 1) * (SHORT_LOOP_BYTES_MAX << 16) <= 0xFFFFFFFFu, "");

// Where a ready voice in its short loop reads: in the copy (a Run's base and offset from the
// loop's start) and for how many of `most` frames; the frames at volume 0 all at once, since it
// reads nothing. *loop_units: the loop's length in 16.16.
uint32_t short_loop_run(int voice, bool audible, uint32_t most, Run &r, uint32_t *loop_units) {
    const VoiceTable &vt = voice_table;
    const int8_t *const loop = vt.voice_loop[voice];
    const uint32_t loop_bytes = (uint32_t)((uintptr_t)vt.voice_end[voice] - (uintptr_t)loop);
    *loop_units = loop_bytes << 16;
    r.offset |= (uint32_t)((uintptr_t)vt.voice_position[voice] - (uintptr_t)loop) << 16;
    if (!audible) return most < SILENT_LOOP_RUN_MAX ? most : SILENT_LOOP_RUN_MAX;
    const LoopCopy copy = loop_copy(voice, loop, loop_bytes);
    r.base = copy.data;
    return frames_within((copy.bytes << 16) - r.offset, r.step, most);
}

void mix_voice(int voice, uint32_t frames, int32_t *to, const Kernels &kernels) {
    VoiceTable &vt = voice_table;
    const Share share = share_of(voice);
    const bool linear = mix.interpolation == FORMAT_LINEAR;
    const uint32_t step = vt.voice_step[voice];
    const bool audible = share.left != 0 || share.right != 0;
    // Whether the voice's loop is one to read from a copy once the voice is inside it.
    const bool loop_copied = copied_loop_bytes(vt.voice_loop[voice], vt.voice_end[voice], step, 16) != 0;
    while (frames > 0) {
        if (!voice_ready(voice)) return;
        const int8_t *const position = vt.voice_position[voice];
        const uintptr_t span = (uintptr_t)vt.voice_end[voice] - (uintptr_t)position;
        const uint32_t frac = vt.voice_fraction[voice] >> 16;
        // A run's last read lies (frames - 1) steps past its first: held below 2^32 (only steps
        // of 64 KiB a frame and more can reach it).
        const uint32_t most = (uint64_t)(frames - 1) * step <= OFFSET_LAST_MAX ? frames : 1 + OFFSET_LAST_MAX / step;
        Run r = {position, frac, step, share};
        uint32_t run, loop_units = 0;
        // Linear reads a byte past the one under the position: the runs within the sample stop a
        // byte early, and the frames on its last byte read it and the one after it from a pair.
        int8_t pair[2];
        if (loop_copied && position >= vt.voice_loop[voice]) {
            run = short_loop_run(voice, audible, most, r, &loop_units);
        } else if (!linear) {
            run = frames_below(span, frac, step, most);
        } else if (span >= 2) {
            run = frames_below(span - 1, frac, step, most);
        } else {
            const int8_t *const loop = vt.voice_loop[voice];
            pair[0] = position[0];
            pair[1] = loop < vt.voice_end[voice] ? loop[0] : 0;
            r.base = pair;
            run = frames_below(1, frac, step, most);
        }
        // A voice at volume 0 moves on as if mixed.
        if (audible) mix_run(r, run, to, kernels);
        if (loop_units) {
            // The last read's place in the loop plus its step unwrapped, as the sample's own runs
            // leave it until voice_ready wraps it at its next read.
            const uint32_t after = loop_place_after(r.offset + run * step, step, loop_units);
            vt.voice_position[voice] = vt.voice_loop[voice] + (after >> 16);
            vt.voice_fraction[voice] = (after & 0xFFFF) << 16;
        } else {
            const uint64_t after = (uint64_t)frac + (uint64_t)run * step;
            vt.voice_position[voice] = position + (uintptr_t)(after >> 16);
            vt.voice_fraction[voice] = (uint32_t)(after & 0xFFFF) << 16;
        }
        to += run * mix.channels;
        frames -= run;
    }
}

void mix_voices(uint32_t frames, int32_t *to, const Kernels &kernels) {
    uint16_t voices = output_state.voice_count;
    if (voices > VOICE_COUNT_MAX) voices = VOICE_COUNT_MAX;
    for (int voice = 0; voice < voices; ++voice) mix_voice(voice, frames, to, kernels);
}

inline int32_t clipped(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : value > high ? high : value;
}

#if FORMAT_VECTOR_KERNELS
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
// The sums in groups of 32 (16-bit) or 64 (8-bit) with saturating packs, which clip as the
// loops below do, and a permute of the packs' 128-bit-lane order back to the sums' order.
// Result: the sums done. Masked narrowing stores (vpmovsdw to memory) took three times as long
// (perf, a 300 s render of CHARGEN.MOD in 16-bit stereo).
template <uint8_t BITS>
FORMAT_VECTOR_TARGET uint32_t convert_vector(const int32_t *from, uint32_t samples, uint8_t *to) {
    uint32_t i = 0;
    if (BITS == 16) {
        const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
        for (; i + 32 <= samples; i += 32) {
            const __m512i a = _mm512_srai_epi32(_mm512_loadu_si512(from + i), SUM_SHIFT_16);
            const __m512i b = _mm512_srai_epi32(_mm512_loadu_si512(from + i + 16), SUM_SHIFT_16);
            _mm512_storeu_si512(to + 2 * i, _mm512_permutexvar_epi64(order, _mm512_packs_epi32(a, b)));
        }
    } else {
        const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        for (; i + 64 <= samples; i += 64) {
            const __m512i a = _mm512_srai_epi32(_mm512_loadu_si512(from + i), SUM_SHIFT_8);
            const __m512i b = _mm512_srai_epi32(_mm512_loadu_si512(from + i + 16), SUM_SHIFT_8);
            const __m512i c = _mm512_srai_epi32(_mm512_loadu_si512(from + i + 32), SUM_SHIFT_8);
            const __m512i d = _mm512_srai_epi32(_mm512_loadu_si512(from + i + 48), SUM_SHIFT_8);
            const __m512i bytes = _mm512_packs_epi16(_mm512_packs_epi32(a, b), _mm512_packs_epi32(c, d));
            _mm512_storeu_si512(to + i, _mm512_xor_si512(_mm512_permutexvar_epi32(order, bytes),
                                                          _mm512_set1_epi8((char)0x80)));
        }
    }
    return i;
}
#pragma GCC diagnostic pop
#endif

void convert(const int32_t *from, uint32_t samples, uint8_t *to, bool vector) {
    uint32_t i = 0;
#if FORMAT_VECTOR_KERNELS
    if (vector) i = mix.bits == 16 ? convert_vector<16>(from, samples, to) : convert_vector<8>(from, samples, to);
#else
    (void)vector;
#endif
#if defined(__SSE2__)
    // Saturating packs clip as the loops below do: 32 to 16 bits signed, then 16 to 8.
    for (; i + 16 <= samples; i += 16) {
        const __m128i *at = (const __m128i *)(from + i);
        const int shift = mix.bits == 16 ? SUM_SHIFT_16 : SUM_SHIFT_8;
        const __m128i a = _mm_packs_epi32(_mm_srai_epi32(_mm_loadu_si128(at), shift),
                                          _mm_srai_epi32(_mm_loadu_si128(at + 1), shift));
        const __m128i b = _mm_packs_epi32(_mm_srai_epi32(_mm_loadu_si128(at + 2), shift),
                                          _mm_srai_epi32(_mm_loadu_si128(at + 3), shift));
        if (mix.bits == 16) {
            _mm_storeu_si128((__m128i *)(to + 2 * i), a);
            _mm_storeu_si128((__m128i *)(to + 2 * i + 16), b);
        } else {
            _mm_storeu_si128((__m128i *)(to + i), _mm_xor_si128(_mm_packs_epi16(a, b), _mm_set1_epi8((char)0x80)));
        }
    }
#endif
    if (mix.bits == 16) {
        for (; i < samples; ++i) {
            const uint16_t word = (uint16_t)clipped(from[i] >> SUM_SHIFT_16, -32768, 32767);
            to[2 * i] = (uint8_t)word;
            to[2 * i + 1] = (uint8_t)(word >> 8);
        }
    } else {
        for (; i < samples; ++i)
            to[i] = (uint8_t)(clipped(from[i] >> SUM_SHIFT_8, -128, 127) + 128);
    }
}

}  // namespace

void format_render_start(const FormatMix *format) {
    mix = *format;
    const uint32_t separation = mix.separation > SEPARATION_FULL ? SEPARATION_FULL : mix.separation;
    separation_256 = (int32_t)(separation * 256 / SEPARATION_FULL);
}

void format_render(uint8_t *destination, uint32_t frames) {
    OutputState &os = output_state;
    const uint64_t block_start = render_clock.rendered;
    const uint32_t channels = mix.channels, frame_bytes = channels * mix.bits / 8;
    int32_t left = os.samples_to_tick;
    const Kernels kernels = kernels_for_mix();
    for (uint32_t done = 0; done < frames;) {
        const uint32_t chunk = frames - done < CHUNK_FRAMES ? frames - done : CHUNK_FRAMES;
        memset(sums, 0, (size_t)chunk * channels * sizeof sums[0]);
        for (uint32_t at = 0; at < chunk;) {
            if (left <= 0) {
                render_tick(block_start + done + at);
                // Read after the handler: a new tempo counts from this tick on.
                left += single_load(&os.samples_per_tick);
                continue;
            }
            const uint32_t run = (uint32_t)left < chunk - at ? (uint32_t)left : chunk - at;
            mix_voices(run, sums + at * channels, kernels);
            at += run;
            left -= (int32_t)run;
        }
        convert(sums, chunk * channels, destination + done * frame_bytes, kernels.vector != nullptr);
        done += chunk;
    }
    os.samples_to_tick = left;
}

bool format_allow_vector_kernels(bool allowed) {
#if FORMAT_VECTOR_KERNELS
    vector_allowed = allowed;
    return vector_available();
#else
    (void)allowed;
    return false;
#endif
}
