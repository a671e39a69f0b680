// The mixer voices and the mixing of them into 32-bit sums.
#pragma once
#include <stdint.h>

// Up to 16 voices: a song's 4, 6 or 8 channels and the voices above them for a game's sounds.
// Programs choose the count at player_start (the demo and modplay: 8).
constexpr int VOICE_COUNT_MAX = 16;

// Six parallel arrays, one entry per voice. A voice plays while voice_position is below voice_end
// or wraps to below it; otherwise it is silent until a writer gives it new addresses.
struct VoiceTable {
    const int8_t *voice_position[VOICE_COUNT_MAX];  // next byte read
    const int8_t *voice_end[VOICE_COUNT_MAX];       // first byte not played
    const int8_t *voice_loop[VOICE_COUNT_MAX];      // where playing goes on after voice_end
    uint32_t voice_fraction[VOICE_COUNT_MAX];       // only bits 24..31 are live (1/256 units)
    uint32_t voice_step[VOICE_COUNT_MAX];           // 16.16; bits 0..7 only shorten run lengths
    uint32_t voice_volume[VOICE_COUNT_MAX];         // 0 .. 64 in the low byte
};

extern VoiceTable voice_table;

// Mixes voices 0 .. voice_count - 1 (voice 0 always) into count sums: voice 0 stores, the others add.
void mixer_mix_voices(int32_t count, int32_t *destination);

// Mixes exactly count samples of one voice with no end test; voice 0 stores, the others add.
// Result: destination advanced by count.
int32_t *mixer_run_voice(int voice, int32_t count, int32_t *destination);

// Moves voice `voice` on by `count` output samples, to exactly where mixer_mix_voices would leave
// it (through its end and loop, or falling silent), reading no sample and writing no sum; its
// volume takes no part. For whoever needs the voices' places without their sound.
void mixer_advance_voice(int voice, int32_t count);

// Whether the mixer may take the byte-permute kernels (32 or 16 samples at a time) where the
// processor has them (the default; the sums are the same either way). Result: whether it takes
// them from now on.
bool mixer_allow_vector_kernels(bool allowed);
// Whether they are allowed (the last word of mixer_allow_vector_kernels; at first true): the
// loudness search's kernels follow it too.
bool mixer_vector_kernels_allowed(void);
// Whether the processor has what the byte-permute kernels use (AVX-512 F, BW, VL and VBMI, and
// BMI2), asked once; false where they are not built. The formats' renderer's kernels need the same
// and AVX-512 VNNI, which mixer/format_render.cpp asks for itself.
bool mixer_processor_has_vector_kernels(void);
#if defined(__x86_64__) && defined(__GNUC__)
// What those kernels are compiled for: the instruction sets mixer_processor_has_vector_kernels
// asks the processor for.
#define MIXER_VECTOR_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi2")))
#endif
