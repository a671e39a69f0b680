// The voice loop and the full eight-voice mix, in nanoseconds and TSC cycles per voice-sample.
// The goal for eight active voices at typical steps is at most 2.0 cycles per voice-sample.
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "bench/mixer_bench_setup.h"
#include "output/output_state.h"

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

// The whole mix of one half-buffer: end tests, run lengths, loops, voice 0 storing.
void BM_MixVoices(benchmark::State &state) {
    const int voices = (int)state.range(0);
    setup(voices);
    uint64_t cycles = 0;
    for (auto _ : state) {
        const uint64_t t0 = __rdtsc();
        mixer_mix_voices(HALF_BUFFER_SAMPLES, sums);
        cycles += __rdtsc() - t0;
        benchmark::ClobberMemory();
    }
    report(state, cycles, (int64_t)voices * HALF_BUFFER_SAMPLES);
}
BENCHMARK(BM_MixVoices)->Arg(1)->Arg(4)->Arg(8);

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

}  // namespace

BENCHMARK_MAIN();
