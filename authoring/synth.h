// Building blocks for synthesized samples: the demo's instruments and its sound effect.
// Everything is deterministic, so a file made from them is the same on every run.
#pragma once
#include <stdint.h>

#include <vector>

constexpr double SYNTH_PI = 3.14159265358979323846;

// White noise in -1 .. 1 from a 32-bit linear congruential generator: the same seed, the same noise.
struct SynthNoise {
    uint32_t state;
};
double synth_noise(SynthNoise *noise);

// One period of `length` samples, the sum of sine harmonics: amplitudes[k] is harmonic k + 1.
std::vector<double> synth_harmonic_cycle(int length, const std::vector<double> &amplitudes);

// Scaled so that the largest magnitude becomes `peak` (at most 127), rounded to signed bytes.
// A silent signal stays silent.
std::vector<int8_t> synth_to_signed(const std::vector<double> &signal, double peak);

// The same as unsigned bytes with 128 as silence, the form of 8-bit WAV data.
std::vector<uint8_t> synth_to_unsigned(const std::vector<double> &signal, double peak);
