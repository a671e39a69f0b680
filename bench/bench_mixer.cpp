// The voice loop, the full eight-voice mix, the block's byte conversion and whole songs rendered
// through the renderer, in nanoseconds and TSC cycles per voice-sample (or per output sample).
// The goal for the eight-voice mix at typical steps is at most 1.2 cycles per voice-sample.
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/mixer_bench_setup.h"
#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/output_state.h"
#include "player/replay_mode.h"
#include "player/song.h"
#include "player/song_length.h"
#include "tests/support/card_stream.h"
#include "tests/support/song_fixture.h"

namespace {

alignas(256) int8_t volume_table[VOLUME_TABLE_BYTES];
int32_t sums[HALF_BUFFER_SAMPLES];
std::vector<int8_t> sample_data(MIXER_BENCH_SAMPLE_BYTES);

void setup(int voices) { mixer_bench_setup(voices, volume_table, sample_data.data()); }

void report(benchmark::State &state, uint64_t cycles, int64_t voice_samples_per_iteration) {
    const double voice_samples = (double)state.iterations() * (double)voice_samples_per_iteration;
    state.counters["cycles/voice-sample"] = (double)cycles / voice_samples;
    state.counters["s/voice-sample"] = benchmark::Counter(
        (double)voice_samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * voice_samples_per_iteration);
}

// The unrolled loop alone: voice 0 (storing copy) or voice 1 (adding copy), one run of `count`.
void BM_RunVoice(benchmark::State &state) {
    setup(1);
    const int voice = (int)state.range(0);
    const int32_t count = (int32_t)state.range(1);
    // A looped voice walks off its end eventually; mixer_run_voice has no end test, so each
    // iteration starts from the same point.
    const int8_t *start = voice_table.voice_position[voice];
    uint64_t cycles = 0;
    for (auto _ : state) {
        voice_table.voice_position[voice] = start;
        const uint64_t t0 = __rdtsc();
        benchmark::DoNotOptimize(mixer_run_voice(voice, count, sums));
        cycles += __rdtsc() - t0;
        benchmark::ClobberMemory();
    }
    report(state, cycles, count);
}
BENCHMARK(BM_RunVoice)->Args({0, 512})->Args({1, 512})->Args({1, 64})->Args({1, 37});

// The whole mix of one half-buffer: end tests, run lengths, loops, voice 0 storing. The second
// argument 0 keeps the mixer to its one-sample-at-a-time loops where it has 16-sample kernels.
void BM_MixVoices(benchmark::State &state) {
    const int voices = (int)state.range(0);
    setup(voices);
    if (!mixer_allow_vector_kernels(state.range(1) != 0) && state.range(1)) {
        state.SkipWithError("this processor has no 16-sample kernels (AVX-512 VBMI)");
        return;
    }
    uint64_t cycles = 0;
    for (auto _ : state) {
        const uint64_t t0 = __rdtsc();
        mixer_mix_voices(HALF_BUFFER_SAMPLES, sums);
        cycles += __rdtsc() - t0;
        benchmark::ClobberMemory();
    }
    mixer_allow_vector_kernels(true);
    report(state, cycles, (int64_t)voices * HALF_BUFFER_SAMPLES);
}
BENCHMARK(BM_MixVoices)->ArgNames({"voices", "vector"})->ArgsProduct({{1, 2, 4, 8}, {1, 0}});

// Eight voices in the runs a tick schedule cuts a block into (64-sample multiples).
void BM_MixVoicesInTickRuns(benchmark::State &state) {
    setup(8);
    uint64_t cycles = 0;
    for (auto _ : state) {
        const uint64_t t0 = __rdtsc();
        mixer_mix_voices(128, sums);
        mixer_mix_voices(64, sums + 128);
        mixer_mix_voices(320, sums + 192);
        cycles += __rdtsc() - t0;
        benchmark::ClobberMemory();
    }
    report(state, cycles, 8 * HALF_BUFFER_SAMPLES);
}
BENCHMARK(BM_MixVoicesInTickRuns);

// The block's byte conversion (sums to the DMA buffer's unsigned bytes), on sums spread over the
// whole range eight voices reach, so clipping happens as in a loud song.
void BM_ConvertSums(benchmark::State &state) {
    static uint8_t table[OUTPUT_TABLE_BYTES];
    output_table_build(table);
    output_state.output_table = table;
    uint32_t x = 99;
    for (int32_t &sum : sums) sum = (int32_t)((x = x * 1103515245u + 12345u) >> 21) - 1024;
    uint8_t bytes[HALF_BUFFER_SAMPLES];
    uint64_t cycles = 0;
    for (auto _ : state) {
        const uint64_t t0 = __rdtsc();
        mixer_convert_sums(sums, HALF_BUFFER_SAMPLES, bytes);
        cycles += __rdtsc() - t0;
        benchmark::DoNotOptimize(bytes);
        benchmark::ClobberMemory();
    }
    const double samples = (double)state.iterations() * HALF_BUFFER_SAMPLES;
    state.counters["cycles/sample"] = (double)cycles / samples;
    state.SetItemsProcessed(state.iterations() * HALF_BUFFER_SAMPLES);
}
BENCHMARK(BM_ConvertSums);

// A whole song's pass, block after block through the renderer as a render to a file does it
// (ticks, eight voices mixed, conversion; through the driver's poll, without the file): the
// 8-channel song the card tests play (made in code) and a real 4-channel one, when installed,
// at the eight voices the player mixes. Cycles per voice-sample count all eight voices.
constexpr uint16_t SONG_RATE = 22222;
const char REAL_SONG[] = "/usr/share/games/madbomber/music/gluppobe.mod";

void BM_WholeSongRender(benchmark::State &state) {
    static SongPtr card_song = load_mod_song(card_test_song());
    static SongPtr real_song(song_load(REAL_SONG));
    Song *song = state.range(0) == 0 ? card_song.get() : real_song.get();
    if (!song) {
        state.SkipWithError("the song did not load (a real song: is madbomber-data installed?)");
        return;
    }
    SongLength length;
    song_length_walk(song, REPLAY_MODE_DEFAULT, SONG_RATE, &length);
    const uint32_t halves =
        (uint32_t)((length.samples + HALF_BUFFER_SAMPLES - 1) / HALF_BUFFER_SAMPLES);
    uint64_t cycles = 0;
    for (auto _ : state) {
        const uint64_t t0 = __rdtsc();
        std::vector<uint8_t> stream = render_directly(song, halves);
        cycles += __rdtsc() - t0;
        benchmark::DoNotOptimize(stream.data());
        if (stream.size() != DMA_BUFFER_BYTES + (size_t)halves * HALF_BUFFER_SAMPLES)
            state.SkipWithError("rendering stopped early");
    }
    const double samples = (double)state.iterations() * halves * HALF_BUFFER_SAMPLES;
    state.counters["cycles/voice-sample"] = (double)cycles / (samples * MIXER_BENCH_VOICES);
    state.counters["song seconds"] = (double)halves * HALF_BUFFER_SAMPLES / SONG_RATE;
    state.counters["x real time"] = benchmark::Counter(
        (double)halves * HALF_BUFFER_SAMPLES / SONG_RATE * (double)state.iterations(),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WholeSongRender)->ArgName("real")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
