// The voice mixer against a plain one-sample-at-a-time model of a voice. Sample data sits right
// before an inaccessible page, so any read at or past voice_end crashes the test.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/output_state.h"
#include "tests/support/guarded_bytes.h"

namespace {

// Never zero, so a mixed sample at volume 64 is told apart from silence.
int8_t pattern_byte(size_t i) { return (int8_t)(uint8_t)(i % 251 + 1); }

void fill_pattern(const GuardedBytes &bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes.data()[i] = pattern_byte(i);
}

// floor(sample * volume / 64), by division rather than by shifting.
int32_t scaled(int8_t sample, uint32_t volume) {
    const int32_t product = sample * (int32_t)volume;
    return product >= 0 ? product / 64 : -((-product + 63) / 64);
}

struct Voice {
    const int8_t *position, *end, *loop;
    uint32_t fraction, step, volume;
};

void set_voice(int v, const Voice &voice) {
    voice_table.voice_position[v] = voice.position;
    voice_table.voice_end[v] = voice.end;
    voice_table.voice_loop[v] = voice.loop;
    voice_table.voice_fraction[v] = voice.fraction;
    voice_table.voice_step[v] = voice.step;
    voice_table.voice_volume[v] = voice.volume;
}

Voice get_voice(int v) {
    return Voice{voice_table.voice_position[v], voice_table.voice_end[v], voice_table.voice_loop[v],
                 voice_table.voice_fraction[v], voice_table.voice_step[v],
                 voice_table.voice_volume[v]};
}

// The model: before every read, one wrap if the position has reached the end; a wrap that
// stays at or past the end leaves the voice silent with its position unchanged.
int32_t reference_sample(Voice &voice) {
    uintptr_t position = (uintptr_t)voice.position;
    const uintptr_t end = (uintptr_t)voice.end;
    if (position >= end) {
        const uintptr_t wrapped = (uintptr_t)voice.loop + (position - end);
        if (wrapped >= end) return 0;
        position = wrapped;
    }
    const int32_t value = scaled(*(const int8_t *)position, voice.volume & 0xFF);
    const uint32_t fraction = (voice.fraction >> 24) + ((voice.step >> 8) & 0xFF);
    position += (voice.step >> 16) + (fraction >> 8);
    voice.position = (const int8_t *)position;
    voice.fraction = (voice.fraction & 0x00FFFFFF) | (fraction & 0xFF) << 24;
    return value;
}

std::vector<int32_t> reference_mix(std::vector<Voice> &voices, int32_t count) {
    std::vector<int32_t> sums((size_t)count, 0);
    for (Voice &voice : voices)
        for (int32_t i = 0; i < count; ++i) sums[(size_t)i] += reference_sample(voice);
    return sums;
}

void expect_voice_equal(const Voice &expected, int v) {
    const Voice actual = get_voice(v);
    EXPECT_EQ(actual.position, expected.position) << "voice " << v;
    EXPECT_EQ(actual.fraction, expected.fraction) << "voice " << v;
}

class MixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        memset(&voice_table, 0, sizeof voice_table);
        mixer_allow_vector_kernels(true);
        volume_table_build(volume_table);
        output_state.volume_table = volume_table;
        output_state.voice_count = 1;
    }

    alignas(256) static int8_t volume_table[VOLUME_TABLE_BYTES];
};
alignas(256) int8_t MixerTest::volume_table[VOLUME_TABLE_BYTES];

constexpr int32_t GARBAGE = 0x5A5A5A5A;

// ---- Run lengths at the end of a sample ---------------------------------------------------

struct EndCase {
    const char *name;
    size_t length;       // sample bytes, ending at the guard page
    long loop;           // loop start, or -1 for none
    size_t start;        // starting offset in the sample
    uint8_t fraction;    // starting fraction byte
    uint32_t step;
    int32_t count;
    int32_t mixed;       // samples that read the sample; the rest are silent
    size_t final_offset; // voice_position afterwards, from the sample start
    uint8_t final_fraction;
};

const EndCase end_cases[] = {
    // remaining * step == distance: one run takes all, the position lands exactly on the end.
    {"ExactFit", 150, -1, 0, 0, 0x18000, 100, 100, 150, 0},
    {"ExactFitWithFraction", 50, -1, 0, 0x80, 0x8000, 99, 99, 50, 0},
    {"CutAtEndNoLoop", 10, -1, 0, 0, 0x10000, 20, 10, 10, 0},
    {"CutAtEndHighStep", 1000, -1, 990, 0x40, 0x2C0000, 8, 1, 1034, 0x40},
    // Step 1.0 into a one-byte loop: every sample after the end repeats the last byte.
    {"OneByteLoop", 20, 19, 15, 0, 0x10000, 40, 40, 20, 0},
    // A loop shorter than the overshoot: the wrap stays past the end and the voice falls silent.
    {"LoopShorterThanOvershoot", 40, 38, 32, 0, 0x50000, 16, 2, 42, 0},
    {"Step0", 10, -1, 3, 0x77, 0, 512, 512, 3, 0x77},
    // Below 1/256 the position never moves; each run is short but at least one sample.
    {"StepBelowOneFraction", 10, -1, 9, 0xFF, 0xFF, 512, 512, 9, 0xFF},
    {"StepOfOne", 4, -1, 3, 0, 1, 300, 300, 3, 0},
    // The low byte of the step shortens runs but never changes where the voice reads.
    {"StepLowByteOnly", 64, -1, 0, 0, 0x100FF, 100, 64, 64, 0},
    // 64 KiB: the distance is 2^32 on its own, and remaining * step goes past 32 bits.
    {"Sample64KiBExact", 65536, -1, 0, 0, 0x800000, 512, 512, 65536, 0},
    {"Sample64KiBOver", 65536, -1, 0, 0, 0x800000, 600, 512, 65536, 0},
    {"Sample64KiBTail", 65536, -1, 65536 - 300, 0, 0x10000, 512, 300, 65536, 0},
    {"Sample64KiBLooped", 65536, 0, 65536 - 3, 0, 0x10000, 512, 512, 509, 0},
    // The largest MOD sample, 65535 words.
    {"LargestModSample", 131070, -1, 0, 0, 0x1000000, 600, 512, 131072, 0},
    {"LargestModSampleFullStep", 131070, -1, 0, 0xFF, 0xFFFFFF, 600, 512, 131070, 0xFF},
    {"LargestModSampleLooped", 131070, 2, 0, 0x10, 0xFFFF00, 1024, 1024, 131072, 0x10},
    // A sound of 17 MiB, whose distance in 16.8 units no longer fits 32 bits: it is held to
    // 2^31, which shortens the first run (129 reads at the largest step), not what is read.
    {"Sound17MiBLargestStep", 17 << 20, -1, 0, 0, 0xFFFFFF00, 300, 273, 17891326, 0xEF},
};

template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case> &param_info) {
    return param_info.param.name;
}

class MixerEndTest : public MixerTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(MixerEndTest, RunsStopBeforeTheEndAndMatchTheModel) {
    const EndCase &c = GetParam();
    GuardedBytes sample(c.length);
    fill_pattern(sample);
    const int8_t *loop = c.loop < 0 ? sample.end() : sample.data() + c.loop;
    const Voice start{sample.data() + c.start, sample.end(), loop, (uint32_t)c.fraction << 24,
                      c.step, 64};
    set_voice(0, start);

    std::vector<int32_t> sums((size_t)c.count, GARBAGE);
    mixer_mix_voices(c.count, sums.data());

    std::vector<Voice> model{start};
    EXPECT_EQ(sums, reference_mix(model, c.count));
    expect_voice_equal(model[0], 0);

    int32_t mixed = 0;
    while (mixed < c.count && sums[(size_t)mixed] != 0) ++mixed;
    EXPECT_EQ(mixed, c.mixed);
    for (int32_t i = mixed; i < c.count; ++i) ASSERT_EQ(sums[(size_t)i], 0) << "sample " << i;
    EXPECT_EQ(voice_table.voice_position[0] - sample.data(), (ptrdiff_t)c.final_offset);
    EXPECT_EQ(voice_table.voice_fraction[0], (uint32_t)c.final_fraction << 24);
}

INSTANTIATE_TEST_SUITE_P(Cases, MixerEndTest, ::testing::ValuesIn(end_cases),
                         case_name<EndCase>);

TEST_F(MixerTest, LoopOvershootCarriesIntoTheLoopWithTheSameFraction) {
    GuardedBytes sample(10);
    for (int i = 0; i < 10; ++i) sample.data()[i] = (int8_t)(i + 1);
    // 3.5 bytes per sample, loop 4..9: 10.5 wraps to 4.5, 11.5 to 5.5, 12.5 to 6.5, 10.0 to 4.0.
    set_voice(0, Voice{sample.data(), sample.end(), sample.data() + 4, 0, 0x38000, 64});
    int32_t sums[10];
    mixer_mix_voices(10, sums);
    const int32_t bytes_read[10] = {0, 3, 7, 4, 8, 5, 9, 6, 4, 7};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(sums[i], bytes_read[i] + 1) << "sample " << i;
    // After the last read at 7.5 the position is 11.0: past the end until the next call wraps it.
    EXPECT_EQ(voice_table.voice_position[0], sample.data() + 11);
    EXPECT_EQ(voice_table.voice_fraction[0], 0u);
}

// ---- The unrolled loop on its own -----------------------------------------------------------

class MixerRunTest : public MixerTest,
                     public ::testing::WithParamInterface<std::tuple<int, int32_t>> {};

TEST_P(MixerRunTest, WritesExactlyCountSumsAndAdvancesTheVoice) {
    const int voice = std::get<0>(GetParam());
    const int32_t count = std::get<1>(GetParam());
    GuardedBytes sample(2048);
    fill_pattern(sample);
    // Fraction bits 0..23 are nobody's to write: they must come back as they went in.
    const Voice start{sample.data() + 5, sample.end(), sample.end(), 0xC0123456u, 0x1A3C7, 37};
    set_voice(voice, start);

    constexpr int32_t MARGIN = 40;  // the loop's entry moves its write point back up to 31 sums
    std::vector<int32_t> buffer((size_t)(count + 2 * MARGIN));
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = (int32_t)(1000 + i);
    int32_t *destination = buffer.data() + MARGIN;

    EXPECT_EQ(mixer_run_voice(voice, count, destination), destination + count);

    Voice model = start;
    for (size_t i = 0; i < buffer.size(); ++i) {
        const int32_t before = (int32_t)(1000 + i);
        const int32_t at = (int32_t)i - MARGIN;
        if (at < 0 || at >= count) {
            ASSERT_EQ(buffer[i], before) << "outside the run at " << at;
        } else {
            const int32_t value = reference_sample(model);
            ASSERT_EQ(buffer[i], voice == 0 ? value : before + value) << "sample " << at;
        }
    }
    expect_voice_equal(model, voice);
}

INSTANTIATE_TEST_SUITE_P(StoreAndAdd, MixerRunTest,
                         ::testing::Combine(::testing::Values(0, 5),
                                            ::testing::Values(0, 1, 2, 31, 32, 33, 63, 64, 65,
                                                              100, 511, 512)));

// ---- Storing, adding and silence across voices ----------------------------------------------

// The loop's offset is 32-bit: a direct run of more samples than it reaches at the largest step
// (256 here) is mixed in pieces, exactly as the model reads it.
TEST_F(MixerTest, DirectRunPastTheOffsetRangeIsMixedInExactPieces) {
    constexpr int32_t COUNT = 600;
    GuardedBytes sample((size_t)COUNT * 0x10000 + 16);
    fill_pattern(sample);
    const Voice start{sample.data(), sample.end(), sample.end(), 0x80000000u, 0xFFFFFF00u, 64};
    set_voice(1, start);
    std::vector<int32_t> sums((size_t)COUNT, 0);
    mixer_run_voice(1, COUNT, sums.data());
    std::vector<Voice> model{start};
    EXPECT_EQ(sums, reference_mix(model, COUNT));
    expect_voice_equal(model[0], 1);
}

TEST_F(MixerTest, VoiceZeroStoresAndTheOthersAdd) {
    GuardedBytes a(256), b(256);
    memset(a.data(), 10, 256);
    memset(b.data(), 3, 256);
    set_voice(0, Voice{a.data(), a.end(), a.end(), 0, 0x10000, 64});
    set_voice(1, Voice{b.data(), b.end(), b.end(), 0, 0x10000, 64});
    set_voice(2, Voice{b.data(), b.end(), b.end(), 0, 0x10000, 64});
    output_state.voice_count = 2;
    std::vector<int32_t> sums(100, GARBAGE);
    mixer_mix_voices(100, sums.data());
    for (int32_t s : sums) ASSERT_EQ(s, 13);
    EXPECT_EQ(voice_table.voice_position[2], b.data()) << "voice 2 is beyond voice_count";
}

TEST_F(MixerTest, SilentVoiceZeroZeroFillsAndSilentOthersWriteNothing) {
    GuardedBytes b(256);
    memset(b.data(), 7, 256);
    output_state.voice_count = 3;
    // Voice 0 stopped (all zero), voice 1 ends after 20 samples, voice 2 stopped.
    set_voice(1, Voice{b.end() - 20, b.end(), b.end(), 0, 0x10000, 64});
    std::vector<int32_t> sums(64, GARBAGE);
    mixer_mix_voices(64, sums.data());
    for (int i = 0; i < 64; ++i) ASSERT_EQ(sums[(size_t)i], i < 20 ? 7 : 0) << i;
    EXPECT_EQ(voice_table.voice_position[0], nullptr);
    EXPECT_EQ(voice_table.voice_position[1], b.end());

    // Voice 0 playing, the others silent: only voice 0's values.
    set_voice(0, Voice{b.data(), b.end(), b.end(), 0, 0x10000, 64});
    mixer_mix_voices(64, sums.data());
    for (int32_t s : sums) ASSERT_EQ(s, 7);
}

TEST_F(MixerTest, VoiceZeroEndingMidRunLeavesZerosAfterItsLastSample) {
    GuardedBytes a(50);
    fill_pattern(a);
    set_voice(0, Voice{a.data() + 10, a.end(), a.end(), 0x40000000, 0x14000, 64});
    std::vector<int32_t> sums(64, GARBAGE);
    mixer_mix_voices(64, sums.data());
    // 40 bytes at 1.25 per sample from fraction 0.25: reads at 10.25 .. 49.0, 32 samples.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(sums[(size_t)i] != 0, i < 32) << i;
    EXPECT_GE(voice_table.voice_position[0], a.end());
}

TEST_F(MixerTest, CountZeroWritesNothingAndMovesNothing) {
    GuardedBytes a(64);
    fill_pattern(a);
    set_voice(0, Voice{a.data(), a.end(), a.end(), 0, 0x10000, 64});
    int32_t sum = GARBAGE;
    mixer_mix_voices(0, &sum);
    EXPECT_EQ(sum, GARBAGE);
    EXPECT_EQ(voice_table.voice_position[0], a.data());
    // A stopped voice 0 with count 0 must not zero-fill either.
    set_voice(0, Voice{nullptr, nullptr, nullptr, 0, 0, 0});
    mixer_mix_voices(0, &sum);
    EXPECT_EQ(sum, GARBAGE);
}

// voice_count selects how many voices mix; 0 still mixes voice 0, and more than eight are held
// to the eight voices that exist.
TEST_F(MixerTest, VoiceCountSelectsTheVoices) {
    GuardedBytes bytes(8 * 64);
    for (int v = 0; v < 8; ++v) {
        memset(bytes.data() + v * 64, v + 1, 64);
        set_voice(v, Voice{bytes.data() + v * 64, bytes.data() + v * 64 + 64,
                           bytes.data() + v * 64, 0, 0x10000, 64});
    }
    const struct {
        uint16_t voice_count;
        int32_t sum;
    } cases[] = {{0, 1}, {1, 1}, {2, 3}, {5, 15}, {8, 36}, {9, 36}, {0xFFFF, 36}};
    for (const auto &c : cases) {
        output_state.voice_count = c.voice_count;
        int32_t sums[32];
        for (int32_t &s : sums) s = GARBAGE;
        mixer_mix_voices(32, sums);
        for (int32_t s : sums) ASSERT_EQ(s, c.sum) << "voice_count " << c.voice_count;
    }
}

TEST_F(MixerTest, EightVoicesAtFullVolumeReachTheSumLimits) {
    GuardedBytes bytes(256);
    const struct {
        int8_t byte;
        int32_t sum;
    } cases[] = {{-128, -1024}, {127, 1016}, {0, 0}, {-1, -8}};
    output_state.voice_count = 8;
    for (const auto &c : cases) {
        memset(bytes.data(), (uint8_t)c.byte, 256);
        for (int v = 0; v < 8; ++v)
            set_voice(v, Voice{bytes.data(), bytes.end(), bytes.data(), (uint32_t)v << 29,
                               0x12345 * (uint32_t)(v + 1), 64});
        std::vector<int32_t> sums(512, GARBAGE);
        mixer_mix_voices(512, sums.data());
        for (int32_t s : sums) ASSERT_EQ(s, c.sum) << "byte " << (int)c.byte;
    }
}

// A volume above 64 would index past the table's 65 rows: it is held to 64.
TEST_F(MixerTest, VolumeAboveTheTableIsHeldToFullVolume) {
    GuardedBytes a(64);
    fill_pattern(a);
    for (uint32_t volume : {65u, 200u, 255u}) {
        set_voice(0, Voice{a.data(), a.end(), a.end(), 0, 0x10000, volume});
        int32_t sums[64];
        mixer_mix_voices(64, sums);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(sums[i], pattern_byte((size_t)i)) << volume;
    }
}

// A million samples through loops in one call, which takes them at once rather than a pass of
// the loop at a time: where the model's reads leave the voice.
TEST_F(MixerTest, AdvanceThroughALoopManyTimesOver) {
    struct Case {
        size_t length, loop, start;
        uint8_t fraction;
        uint32_t step;
    };
    const Case cases[] = {
        {5, 0, 0, 0, 0x13700},        // a five-byte loop at 1.2 bytes a sample
        {300, 299, 10, 0x40, 0x8000}, // into a one-byte loop at half a byte
        {40, 37, 0, 0, 0x20000},      // a step no longer than the loop: every wrap stays in it
        {40, 38, 0, 0x80, 0x28000},   // a step longer than the loop
        {70000, 1000, 69990, 0xC0, 0x2F3D0},
    };
    for (const Case &c : cases) {
        GuardedBytes bytes(c.length);
        Voice model{bytes.data() + c.start, bytes.end(), bytes.data() + c.loop, (uint32_t)c.fraction << 24, c.step, 0};
        set_voice(0, model);
        mixer_advance_voice(0, 1000000);
        for (int32_t i = 0; i < 1000000; ++i) reference_sample(model);
        const Voice actual = get_voice(0);
        EXPECT_EQ(actual.position, model.position) << "loop at " << c.loop << " of " << c.length;
        EXPECT_EQ(actual.fraction, model.fraction) << "loop at " << c.loop << " of " << c.length;
    }
}

// ---- Short loops ----------------------------------------------------------------------------

// A voice in a loop of a few bytes reads a copy of the loop laid end to end: the sums and the
// places must be the model's, for loops up to the longest copied and one past it, steps up to the
// loop's length and past it (the voice then falls silent at its first wrap), entering the loop
// from the sample's start, cut into ragged chunks, with and without the byte-permute kernels.
TEST_F(MixerTest, ShortLoopsEqualTheModel) {
    struct Case {
        uint32_t loop_bytes, step;
    };
    const Case cases[] = {
        {1, 0x10000},  {1, 0x8000},  {2, 0x10000}, {3, 0x2C000}, {4, 0x13700}, {4, 0x40000},
        {4, 0x40100},  {4, 0x50000}, {5, 0x100},   {7, 0x6FF00}, {16, 0x17A33}, {33, 0x21000},
        {128, 0x1C3F1}, {128, 0x800000}, {129, 0x1C3F1}, {3, 0x30100},
    };
    const int32_t chunks[] = {1, 7, 100, 3, 402, 31, 33, 512, 2000};
    for (const bool vector : {false, true}) {
        mixer_allow_vector_kernels(vector);
        for (const Case &c : cases) {
            // Two voices in the loop, one entering it from the start, one already inside; a
            // third, plain voice shares their runs.
            output_state.voice_count = 3;
            GuardedBytes sample(200 + c.loop_bytes), plain(70000);
            fill_pattern(sample);
            fill_pattern(plain);
            const int8_t *loop = sample.end() - c.loop_bytes;
            std::vector<Voice> model{
                {sample.data() + 150, sample.end(), loop, 0x40u << 24, c.step, 64},
                {loop + c.loop_bytes / 2, sample.end(), loop, 0xC0u << 24, c.step, 37},
                {plain.data(), plain.end(), plain.end(), 0, 0x1A000, 50},
            };
            for (int v = 0; v < 3; ++v) set_voice(v, model[(size_t)v]);
            std::vector<int32_t> sums, expected;
            for (size_t k = 0; k < 40; ++k) {
                const int32_t size = chunks[k % (sizeof chunks / sizeof *chunks)];
                std::vector<int32_t> part((size_t)size, GARBAGE);
                mixer_mix_voices(size, part.data());
                sums.insert(sums.end(), part.begin(), part.end());
                const std::vector<int32_t> modelled = reference_mix(model, size);
                expected.insert(expected.end(), modelled.begin(), modelled.end());
            }
            ASSERT_EQ(sums, expected) << c.loop_bytes << "-byte loop, step " << c.step << (vector ? ", vector" : "");
            for (int v = 0; v < 3; ++v) expect_voice_equal(model[(size_t)v], v);
        }
    }
}

// A new sample in the same place (a song loaded where the last one was freed) is read afresh,
// not from the copy of the loop that was there.
TEST_F(MixerTest, AShortLoopsNewBytesAtTheSameAddressAreHeard) {
    GuardedBytes sample(64);
    fill_pattern(sample);
    const Voice start{sample.data(), sample.end(), sample.end() - 6, 0, 0x11000, 64};
    set_voice(0, start);
    std::vector<Voice> model{start};
    std::vector<int32_t> sums(512, GARBAGE);
    mixer_mix_voices(512, sums.data());
    EXPECT_EQ(sums, reference_mix(model, 512));

    for (int i = 0; i < 6; ++i) sample.end()[i - 6] = (int8_t)(-50 - i);
    mixer_mix_voices(512, sums.data());
    EXPECT_EQ(sums, reference_mix(model, 512));
    expect_voice_equal(model[0], 0);
}

// ---- Cutting the output into runs never changes it ------------------------------------------

struct Lcg {
    uint32_t state;
    uint32_t next() { return state = state * 1664525u + 1013904223u; }
    uint32_t below(uint32_t n) { return (uint32_t)(((uint64_t)next() * n) >> 32); }
};

struct Chunking {
    const char *name;
    std::vector<int32_t> sizes;  // repeated until the total is covered
};

class MixerChunkTest : public MixerTest, public ::testing::WithParamInterface<Chunking> {};

// Eight voices of random length, loop, position, fraction, step and volume; voice_count of them
// (1 .. 8) mixed. Result: the model of the mixed voices.
std::vector<Voice> random_voices(Lcg &rng, std::vector<std::unique_ptr<GuardedBytes>> &samples) {
    std::vector<Voice> model;
    output_state.voice_count = (uint16_t)(1 + rng.below(8));
    for (int v = 0; v < 8; ++v) {
        const size_t length = 1 + rng.below(v == 1 ? 70000 : 3000);
        samples.push_back(std::make_unique<GuardedBytes>(length));
        const GuardedBytes *sample = samples.back().get();
        for (size_t i = 0; i < length; ++i) sample->data()[i] = (int8_t)rng.next();
        const int8_t *loop = rng.below(3) == 0 ? sample->end()
                                               : sample->data() + rng.below((uint32_t)length);
        // Steps across the musical range, with odd low bytes, plus the odd extreme one.
        uint32_t step = 0x2000 + rng.below(0x60000);
        if (rng.below(10) == 0) step = rng.next() >> rng.below(24);
        const Voice voice{sample->data() + rng.below((uint32_t)length), sample->end(), loop,
                          rng.below(256) << 24, step, rng.below(65)};
        set_voice(v, voice);
        model.push_back(voice);
    }
    model.resize(output_state.voice_count ? output_state.voice_count : 1);
    return model;
}

// Both ways of mixing, each seed twice: 16 samples at a time where this processor can (odd
// seeds), and one or two voices a sample (even ones).
TEST_P(MixerChunkTest, ChunkedMixEqualsTheModel) {
    const Chunking &chunking = GetParam();
    constexpr int32_t TOTAL = 4096;
    for (uint32_t seed = 1; seed <= 80; ++seed) {
        mixer_allow_vector_kernels(seed % 2 == 1);
        Lcg rng{(seed + 1) / 2 * 2654435761u};
        std::vector<std::unique_ptr<GuardedBytes>> samples;
        std::vector<Voice> model = random_voices(rng, samples);

        std::vector<int32_t> sums(TOTAL, GARBAGE);
        int32_t done = 0;
        for (size_t k = 0; done < TOTAL; ++k) {
            const int32_t size =
                std::min(chunking.sizes[k % chunking.sizes.size()], TOTAL - done);
            mixer_mix_voices(size, sums.data() + done);
            done += size;
        }
        const std::vector<int32_t> expected = reference_mix(model, TOTAL);
        for (int32_t i = 0; i < TOTAL; ++i)
            ASSERT_EQ(sums[(size_t)i], expected[(size_t)i]) << "seed " << seed << " sample " << i;
        for (size_t v = 0; v < model.size(); ++v) expect_voice_equal(model[v], (int)v);
    }
}

// A voice at volume 0 is not mixed, only moved on: it must stand where mixing would have left
// it, through its ends and loops, whether it stores (voice 0), shares its runs with a voice that
// sounds or goes on alone, and sound from there when its volume comes back.
TEST_P(MixerChunkTest, SilencedVoicesMoveOnAsIfMixed) {
    const Chunking &chunking = GetParam();
    constexpr int32_t TOTAL = 4096;
    for (uint32_t seed = 1; seed <= 80; ++seed) {
        mixer_allow_vector_kernels(seed % 2 == 1);
        Lcg rng{(seed + 1) / 2 * 0x9E3779B9u + 7};
        std::vector<std::unique_ptr<GuardedBytes>> samples;
        std::vector<Voice> model = random_voices(rng, samples);

        std::vector<int32_t> sums(TOTAL, GARBAGE), expected;
        int32_t done = 0;
        for (size_t k = 0; done < TOTAL; ++k) {
            // Before each chunk, about half the voices silenced and the others given a volume.
            for (size_t v = 0; v < model.size(); ++v) {
                model[v].volume = rng.below(2) ? 0 : 1 + rng.below(64);
                voice_table.voice_volume[v] = model[v].volume;
            }
            const int32_t size =
                std::min(chunking.sizes[k % chunking.sizes.size()], TOTAL - done);
            mixer_mix_voices(size, sums.data() + done);
            const std::vector<int32_t> part = reference_mix(model, size);
            expected.insert(expected.end(), part.begin(), part.end());
            done += size;
        }
        for (int32_t i = 0; i < TOTAL; ++i)
            ASSERT_EQ(sums[(size_t)i], expected[(size_t)i]) << "seed " << seed << " sample " << i;
        for (size_t v = 0; v < model.size(); ++v) expect_voice_equal(model[v], (int)v);
    }
}

// mixer_advance_voice moves a voice exactly as mixing would, however the samples are cut, through
// ends, loops shorter and longer than a step, and silence.
TEST_P(MixerChunkTest, AdvancedVoicesStandWhereMixingLeavesThem) {
    const Chunking &chunking = GetParam();
    constexpr int32_t TOTAL = 4096;
    for (uint32_t seed = 1; seed <= 80; ++seed) {
        Lcg rng{seed * 0x85EBCA6Bu + 3};
        std::vector<std::unique_ptr<GuardedBytes>> samples;
        std::vector<Voice> model = random_voices(rng, samples);
        int32_t done = 0;
        for (size_t k = 0; done < TOTAL; ++k) {
            const int32_t size = std::min(chunking.sizes[k % chunking.sizes.size()], TOTAL - done);
            for (size_t v = 0; v < model.size(); ++v) {
                mixer_advance_voice((int)v, size);
                for (int32_t i = 0; i < size; ++i) reference_sample(model[v]);
                const Voice actual = get_voice((int)v);
                ASSERT_EQ(actual.position, model[v].position) << "seed " << seed << " voice " << v << " at " << done;
                ASSERT_EQ(actual.fraction, model[v].fraction) << "seed " << seed << " voice " << v << " at " << done;
            }
            done += size;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, MixerChunkTest,
                         ::testing::Values(Chunking{"Whole", {4096}},
                                           Chunking{"Blocks", {512}},
                                           Chunking{"TickRuns", {64, 384, 0, 64}},
                                           Chunking{"Ragged", {1, 7, 100, 3, 402, 31, 33}},
                                           Chunking{"Single", {1}}),
                         case_name<Chunking>);

}  // namespace
