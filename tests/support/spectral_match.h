// The spectral match the tests hold our renders to against other module players: log energies
// in third-octave bands of windowed frames (about 92 ms, hop half a frame) over the signal,
// floored 40 dB under its loudest (near-silence in both is no signal: a sample's DC offset
// stepping with the volume would otherwise weigh in), each band taken relative to its own mean
// over time, correlated between the two signals over all frames and bands. Levels and resampling
// do not enter; what a sequencer decides (which note, when, how loud against the rest, which
// pitch) does, and in stereo, which side a channel is heard on.
#pragma once
#include <stdint.h>

#include <vector>

// The correlation, -1 .. 1, of two signals at `rate` Hz (frames of 2048 samples at 22222 Hz, and
// of as many milliseconds at other rates); 0 when they are shorter than four frames.
double spectral_match(const std::vector<float> &a, const std::vector<float> &b, uint32_t rate = 22222);
