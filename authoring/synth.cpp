/*
 * Generates noise and harmonic waveforms as doubles, then converts signals to 8-bit samples. Both
 * conversions share one scaling step, since the unsigned form is made from the signed one.
 */
#include "authoring/synth.h"

#include <math.h>

double synth_noise(SynthNoise *noise) {
    // Numerical Recipes' constants; the top 24 bits are the well-mixed ones.
    noise->state = noise->state * 1664525u + 1013904223u;
    return (double)(noise->state >> 8) / (double)(1u << 23) - 1.0;
}

std::vector<double> synth_harmonic_cycle(int length, const std::vector<double> &amplitudes) {
    std::vector<double> cycle(length > 0 ? (size_t)length : 0, 0.0);
    for (size_t i = 0; i < cycle.size(); ++i) {
        // The last sample stops one step short of a full turn, so the cycle repeats without a
        // doubled point.
        const double phase = 2.0 * SYNTH_PI * (double)i / (double)length;
        for (size_t k = 0; k < amplitudes.size(); ++k)
            cycle[i] += amplitudes[k] * sin(phase * (double)(k + 1));
    }
    return cycle;
}

namespace {

double scale_for(const std::vector<double> &signal, double peak) {
    double largest = 0.0;
    for (double s : signal) largest = fmax(largest, fabs(s));
    // Avoids dividing by zero on silence; a largest value of 0.5 with peak 100 gives a scale of
    // 200.
    return largest > 0.0 ? fmin(peak, 127.0) / largest : 0.0;
}

}  // namespace

std::vector<int8_t> synth_to_signed(const std::vector<double> &signal, double peak) {
    const double scale = scale_for(signal, peak);
    std::vector<int8_t> out;
    out.reserve(signal.size());
    for (double s : signal) out.push_back((int8_t)lrint(fmax(-128.0, fmin(127.0, s * scale))));
    return out;
}

std::vector<uint8_t> synth_to_unsigned(const std::vector<double> &signal, double peak) {
    std::vector<uint8_t> out;
    out.reserve(signal.size());
    // Maps -127 to 1, 0 to 128 and 127 to 255.
    for (int8_t s : synth_to_signed(signal, peak)) out.push_back((uint8_t)(s + 128));
    return out;
}
