// Voice mixing: each voice walks its signed 8-bit sample data at a 16.8 fixed-point speed and
// leaves its scaled values in the sum buffer. The end of a sample is handled once per run, by
// computing how many output samples still read before voice_end, so the inner loop has no test.
#include "mixer/voices.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "mixer/loop_copy.h"
#include "output/output_state.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MIXER_BYTE_PERMUTE 1
#endif
// The DOS build's loop (below); a 32-bit Linux build can ask for it to compare it with the
// portable one (tests/mixer32/loop_check.cpp), where a modern processor runs the portable one faster.
#if !defined(MIXER_ADC_LOOP) && defined(__i386__) && !defined(__linux__)
#define MIXER_ADC_LOOP 1
#elif !defined(MIXER_ADC_LOOP)
#define MIXER_ADC_LOOP 0
#endif

VoiceTable voice_table;

namespace {

constexpr uint32_t VOLUME_MAX = 64;

// One output sample of one voice. The position and the live fraction byte are one fixed-point
// offset from the run's first byte, so a single add carries a fraction overflow into the
// position. The volume row is 256-aligned, so indexing it by the sample byte taken unsigned puts
// that byte into the low byte of the row's address, no carry possible. Written as an index rather
// than an OR so that the compiler folds it into the load's addressing: one instruction less per
// sample, measured 1.3 instead of 1.6 cycles per voice-sample (bench_mixer).
#define VOICE_VALUE(R) (int32_t)R##row[(uint8_t)R##sample[R##offset >> 8]]

#define MIX_STEP(OP, i)                                                                 \
    d[i] OP VOICE_VALUE();                                                              \
    offset += step;

// Two voices per sum: one read-modify-write of the sum per two voice-samples, and two offset
// chains that advance independently (each add waits only for its own voice's previous one).
#define PAIR_STEP(OP, i)                                                                \
    d[i] OP VOICE_VALUE() + VOICE_VALUE(b_);                                            \
    offset += step;                                                                     \
    b_offset += b_step;

// The body unrolled 32 times. A run of n samples enters it through the switch's jump table at
// step 32 - n mod 32 (entry 0 lands on the end of the body), with d moved back by the steps it
// skips, then makes n / 32 full passes. Duff's device: the case labels are the entry points.
#define MIX_RUN(STEP, OP)                              \
    switch (count & 31) {                              \
        do {                                           \
            STEP(OP, 0)                                \
            [[fallthrough]]; case 31: STEP(OP, 1)      \
            [[fallthrough]]; case 30: STEP(OP, 2)      \
            [[fallthrough]]; case 29: STEP(OP, 3)      \
            [[fallthrough]]; case 28: STEP(OP, 4)      \
            [[fallthrough]]; case 27: STEP(OP, 5)      \
            [[fallthrough]]; case 26: STEP(OP, 6)      \
            [[fallthrough]]; case 25: STEP(OP, 7)      \
            [[fallthrough]]; case 24: STEP(OP, 8)      \
            [[fallthrough]]; case 23: STEP(OP, 9)      \
            [[fallthrough]]; case 22: STEP(OP, 10)     \
            [[fallthrough]]; case 21: STEP(OP, 11)     \
            [[fallthrough]]; case 20: STEP(OP, 12)     \
            [[fallthrough]]; case 19: STEP(OP, 13)     \
            [[fallthrough]]; case 18: STEP(OP, 14)     \
            [[fallthrough]]; case 17: STEP(OP, 15)     \
            [[fallthrough]]; case 16: STEP(OP, 16)     \
            [[fallthrough]]; case 15: STEP(OP, 17)     \
            [[fallthrough]]; case 14: STEP(OP, 18)     \
            [[fallthrough]]; case 13: STEP(OP, 19)     \
            [[fallthrough]]; case 12: STEP(OP, 20)     \
            [[fallthrough]]; case 11: STEP(OP, 21)     \
            [[fallthrough]]; case 10: STEP(OP, 22)     \
            [[fallthrough]]; case 9:  STEP(OP, 23)     \
            [[fallthrough]]; case 8:  STEP(OP, 24)     \
            [[fallthrough]]; case 7:  STEP(OP, 25)     \
            [[fallthrough]]; case 6:  STEP(OP, 26)     \
            [[fallthrough]]; case 5:  STEP(OP, 27)     \
            [[fallthrough]]; case 4:  STEP(OP, 28)     \
            [[fallthrough]]; case 3:  STEP(OP, 29)     \
            [[fallthrough]]; case 2:  STEP(OP, 30)     \
            [[fallthrough]]; case 1:  STEP(OP, 31)     \
            [[fallthrough]]; case 0:  d += 32;         \
        } while (--passes >= 0);                       \
    }

// What a run needs of one voice: its first byte, the 16.8 offset from there (the fraction byte
// in bits 0..7), its 16.8 step and its volume row.
struct Reader {
    const int8_t *sample;
    uint32_t offset;
    uint32_t step;
    const int8_t *row;
};

// `d` starts 32 - count mod 32 sums before the destination; it is formed as an integer because
// that point may lie outside the sum buffer (nothing is written there).
[[maybe_unused]] inline int32_t *entry_point(int32_t *destination, int32_t count) {
    return (int32_t *)((uintptr_t)destination - (uintptr_t)(32 - (count & 31)) * 4);
}

// The copies of the loop: voice 0 stores, so the sum buffer never needs clearing first; the
// other voices add. The offset is 32-bit: on a 386 in 16-bit code one add per sample instead of
// add, adc and shld. The caller keeps a run short enough that it cannot wrap.
#if defined(__x86_64__)
// x86-64 has the registers for two offsets a step apart, each advancing by two steps: the adds
// of neighbouring samples no longer wait on each other (bench_mixer's one voice alone, 512
// samples added: 1.43 before, 1.23 TSC cycles per voice-sample). Step i takes the even or the odd
// one; a run enters at step 32 - count mod 32, so an odd count starts on the odd one, and the even
// one ends at the offset after the run's last sample (the odd one a step past it, unread, and
// unsigned wrapping there harms nothing).
#define MIX_STEP2(OP, i)                                                                \
    {                                                                                   \
        uint32_t &offset = (i) & 1 ? odd : even;                                        \
        d[i] OP VOICE_VALUE();                                                          \
        offset += step2;                                                                \
    }
#define RUN_ONE(NAME, OP)                                                               \
    void NAME(Reader &r, int32_t count, int32_t *destination) {                         \
        const int8_t *const sample = r.sample, *const row = r.row;                      \
        const uint32_t step2 = r.step * 2;                                              \
        uint32_t even = r.offset, odd = r.offset + r.step;                              \
        if (count & 1) {                                                                \
            odd = r.offset;                                                             \
            even = r.offset + r.step;                                                   \
        }                                                                               \
        int32_t passes = count >> 5;                                                    \
        int32_t *d = entry_point(destination, count);                                   \
        MIX_RUN(MIX_STEP2, OP)                                                          \
        r.offset = even;                                                                \
    }
#elif MIXER_ADC_LOOP
// The DOS build (a 386 or 486, where an instruction less is time saved): the offset split in two
// registers, the fraction byte at the top of one so that its overflow is the carry, and the
// position a pointer the carry goes into (add, adc): five instructions a voice-sample where the
// shift of the 16.8 offset took six (8 voices at 22222 Hz in DOSBox at 20000 cycles: 7.9 % of
// the processor before, 7.5 % after). The same arithmetic, so the same sums. Seven registers are
// all the loop takes, EBP among them, so it is written out here; eight samples a round, the rest
// one at a time.
struct Kernel {
    const int8_t *at;      // the byte of the offset's position
    uint32_t fraction;     // the offset's fraction byte, in bits 24..31
    uint32_t step_fraction;
    uint32_t step_bytes;
    const int8_t *row;
    int32_t *d, *rounds_end, *end;
};
#define KERNEL_SAMPLE(OP, k)                                                            \
    "movzbl (%%esi), %%eax\n\t"                                                         \
    "movsbl (%%ebp,%%eax), %%eax\n\t" OP " %%eax, " #k "(%%edi)\n\t"                    \
    "addl %%ecx, %%ebx\n\t"                                                              \
    "adcl %%edx, %%esi\n\t"
#define KERNEL(OP)                                                                      \
    __asm__ volatile(                                                                   \
        "pushl %%ebp\n\t"                                                                \
        "pushl %%eax\n\t"                                                                \
        "movl 0(%%eax), %%esi\n\t"                                                       \
        "movl 4(%%eax), %%ebx\n\t"                                                       \
        "movl 8(%%eax), %%ecx\n\t"                                                       \
        "movl 12(%%eax), %%edx\n\t"                                                      \
        "movl 16(%%eax), %%ebp\n\t"                                                      \
        "movl 20(%%eax), %%edi\n\t"                                                      \
        "cmpl 24(%%eax), %%edi\n\t"                                                      \
        "jae 2f\n"                                                                       \
        "1:\n\t"                                                                         \
        KERNEL_SAMPLE(OP, 0) KERNEL_SAMPLE(OP, 4) KERNEL_SAMPLE(OP, 8)                  \
        KERNEL_SAMPLE(OP, 12) KERNEL_SAMPLE(OP, 16) KERNEL_SAMPLE(OP, 20)               \
        KERNEL_SAMPLE(OP, 24) KERNEL_SAMPLE(OP, 28)                                     \
        "addl $32, %%edi\n\t"                                                            \
        "movl (%%esp), %%eax\n\t"                                                        \
        "cmpl 24(%%eax), %%edi\n\t"                                                      \
        "jb 1b\n"                                                                        \
        "2:\n\t"                                                                         \
        "movl (%%esp), %%eax\n\t"                                                        \
        "cmpl 28(%%eax), %%edi\n\t"                                                      \
        "jae 4f\n"                                                                       \
        "3:\n\t"                                                                         \
        KERNEL_SAMPLE(OP, 0)                                                            \
        "addl $4, %%edi\n\t"                                                             \
        "movl (%%esp), %%eax\n\t"                                                        \
        "cmpl 28(%%eax), %%edi\n\t"                                                      \
        "jb 3b\n"                                                                        \
        "4:\n\t"                                                                         \
        "popl %%eax\n\t"                                                                 \
        "popl %%ebp\n\t"                                                                 \
        "movl %%esi, 0(%%eax)\n\t"                                                       \
        "movl %%ebx, 4(%%eax)\n\t"                                                       \
        :                                                                               \
        : "a"(&k)                                                                       \
        : "ebx", "ecx", "edx", "esi", "edi", "memory", "cc")
#define RUN_ONE(NAME, OP)                                                               \
    void NAME(Reader &r, int32_t count, int32_t *destination) {                         \
        Kernel k = {r.sample + (r.offset >> 8), r.offset << 24, r.step << 24, r.step >> 8, \
                    r.row, destination, destination + (count & ~7), destination + count}; \
        KERNEL(OP);                                                                     \
        r.offset = (uint32_t)(k.at - r.sample) << 8 | k.fraction >> 24;                 \
    }
#else
#define RUN_ONE(NAME, OP)                                                               \
    void NAME(Reader &r, int32_t count, int32_t *destination) {                         \
        const int8_t *const sample = r.sample, *const row = r.row;                      \
        const uint32_t step = r.step;                                                   \
        uint32_t offset = r.offset;                                                     \
        int32_t passes = count >> 5;                                                    \
        int32_t *d = entry_point(destination, count);                                   \
        MIX_RUN(MIX_STEP, OP)                                                           \
        r.offset = offset;                                                              \
    }
#endif
#if MIXER_ADC_LOOP
RUN_ONE(run_storing, "movl")
RUN_ONE(run_adding, "addl")
#else
RUN_ONE(run_storing, =)
RUN_ONE(run_adding, +=)
#endif
#undef RUN_ONE

#if defined(__x86_64__)
// Voices in pairs where registers allow: x86-64 holds both voices' four values and the sum
// pointer in registers. Measured on bench_mixer's eight voices: 1.39 - 1.49 TSC cycles per
// voice-sample one voice at a time, 1.10 in pairs; four voices a sum measured slower (1.14
// against 1.08 for the kernels alone: their registers spill). The 386 has too few: pairs
// measured 1.46 against 1.30 - 1.37 one at a time in the 32-bit build (scripts/bench-mixer-32),
// which like the DOS build keeps one voice a run and the smaller code. The kernels stay out of
// line: inlined into the run set-up, they no longer had the sample index folded into the load
// (14 instructions a pair instead of 12).
#define MIXER_VOICE_PAIRS 1
#define RUN_PAIR(NAME, OP)                                                              \
    __attribute__((noinline)) void NAME(Reader &a, Reader &b, int32_t count,           \
                                        int32_t *destination) {                         \
        const int8_t *const sample = a.sample, *const row = a.row;                      \
        const int8_t *const b_sample = b.sample, *const b_row = b.row;                  \
        const uint32_t step = a.step, b_step = b.step;                                  \
        uint32_t offset = a.offset, b_offset = b.offset;                                \
        int32_t passes = count >> 5;                                                    \
        int32_t *d = entry_point(destination, count);                                   \
        MIX_RUN(PAIR_STEP, OP)                                                          \
        a.offset = offset;                                                              \
        b.offset = b_offset;                                                            \
    }
RUN_PAIR(pair_storing, =)
RUN_PAIR(pair_adding, +=)
#undef RUN_PAIR
#endif

#if MIXER_BYTE_PERMUTE
// Where the processor has a byte permute over 64 bytes (AVX-512 VBMI), a voice is mixed 32
// samples at a time: each read's place, (fraction + i x step) in a 16-bit lane, has the read's
// byte in a window of the sample (from the group's first byte) as its high byte; the permute
// puts that byte into the high byte of the lane and zeroes the low one, so the lane holds
// sample x 256, and a high-half multiply by volume x 4 gives floor(sample x volume / 64), what
// the VolumeTable's row holds (volume_table_build). 32 reads fit the window while 31 steps and a
// fraction stay below 64 bytes; longer steps take 16 a group. The window's load is masked to
// the bytes the reads span, all of which the one-at-a-time loop reads too, so no byte past the
// run's last is touched; a run's last group is masked to its reads, so a run of any length is
// mixed whole. Measured (bench_mixer, eight voices, pinned): 0.19 TSC cycles per voice-sample,
// against 0.45 for 16 a group with the reads as 32-bit lanes and 1.06 for the pair loops.
constexpr uint32_t PERMUTE_STEP_MAX = (64 * 256 - 256) / 15;
constexpr uint32_t PERMUTE_WIDE_STEP_MAX = (64 * 256 - 256) / 31;

bool permute_allowed = true;

bool permute_available(void) { return permute_allowed && mixer_processor_has_vector_kernels(); }

// GCC 12's intrinsics start their results from a self-initialised "undefined" register, which
// its own flow analysis then reports as maybe uninitialised (clang has no such warning group).
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"

// One voice's walk through groups of up to 32 samples.
struct PermutedVoice {
    const int8_t *sample;
    uint32_t offset;  // of the group's first sample
    uint32_t step;
    __m512i lanes;    // 16-bit: 0, step, ..., 31 steps (at most 31 x 1075, no carry out)
    __m512i volume;   // 16-bit: the volume x 4

    MIXER_VECTOR_TARGET explicit PermutedVoice(const Reader &r)
        : sample(r.sample), offset(r.offset), step(r.step),
          lanes(_mm512_mullo_epi16(_mm512_set1_epi16((short)r.step),
                                   _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                                    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0))),
          volume(_mm512_set1_epi16((short)(((r.row - output_state.volume_table) >> 8) * 4))) {}

    // The scaled values of the next n reads (1 .. 32, and at most 16 when the step is above
    // PERMUTE_WIDE_STEP_MAX) in the first n 16-bit lanes; the others hold no meaning.
    MIXER_VECTOR_TARGET __m512i next(int32_t n) {
        const uint32_t fraction = offset & 0xFF;
        const __m512i places = _mm512_add_epi16(_mm512_set1_epi16((short)fraction), lanes);
        const uint32_t span = ((fraction + (uint32_t)(n - 1) * step) >> 8) + 1;
        const __m512i window = _mm512_maskz_loadu_epi8(_bzhi_u64(~0ull, span), sample + (offset >> 8));
        const __m512i high_bytes = _mm512_maskz_permutexvar_epi8(0xAAAAAAAAAAAAAAAAull, places, window);
        offset += (uint32_t)n * step;
        return _mm512_mulhi_epi16(high_bytes, volume);
    }
};

// Stores or adds the first n (1 .. 32) values to the sums at d.
template <bool STORING>
MIXER_VECTOR_TARGET inline __attribute__((always_inline)) void put_values(int32_t *d, __m512i values, int32_t n) {
    const __mmask16 low_mask = n >= 16 ? (__mmask16)0xFFFF : (__mmask16)((1u << n) - 1);
    const __m512i low = _mm512_cvtepi16_epi32(_mm512_castsi512_si256(values));
    if (STORING)
        _mm512_mask_storeu_epi32(d, low_mask, low);
    else
        _mm512_mask_storeu_epi32(d, low_mask, _mm512_add_epi32(_mm512_maskz_loadu_epi32(low_mask, d), low));
    if (n <= 16) return;
    const __mmask16 high_mask = n >= 32 ? (__mmask16)0xFFFF : (__mmask16)((1u << (n - 16)) - 1);
    const __m512i high = _mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(values, 1));
    if (STORING)
        _mm512_mask_storeu_epi32(d + 16, high_mask, high);
    else
        _mm512_mask_storeu_epi32(d + 16, high_mask,
                                 _mm512_add_epi32(_mm512_maskz_loadu_epi32(high_mask, d + 16), high));
}

// Mixes `count` samples of one voice (or two, their values added as 16-bit lanes: two values of
// -128 .. 127 cannot overflow them, and the pair takes one pass over the sums) in groups of
// GROUP, the last one masked.
template <bool STORING, int32_t GROUP, int VOICES>
MIXER_VECTOR_TARGET void permuted_groups(PermutedVoice *voices, int32_t count, int32_t *d) {
    for (; count >= GROUP; count -= GROUP, d += GROUP) {
        __m512i values = voices[0].next(GROUP);
        if (VOICES == 2) values = _mm512_add_epi16(values, voices[1].next(GROUP));
        put_values<STORING>(d, values, GROUP);
    }
    if (count == 0) return;
    __m512i values = voices[0].next(count);
    if (VOICES == 2) values = _mm512_add_epi16(values, voices[1].next(count));
    put_values<STORING>(d, values, count);
}

template <bool STORING>
MIXER_VECTOR_TARGET void run_permuted(Reader &r, int32_t count, int32_t *destination) {
    PermutedVoice voice(r);
    if (r.step <= PERMUTE_WIDE_STEP_MAX)
        permuted_groups<STORING, 32, 1>(&voice, count, destination);
    else
        permuted_groups<STORING, 16, 1>(&voice, count, destination);
    r.offset = voice.offset;
}

template <bool STORING>
MIXER_VECTOR_TARGET void pair_permuted(Reader &a, Reader &b, int32_t count, int32_t *destination) {
    PermutedVoice voices[2] = {PermutedVoice(a), PermutedVoice(b)};
    if (a.step <= PERMUTE_WIDE_STEP_MAX && b.step <= PERMUTE_WIDE_STEP_MAX)
        permuted_groups<STORING, 32, 2>(voices, count, destination);
    else
        permuted_groups<STORING, 16, 2>(voices, count, destination);
    a.offset = voices[0].offset;
    b.offset = voices[1].offset;
}
#pragma GCC diagnostic pop
#endif

#undef MIX_RUN
#undef PAIR_STEP
#undef MIX_STEP
#undef VOICE_VALUE

// Writers keep the volume to 0..64; holding it there here as well keeps the row inside the table
// whatever a caller stored.
const int8_t *volume_row(uint32_t volume_field) {
    uint32_t volume = volume_field & 0xFF;
    if (volume > VOLUME_MAX) volume = VOLUME_MAX;
    return output_state.volume_table + (volume << 8);
}

// Volume 0: row 0, all zeros. Such a run adds nothing and is skipped.
bool silent(const Reader &r) { return r.row == output_state.volume_table; }

// Bits 0..7 of the step take no part in stepping: the 16.8 step, and the fraction byte as the
// low byte of the offset.
Reader reader(const VoiceTable &vt, int voice) {
    return Reader{vt.voice_position[voice], vt.voice_fraction[voice] >> 24,
                  vt.voice_step[voice] >> 8, volume_row(vt.voice_volume[voice])};
}

void store_advance(VoiceTable &vt, int voice, uint32_t offset) {
    const uintptr_t position = (uintptr_t)vt.voice_position[voice] + (offset >> 8);
    vt.voice_position[voice] = (const int8_t *)position;
    vt.voice_fraction[voice] = (vt.voice_fraction[voice] & 0x00FFFFFFu) | (offset & 0xFF) << 24;
}

// One voice over `count` sums, storing or adding. A silent voice moves on by count steps in one
// multiply, exactly where mixing would have left it (the caller's range keeps the product below
// 2^32, as it keeps the loop's last offset), and a storing one leaves zeros.
void mix_reader(Reader &r, int32_t count, int32_t *destination, bool storing) {
    if (silent(r)) {
        r.offset += (uint32_t)count * r.step;
        if (storing) memset(destination, 0, (size_t)count * sizeof(int32_t));
    } else {
#if MIXER_BYTE_PERMUTE
        if (count >= 16 && r.step <= PERMUTE_STEP_MAX && permute_available()) {
            if (storing)
                run_permuted<true>(r, count, destination);
            else
                run_permuted<false>(r, count, destination);
            return;
        }
#endif
        if (storing)
            run_storing(r, count, destination);
        else
            run_adding(r, count, destination);
    }
}

// Wraps the voice into its loop once if it has reached its end. Result: false when it has fallen
// silent (a wrap that stays at or past the end leaves the position as it is).
bool voice_ready(VoiceTable &vt, int voice) {
    // Addresses compare unsigned; the wrap carries the overshoot into the loop once.
    const uintptr_t position = (uintptr_t)vt.voice_position[voice];
    const uintptr_t end = (uintptr_t)vt.voice_end[voice];
    if (position < end) return true;
    const uintptr_t wrapped = (uintptr_t)vt.voice_loop[voice] + (position - end);
    if (wrapped >= end) return false;
    vt.voice_position[voice] = (const int8_t *)wrapped;
    return true;
}

// The number of output samples, at most `remaining`, that a ready voice reads before voice_end.
int32_t reads_before_end(const VoiceTable &vt, int voice, int32_t remaining) {
    // The distance to the end in the loop's own 16.8 units, at 32 bits: a 128 KiB sample is
    // 2^25. Spans of 8 MiB and more (only sounds) are held to 2^31, which only shortens the run:
    // a run split in two mixes exactly what one would. The run is the number of reads before the
    // end, so its last offset stays below 2^31 + 2^24. Most runs end before the sample does: one
    // 32 x 32 -> 64-bit multiply (a single MUL on the 386) tells, and only the run that meets
    // the end divides.
    const uintptr_t span = (uintptr_t)vt.voice_end[voice] - (uintptr_t)vt.voice_position[voice];
    const uint32_t distance =
        span >= 1u << 23 ? 1u << 31 : ((uint32_t)span << 8) - (vt.voice_fraction[voice] >> 24);
    const uint32_t step = vt.voice_step[voice] >> 8;
    if ((uint64_t)(uint32_t)(remaining - 1) * step < distance) return remaining;
    return (int32_t)((distance - 1) / step + 1);  // step > 0 here, and distance >= 1
}

// One run of a ready voice: what it reads and for how many samples. `loop_units` is the loop's
// length in 16.8 units when the run reads the voice's loop copy, else 0.
struct Run {
    Reader reader;
    int32_t count;
    uint32_t loop_units;
};

Run next_run(const VoiceTable &vt, int voice, int32_t remaining) {
    const int8_t *const position = vt.voice_position[voice], *const loop = vt.voice_loop[voice];
    const uint32_t step = vt.voice_step[voice] >> 8;
    const uint32_t loop_bytes = copied_loop_bytes(loop, vt.voice_end[voice], step, 8);
    if (loop_bytes && (uintptr_t)position >= (uintptr_t)loop) {
        const LoopCopy copy = loop_copy(voice, loop, loop_bytes);
        const uint32_t first = (uint32_t)((uintptr_t)position - (uintptr_t)loop) << 8 | vt.voice_fraction[voice] >> 24;
        const uint32_t distance = (copy.bytes << 8) - first;  // first is inside the first loop
        const uint32_t reads = (distance - 1) / step + 1;
        const int32_t count = reads < (uint32_t)remaining ? (int32_t)reads : remaining;
        return Run{Reader{copy.data, first, step, volume_row(vt.voice_volume[voice])}, count, loop_bytes << 8};
    }
    return Run{reader(vt, voice), reads_before_end(vt, voice, remaining), 0};
}

// Stores where the run's reader has got to. From a loop copy: the last read's place in the loop,
// plus its step unwrapped, as the mixer leaves a voice until its next read.
void end_run(VoiceTable &vt, int voice, const Run &run) {
    if (run.loop_units == 0) {
        store_advance(vt, voice, run.reader.offset);
        return;
    }
    const uint32_t after = loop_place_after(run.reader.offset, run.reader.step, run.loop_units);
    vt.voice_position[voice] = vt.voice_loop[voice] + (after >> 8);
    vt.voice_fraction[voice] = (vt.voice_fraction[voice] & 0x00FFFFFFu) | (after & 0xFF) << 24;
}

// One voice over `count` sums in runs to its end, through its loop.
void mix_alone(VoiceTable &vt, int voice, int32_t count, int32_t *write, bool storing) {
    while (count > 0) {
        if (!voice_ready(vt, voice)) {
            if (storing) memset(write, 0, (size_t)count * sizeof(int32_t));
            return;
        }
        Run run = next_run(vt, voice, count);
        mix_reader(run.reader, run.count, write, storing);
        end_run(vt, voice, run);
        write += run.count;
        count -= run.count;
    }
}

#if MIXER_VOICE_PAIRS
// Voices `voice` and `voice + 1` over `count` sums, in runs to whichever end comes first; once
// one has fallen silent the other goes on alone.
void mix_pair(VoiceTable &vt, int voice, int32_t count, int32_t *write, bool storing) {
    while (count > 0) {
        const bool ready_a = voice_ready(vt, voice), ready_b = voice_ready(vt, voice + 1);
        if (!ready_a || !ready_b) {
            if (ready_a) {
                mix_alone(vt, voice, count, write, storing);
            } else if (ready_b) {
                mix_alone(vt, voice + 1, count, write, storing);
            } else if (storing) {
                memset(write, 0, (size_t)count * sizeof(int32_t));
            }
            return;
        }
        Run run_a = next_run(vt, voice, count), run_b = next_run(vt, voice + 1, count);
        const int32_t run = run_a.count < run_b.count ? run_a.count : run_b.count;
        Reader &a = run_a.reader, &b = run_b.reader;
        if (silent(a) || silent(b)) {
            // The other (when there is one) mixes first, so that it stores when the pair stores,
            // and the silent one only moves on.
            Reader &first = silent(a) ? b : a, &second = silent(a) ? a : b;
            mix_reader(first, run, write, storing);
            mix_reader(second, run, write, false);
#if MIXER_BYTE_PERMUTE
        } else if (a.step <= PERMUTE_STEP_MAX && b.step <= PERMUTE_STEP_MAX && run >= 16 && permute_available()) {
            if (storing)
                pair_permuted<true>(a, b, run, write);
            else
                pair_permuted<false>(a, b, run, write);
#endif
        } else if (storing) {
            pair_storing(a, b, run, write);
        } else {
            pair_adding(a, b, run, write);
        }
        end_run(vt, voice, run_a);
        end_run(vt, voice + 1, run_b);
        write += run;
        count -= run;
    }
}
#endif

// Where `count` more reads of a ready voice inside its loop leave it, when every wrap lands inside
// the loop (a step no longer than the loop): read i is at (x + i * step) mod the loop's length,
// counted in 16.8 units from the loop's start, and the last read's step is kept unwrapped, as
// the mixer leaves it until its next read. One division for the whole count, where the runs
// would take one each pass through the loop.
void advance_in_loop(VoiceTable &vt, int voice, uint32_t count) {
    const uintptr_t loop = (uintptr_t)vt.voice_loop[voice];
    const uint64_t length = (uint64_t)((uintptr_t)vt.voice_end[voice] - loop) << 8;
    const uint64_t step = vt.voice_step[voice] >> 8;
    const uint64_t first = ((uint64_t)((uintptr_t)vt.voice_position[voice] - loop) << 8) + (vt.voice_fraction[voice] >> 24);
    const uint64_t after = (first + (uint64_t)(count - 1) * step) % length + step;
    vt.voice_position[voice] = (const int8_t *)(loop + (uintptr_t)(after >> 8));
    vt.voice_fraction[voice] = (vt.voice_fraction[voice] & 0x00FFFFFFu) | (uint32_t)(after & 0xFF) << 24;
}

}  // namespace

void mixer_advance_voice(int voice, int32_t count) {
    if (voice < 0 || voice >= VOICE_COUNT_MAX) return;
    VoiceTable &vt = voice_table;
    while (count > 0) {
        if (!voice_ready(vt, voice)) return;
        // Once a voice plays in its loop the runs repeat: a loop below 8 MiB (a sound's span
        // above that shortens runs, so the runs decide) that every wrap stays in is done at once.
        const uintptr_t position = (uintptr_t)vt.voice_position[voice], loop = (uintptr_t)vt.voice_loop[voice];
        const uintptr_t end = (uintptr_t)vt.voice_end[voice];
        if (position >= loop && end > loop && end - loop < 1u << 23 && (vt.voice_step[voice] >> 8) <= (end - loop) << 8) {
            advance_in_loop(vt, voice, (uint32_t)count);
            return;
        }
        const int32_t run = reads_before_end(vt, voice, count);
        store_advance(vt, voice, (vt.voice_fraction[voice] >> 24) + (uint32_t)run * (vt.voice_step[voice] >> 8));
        count -= run;
    }
}

bool mixer_allow_vector_kernels(bool allowed) {
#if MIXER_BYTE_PERMUTE
    permute_allowed = allowed;
    return permute_available();
#else
    (void)allowed;
    return false;
#endif
}

bool mixer_processor_has_vector_kernels(void) {
#if MIXER_BYTE_PERMUTE
    static int support = -1;  // unknown until the first run asks
    if (support < 0)
        support = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                  __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                  __builtin_cpu_supports("bmi2");
    return support;
#else
    return false;
#endif
}

bool mixer_vector_kernels_allowed(void) {
#if MIXER_BYTE_PERMUTE
    return permute_allowed;
#else
    return true;
#endif
}

int32_t *mixer_run_voice(int voice, int32_t count, int32_t *destination) {
    if (voice < 0 || voice >= VOICE_COUNT_MAX || count <= 0) return destination;
    VoiceTable &vt = voice_table;
    Reader r = reader(vt, voice);
    // A run's last offset must stay below 2^32. Runs from mixer_mix_voices end at the sample's
    // end, below 2^31 + 2^24, so one multiply finds them one piece; only a direct caller can
    // need more, each piece as long as the offset allows.
    const bool storing = voice == 0;
    if ((uint64_t)(uint32_t)count * r.step <= 0xFFFFFFFFu - 0xFFu) {
        mix_reader(r, count, destination, storing);
        store_advance(vt, voice, r.offset);
        return destination + count;
    }
    const uint32_t piece_max = (0xFFFFFFFFu - 0xFFu) / r.step;
    int32_t *write = destination;
    for (int32_t left = count; left > 0;) {
        const int32_t piece = (uint32_t)left < piece_max ? left : (int32_t)piece_max;
        r.offset = vt.voice_fraction[voice] >> 24;
        r.sample = vt.voice_position[voice];
        mix_reader(r, piece, write, storing);
        store_advance(vt, voice, r.offset);
        write += piece;
        left -= piece;
    }
    return destination + count;
}

void mixer_mix_voices(int32_t count, int32_t *destination) {
    VoiceTable &vt = voice_table;
    // voice_count is 1..16 by contract; more would index past the voices, and voice 0 mixes
    // always, even with voice_count 0: it initialises the sums.
    uint16_t voices = output_state.voice_count;
    if (voices > VOICE_COUNT_MAX) voices = VOICE_COUNT_MAX;
    if (voices == 0) voices = 1;

    int voice = 0;
#if MIXER_VOICE_PAIRS
    for (; voice + 1 < voices; voice += 2) mix_pair(vt, voice, count, destination, voice == 0);
#endif
    for (; voice < voices; ++voice) mix_alone(vt, voice, count, destination, voice == 0);
}
