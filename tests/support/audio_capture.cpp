/*
 * Scans past 0x80 bytes and copies the tail, which is empty when nothing else is found.
 */
#include "tests/support/audio_capture.h"

#include <algorithm>

std::vector<uint8_t> after_leading_silence(const std::vector<uint8_t> &bytes, size_t skip) {
    size_t first = skip;
    while (first < bytes.size() && bytes[first] == 0x80) ++first;
    // The clamp covers a skip larger than the data, where first would point beyond end().
    return std::vector<uint8_t>(bytes.begin() + (long)std::min(first, bytes.size()), bytes.end());
}
