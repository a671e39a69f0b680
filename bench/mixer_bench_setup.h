// The voice set-up the mixer benchmarks share (bench_mixer and its 32-bit build in mixer32/).
#pragma once
#include <stdint.h>
#include <string.h>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/output_state.h"

constexpr uint32_t MIXER_BENCH_SAMPLE_BYTES = 65536;

// Steps of notes across the usual MOD range at 22222 Hz (periods about 113 .. 856): 0.19 to
// 1.45 bytes per output sample, with the odd low bytes that StepTable entries have.
constexpr int MIXER_BENCH_VOICES = 8;  // a song's eight channels
constexpr uint32_t MixerBenchSteps[MIXER_BENCH_VOICES] = {24606, 36914, 12303, 49212, 18456, 29301, 61500, 95027};

// Eight voices, each looping over its own 8 KiB of noise so none ever falls silent, at the
// steps above; `voices` of them mixed.
inline void mixer_bench_setup(int voices, int8_t *volume_table, int8_t *samples) {
    volume_table_build(volume_table);
    output_state.volume_table = volume_table;
    output_state.voice_count = (uint16_t)voices;
    uint32_t x = 12345;
    for (uint32_t i = 0; i < MIXER_BENCH_SAMPLE_BYTES; ++i)
        samples[i] = (int8_t)((x = x * 1103515245u + 12345u) >> 24);
    memset(&voice_table, 0, sizeof voice_table);
    for (int v = 0; v < MIXER_BENCH_VOICES; ++v) {
        const int8_t *start = samples + v * 8192;
        voice_table.voice_position[v] = start;
        voice_table.voice_end[v] = start + 8192;
        voice_table.voice_loop[v] = start;
        voice_table.voice_step[v] = MixerBenchSteps[v];
        voice_table.voice_volume[v] = 40 + (uint32_t)v * 3;
    }
}
