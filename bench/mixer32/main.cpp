// The mixer benchmark's cases in a 32-bit (i386) build, where a 64-bit offset or distance would
// cost add/adc pairs and library divisions as it does on the DOS target. Google Benchmark has no
// 32-bit build on this system, so this program times the same calls itself: TSC cycles per
// voice-sample, the best of many repetitions. Built and run by scripts/bench-mixer-32.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <x86intrin.h>

#include "mixer/format_render.h"
#include "mixer/panning.h"
#include "mixer/render.h"
#include "mixer/voices.h"
#include "bench/mixer_bench_setup.h"
#include "output/output_state.h"

namespace {

constexpr int REPETITIONS = 20000;

alignas(256) int8_t volume_table[VOLUME_TABLE_BYTES];
int32_t sums[HALF_BUFFER_SAMPLES];
int8_t sample_data[MIXER_BENCH_SAMPLE_BYTES];

void setup(int voices) { mixer_bench_setup(voices, volume_table, sample_data); }

template <typename Body>
void measure(const char *name, int voice_samples, Body body) {
    uint64_t best = ~(uint64_t)0;
    for (int i = 0; i < REPETITIONS; ++i) {
        const uint64_t t0 = __rdtsc();
        body();
        const uint64_t t = __rdtsc() - t0;
        if (t < best) best = t;
    }
    printf("%-28s %6.2f cycles/voice-sample\n", name, (double)best / voice_samples);
}

}  // namespace

int main() {
    for (int voice = 0; voice <= 1; ++voice) {
        setup(1);
        const int8_t *start = voice_table.voice_position[voice];
        measure(voice ? "RunVoice/adding/512" : "RunVoice/storing/512", 512, [&] {
            voice_table.voice_position[voice] = start;
            mixer_run_voice(voice, 512, sums);
            __asm__ volatile("" ::: "memory");
        });
    }
    static const int voice_counts[] = {1, 4, 8};
    for (const int voices : voice_counts) {
        setup(voices);
        char name[32];
        snprintf(name, sizeof name, "MixVoices/%d", voices);
        measure(name, voices * HALF_BUFFER_SAMPLES, [&] {
            mixer_mix_voices(HALF_BUFFER_SAMPLES, sums);
            __asm__ volatile("" ::: "memory");
        });
    }
    setup(8);
    measure("MixVoicesInTickRuns", 8 * HALF_BUFFER_SAMPLES, [&] {
        mixer_mix_voices(128, sums);
        mixer_mix_voices(64, sums + 128);
        mixer_mix_voices(320, sums + 192);
        __asm__ volatile("" ::: "memory");
    });
    // The chosen formats' renderer: a half of 1024 frames of the eight voices at 44100 Hz (the
    // 22222 Hz steps halved), no tick due.
    static const FormatMix formats[] = {{2, 16, FORMAT_LINEAR, 50}, {2, 16, FORMAT_NEAREST, 50},
                                        {1, 16, FORMAT_LINEAR, 50}, {1, 8, FORMAT_NEAREST, 50}};
    static uint8_t half[1024 * 4];
    for (const FormatMix &mix : formats) {
        setup(8);
        for (int v = 0; v < 8; ++v) voice_table.voice_step[v] /= 2;
        voice_pan_start(nullptr);
        format_render_start(&mix);
        output_state.samples_per_tick = 0x7FFFFFFF;
        char name[32];
        snprintf(name, sizeof name, "FormatHalf/%dx%d%s", mix.channels, mix.bits,
                 mix.interpolation == FORMAT_LINEAR ? "/linear" : "");
        measure(name, 8 * 1024, [&] {
            output_state.samples_to_tick = 0x7FFFFFFF;
            format_render(half, 1024);
            __asm__ volatile("" ::: "memory");
        });
    }
    return 0;
}
