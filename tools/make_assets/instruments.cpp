// The song's instruments and the sound effect, synthesized.
#include <math.h>

#include "authoring/synth.h"
#include "tools/make_assets/assets.h"

namespace {

constexpr double KICK_RATE = 8363.0;     // PERIOD_CLOCK / 428: note 37 plays it as recorded
constexpr double DRUM_RATE = 16726.0;    // PERIOD_CLOCK / 214: note 49 plays it as recorded
constexpr double EFFECT_RATE = 22050.0;

std::vector<double> repeat(const std::vector<double> &cycle, int times) {
    std::vector<double> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), cycle.begin(), cycle.end());
    return out;
}

// The MOD format counts sample lengths in 16-bit words.
std::vector<int8_t> even(std::vector<int8_t> data) {
    if (data.size() % 2) data.push_back(0);
    return data;
}

ModSample one_shot(const char *name, std::vector<int8_t> data, uint8_t volume) {
    ModSample sample;
    sample.name = name;
    sample.data = even(std::move(data));
    sample.volume = volume;
    return sample;
}

// Loops over the whole sample.
ModSample looped(const char *name, std::vector<int8_t> data, uint8_t volume) {
    ModSample sample = one_shot(name, std::move(data), volume);
    sample.loop_length = (uint32_t)sample.data.size();
    return sample;
}

// Odd harmonics falling as 1/n with a touch of the even ones: a square with its edges rounded.
std::vector<double> lead_cycle() {
    std::vector<double> h(11, 0.0);
    for (int n = 1; n <= 11; ++n) h[n - 1] = (n % 2 ? 1.0 : 0.12) / (double)n * exp(-0.05 * n);
    return synth_harmonic_cycle(32, h);
}

std::vector<double> bass_cycle() {
    std::vector<double> h(14, 0.0);
    for (int n = 1; n <= 14; ++n) h[n - 1] = 1.0 / pow((double)n, 1.25);
    h[0] = 1.3;  // a firmer fundamental carries on small speakers
    return synth_harmonic_cycle(64, h);
}

std::vector<double> pulse_cycle() {
    std::vector<double> h(15, 0.0);
    for (int n = 1; n <= 15; ++n) h[n - 1] = sin(SYNTH_PI * n * 0.25) / (double)n;
    return synth_harmonic_cycle(32, h);
}

// 63, 64 and 65 saw cycles in 2048 bytes: each voice loops seamlessly, and the two outer ones
// beat against the middle one about four times a second at note 37.
std::vector<double> pad_loop() {
    const int length = 2048;
    const int cycles[] = {63, 64, 65};
    std::vector<double> out(length, 0.0);
    for (int i = 0; i < length; ++i)
        for (int c : cycles)
            for (int n = 1; n <= 7; ++n)
                out[i] += sin(2.0 * SYNTH_PI * n * c * i / length) / (n * n * 0.6 + n * 0.4);
    return out;
}

// A sine falling from about 180 Hz to 48 Hz, a short click at the start, softly saturated.
std::vector<double> kick() {
    const int length = (int)(0.32 * KICK_RATE);
    std::vector<double> out(length);
    double phase = 0.0;
    for (int i = 0; i < length; ++i) {
        const double t = i / KICK_RATE;
        const double frequency = 48.0 + 130.0 * exp(-t / 0.035);
        phase += 2.0 * SYNTH_PI * frequency / KICK_RATE;
        const double body = sin(phase) * exp(-t / 0.16);
        const double click = t < 0.004 ? 0.5 * (1.0 - t / 0.004) : 0.0;
        out[i] = tanh(1.8 * (body + click));
    }
    return out;
}

// Bright noise over a tuned drum body.
std::vector<double> snare() {
    const int length = (int)(0.22 * DRUM_RATE);
    std::vector<double> out(length);
    SynthNoise noise = {0x5EED5A7Eu};
    double previous = 0.0;
    for (int i = 0; i < length; ++i) {
        const double t = i / DRUM_RATE;
        const double white = synth_noise(&noise);
        const double bright = white - 0.6 * previous;
        previous = white;
        out[i] = 0.75 * bright * exp(-t / 0.055) + 0.7 * sin(2 * SYNTH_PI * 190 * t) * exp(-t / 0.04) +
                 0.3 * sin(2 * SYNTH_PI * 330 * t) * exp(-t / 0.02);
    }
    return out;
}

// Differenced noise keeps only the top of the spectrum, the sound of a cymbal.
std::vector<double> hat(double seconds, double decay, uint32_t seed) {
    const int length = (int)(seconds * DRUM_RATE);
    std::vector<double> out(length);
    SynthNoise noise = {seed};
    double previous = 0.0;
    for (int i = 0; i < length; ++i) {
        const double t = i / DRUM_RATE;
        const double white = synth_noise(&noise);
        out[i] = (white - previous) * exp(-t / decay) * fmin(1.0, t / 0.0008);
        previous = white;
    }
    return out;
}

}  // namespace

void assets_add_instruments(ModSong *song) {
    song->samples[LEAD - 1] = looped("soft square lead", synth_to_signed(repeat(lead_cycle(), 4), 110), 40);
    song->samples[BASS - 1] = looped("saw bass", synth_to_signed(repeat(bass_cycle(), 2), 110), 44);
    song->samples[CHIP - 1] = looped("pulse chords", synth_to_signed(repeat(pulse_cycle(), 4), 100), 24);
    song->samples[PAD - 1] = looped("detuned pad", synth_to_signed(pad_loop(), 100), 32);
    song->samples[KICK - 1] = one_shot("kick", synth_to_signed(kick(), 120), 48);
    song->samples[SNARE - 1] = one_shot("snare", synth_to_signed(snare(), 115), 42);
    song->samples[HIHAT - 1] = one_shot("closed hi-hat", synth_to_signed(hat(0.07, 0.015, 0x0A7Cu), 100), 30);
    song->samples[OPEN_HAT - 1] = one_shot("open hi-hat", synth_to_signed(hat(0.35, 0.10, 0x0B4Eu), 100), 22);
}

// A laser zap: a buzzy tone diving from about 2 kHz to 150 Hz in 0.3 s, with a little grit.
std::vector<uint8_t> assets_effect_wav(void) {
    const double seconds = 0.3;
    const int length = (int)(seconds * EFFECT_RATE);
    std::vector<double> out(length);
    SynthNoise noise = {0x2A9u};
    double phase = 0.0;
    for (int i = 0; i < length; ++i) {
        const double t = i / EFFECT_RATE;
        const double frequency = 150.0 + 1850.0 * exp(-t / 0.06);
        phase += 2.0 * SYNTH_PI * frequency / EFFECT_RATE;
        const double envelope = fmin(1.0, t / 0.003) * pow(1.0 - t / seconds, 1.5);
        out[i] = envelope * (tanh(3.0 * sin(phase)) + 0.12 * synth_noise(&noise));
    }
    return wav_file_bytes((uint32_t)EFFECT_RATE, synth_to_unsigned(out, 100));
}
