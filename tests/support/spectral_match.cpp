/*
 * Scores how alike two signals sound over time. Both are cut into the same number of
 * half-overlapping frames, each frame is windowed and transformed, and its power is gathered into
 * bands as logarithms. After flooring and removal of each band's mean, the two tables are
 * multiplied cell by cell into a normalised correlation, so a constant gain mostly cancels out.
 */
#include "tests/support/spectral_match.h"

#include <math.h>

#include <algorithm>
#include <complex>

namespace {

constexpr double FLOOR_DB = 40;

// In-place radix-2 transform; the size must be a power of two, which the doubling and halving of
// frame_length keeps.
void fft(std::vector<std::complex<double>> &a) {
    const size_t n = a.size();
    // Bit-reversal order: j is i with its bits mirrored, and i < j swaps each pair once. With n =
    // 8, 1 trades with 4 and 3 with 6.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * M_PI / (double)len;
        const std::complex<double> w(cos(angle), sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wn(1);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wn;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                wn *= w;
            }
        }
    }
}

// Frames x bands of log band energy, each band relative to its mean over the frames.
std::vector<std::vector<double>> band_energies(const std::vector<float> &signal, size_t frames, uint32_t rate,
                                               int frame_length, int hop) {
    // Low bands can be narrower than a bin, so an edge is kept only when it moves on. At 22222 Hz
    // with 2048 samples, 50 Hz gives bin 4, 63 Hz bin 5 and 79 Hz bin 7.
    std::vector<int> edges;  // FFT bins, third-octave bands from 50 Hz to the Nyquist frequency
    for (double f = 50; f < rate / 2.0; f *= pow(2.0, 1.0 / 3.0)) {
        const int bin = (int)(f * frame_length / rate);
        if (edges.empty() || bin > edges.back()) edges.push_back(bin);
    }
    edges.push_back(frame_length / 2);
    std::vector<std::vector<double>> out(frames, std::vector<double>(edges.size() - 1));
    std::vector<std::complex<double>> a((size_t)frame_length);
    for (size_t frame = 0; frame < frames; ++frame) {
        for (int i = 0; i < frame_length; ++i) {
            const size_t at = frame * hop + (size_t)i;
            const double window = 0.5 - 0.5 * cos(2 * M_PI * i / frame_length);
            a[(size_t)i] = at < signal.size() ? signal[at] * window : 0.0;
        }
        fft(a);
        for (size_t b = 0; b + 1 < edges.size(); ++b) {
            double energy = 0;
            for (int k = edges[b]; k < edges[b + 1]; ++k) energy += std::norm(a[(size_t)k]);
            // The small term keeps the logarithm finite for a silent band.
            out[frame][b] = log(energy + 1e-9);
        }
    }
    // Energies more than FLOOR_DB under the loudest of the song count as silence.
    double loudest = -1e300;
    for (auto &row : out)
        for (double v : row) loudest = std::max(loudest, v);
    // The energies are natural logarithms, so 40 dB is 4 * log(10), about 9.2.
    const double floor = loudest - FLOOR_DB / 10.0 * log(10.0);
    for (auto &row : out)
        for (double &v : row) v = std::max(v, floor);
    // Done after flooring, so a band that stays under the floor becomes all zeros and adds nothing
    // to the correlation.
    for (size_t b = 0; b + 1 < edges.size(); ++b) {
        double mean = 0;
        for (auto &row : out) mean += row[b];
        mean /= (double)frames;
        for (auto &row : out) row[b] -= mean;
    }
    return out;
}

}  // namespace

double spectral_match(const std::vector<float> &a, const std::vector<float> &b, uint32_t rate) {
    // 2048 samples at 22222 Hz, a power of two near the same time at other rates.
    int frame_length = 2048;
    while ((double)frame_length * 2 / rate <= 2048.0 * 1.5 / 22222) frame_length *= 2;
    while ((double)frame_length / rate > 2048.0 * 1.5 / 22222) frame_length /= 2;
    const int hop = frame_length / 2;
    const size_t length = std::min(a.size(), b.size());
    const size_t frames = length > (size_t)frame_length ? (length - (size_t)frame_length) / (size_t)hop + 1 : 0;
    if (frames < 4) return 0;
    const auto ea = band_energies(a, frames, rate, frame_length, hop), eb = band_energies(b, frames, rate, frame_length, hop);
    double sab = 0, saa = 0, sbb = 0;
    for (size_t f = 0; f < frames; ++f)
        for (size_t k = 0; k < ea[f].size(); ++k) {
            sab += ea[f][k] * eb[f][k];
            saa += ea[f][k] * ea[f][k];
            sbb += eb[f][k] * eb[f][k];
        }
    // A signal whose bands never change has a zero sum, which would otherwise divide by zero.
    return saa > 0 && sbb > 0 ? sab / sqrt(saa * sbb) : 0;
}

