// The DOS build's voice loop (mixer/voices.cpp, MIXER_ADC_LOOP) against the portable one, both as
// 32-bit code: built once each way (scripts/ci-dos), this prints one hash of the sums and of the
// voices' positions and fractions after 20000 random mixes (1 to 8 voices, every run length mod 8,
// steps up to 8 bytes a sample, loops and ends, volumes 0 to 65). The two hashes must be equal.
#include <stdint.h>
#include <stdio.h>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/dma_position.h"
#include "output/output_state.h"

int32_t dma_position(void) { return 0; }  // the renderer's, not called here

namespace {

alignas(256) int8_t volume_rows[65 * 256];
int8_t samples[8][70000];
int32_t sums[4096];
uint32_t seed = 12345;

uint32_t random_bits(void) {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
}

}  // namespace

int main() {
    volume_table_build(volume_rows);
    output_state.volume_table = volume_rows;
    for (auto &sample : samples)
        for (int8_t &byte : sample) byte = (int8_t)random_bits();
    uint32_t hash = 2166136261u;
    auto mix_in = [&hash](uint32_t value) { hash = (hash ^ value) * 16777619u; };
    for (int trial = 0; trial < 20000; ++trial) {
        output_state.voice_count = (uint16_t)(1 + random_bits() % 8);
        for (int v = 0; v < 8; ++v) {
            const uint32_t length = 1000 + random_bits() % 60000;
            voice_table.voice_position[v] = samples[v] + random_bits() % length;
            voice_table.voice_end[v] = samples[v] + length;
            voice_table.voice_loop[v] = samples[v] + (random_bits() % 2 ? random_bits() % length : length);
            voice_table.voice_fraction[v] = random_bits() << 24;
            voice_table.voice_step[v] = (random_bits() % (8u << 16)) | 1;
            voice_table.voice_volume[v] = random_bits() % 66;
        }
        const int32_t count = 1 + (int32_t)(random_bits() % 4000);
        mixer_mix_voices(count, sums);
        for (int32_t i = 0; i < count; ++i) mix_in((uint32_t)sums[i]);
        for (int v = 0; v < 8; ++v) {
            mix_in((uint32_t)(voice_table.voice_position[v] - samples[v]));
            mix_in(voice_table.voice_fraction[v]);
        }
    }
    printf("%08x\n", (unsigned)hash);
    return 0;
}
