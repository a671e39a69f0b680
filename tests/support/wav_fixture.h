// WAV files of every layout for the loader tests, chunk by chunk: the forms other programs write
// (a longer format chunk, LIST or fact chunks, odd sizes and their pad bytes, sizes that lie).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct WavChunk {
    std::string id;             // four characters
    std::vector<uint8_t> body;  // followed by a pad byte when its size is odd
    int64_t size = -1;          // the size the header claims; -1: the body's
};

// "RIFF", the size of what follows, "WAVE", then the chunks in order.
std::vector<uint8_t> riff_wave(const std::vector<WavChunk> &chunks);

// A PCM format chunk (16 bytes; 18 with a zero cbSize when `extended`), or the 40-byte extensible
// form for any tag with `extensible`. block_align 0 gives channels * whole bytes per sample.
WavChunk fmt_chunk(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t tag = 1,
                   uint16_t block_align = 0, bool extended = false, bool extensible = false);

WavChunk data_chunk(const std::vector<uint8_t> &bytes, int64_t claimed = -1);

// Interleaved little-endian samples: 16-bit from signed values.
std::vector<uint8_t> pcm16(const std::vector<int16_t> &samples);
