// The voice loop, the full eight-voice mix, the block's byte conversion and whole songs rendered
// through the renderer, in nanoseconds and TSC cycles per voice-sample (or per output sample).
// The goal for the eight-voice mix at typical steps is at most 1.2 cycles per voice-sample.
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/mixer_bench_setup.h"
#include "mixer/format_render.h"
#include "mixer/panning.h"
#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/dsp_rate.h"
#include "output/output_state.h"
#include "player/replay_mode.h"
#include "player/sequencer.h"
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

// The song of a whole-song case: range 0 the card tests' 8-channel song, 1 the real one; null,
// with the case skipped, when it did not load.
Song *bench_song(benchmark::State &state) {
    static SongPtr card_song = load_mod_song(card_test_song());
    static SongPtr real_song(song_load(REAL_SONG));
    Song *song = state.range(0) == 0 ? card_song.get() : real_song.get();
    if (!song) state.SkipWithError("the song did not load (a real song: is madbomber-data installed?)");
    return song;
}

void BM_WholeSongRender(benchmark::State &state) {
    Song *song = bench_song(state);
    if (!song) return;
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

// ---- the chosen formats' renderer (mixer/format_render.h) ------------------------------------

FormatMix format_of(benchmark::State &state) {
    return FormatMix{(uint8_t)state.range(0), (uint8_t)state.range(1), (uint8_t)state.range(2), 50};
}

// One half of a format (1024 frames) of the eight bench voices at 44100 Hz (their 22222 Hz steps
// halved: the same notes), no tick due: the mix and the conversion. Arguments: channels, bits,
// linear, and 0 to keep to the one-frame-at-a-time kernels.
void BM_FormatHalf(benchmark::State &state) {
    setup(MIXER_BENCH_VOICES);
    for (int v = 0; v < MIXER_BENCH_VOICES; ++v) voice_table.voice_step[v] /= 2;
    voice_pan_start(nullptr);
    for (int v = 0; v < MIXER_BENCH_VOICES; ++v) voice_pan[v] = (v & 3) == 0 || (v & 3) == 3 ? PAN_LEFT : PAN_RIGHT;
    if (!format_allow_vector_kernels(state.range(3) != 0) && state.range(3)) {
        state.SkipWithError("this processor has no 16-frame kernels (AVX-512 VBMI)");
        return;
    }
    const FormatMix mix = format_of(state);
    format_render_start(&mix);
    output_state.samples_per_tick = 0x7FFFFFFF;
    std::vector<uint8_t> half(1024 * 4);
    uint64_t cycles = 0;
    for (auto _ : state) {
        output_state.samples_to_tick = 0x7FFFFFFF;
        const uint64_t t0 = __rdtsc();
        format_render(half.data(), 1024);
        cycles += __rdtsc() - t0;
        benchmark::ClobberMemory();
    }
    format_allow_vector_kernels(true);
    report(state, cycles, (int64_t)MIXER_BENCH_VOICES * 1024);
}
BENCHMARK(BM_FormatHalf)
    ->ArgNames({"channels", "bits", "linear", "vector"})
    ->Args({2, 16, 1, 1})
    ->Args({2, 16, 1, 0})
    ->Args({2, 16, 0, 1})
    ->Args({2, 16, 0, 0})
    ->Args({1, 16, 1, 1})
    ->Args({1, 16, 1, 0})
    ->Args({2, 8, 1, 1})
    ->Args({1, 8, 0, 1});

// A real song's first 300 s (4 channels, gluppobe.mod; or the card test song's 8) rendered by the
// formats' renderer at 44100 Hz, ticks included: the renderer's whole work in a render to a file
// at 16-bit stereo with linear interpolation, without the driver.
void BM_FormatSongRender(benchmark::State &state) {
    Song *song = bench_song(state);
    if (!song) return;
    constexpr uint16_t RATE = 44100;
    constexpr uint32_t HALVES = 300 * RATE / 1024;
    const FormatMix mix = {2, 16, FORMAT_LINEAR, 50};
    std::vector<uint8_t> half(1024 * 4);
    uint64_t cycles = 0;
    for (auto _ : state) {
        output_state = OutputState{};
        output_state.voice_count = MIXER_BENCH_VOICES;
        output_state.mix_rate = RATE;
        output_state.tick_handler = empty_tick_handler;
        memset(&voice_table, 0, sizeof voice_table);
        render_clock_reset_halves(1024);
        output_rate_set_format(RATE);
        format_render_start(&mix);
        player_start_sequencer(song, RATE);
        const uint64_t t0 = __rdtsc();
        for (uint32_t h = 0; h < HALVES; ++h) {
            format_render(half.data(), 1024);
            render_clock_advance(h & 1);
        }
        cycles += __rdtsc() - t0;
        benchmark::DoNotOptimize(half.data());
        clear_tick_handler();
        output_rate_set_format(0);
    }
    const double frames = (double)state.iterations() * HALVES * 1024;
    state.counters["cycles/voice-frame"] = (double)cycles / (frames * MIXER_BENCH_VOICES);
    state.counters["x real time"] =
        benchmark::Counter((double)HALVES * 1024 / RATE * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FormatSongRender)->ArgName("real")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
