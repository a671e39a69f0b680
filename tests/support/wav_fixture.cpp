/*
 * Assembles WAV files in memory from chunks whose headers may disagree with their contents. The
 * chunk builders and pcm16 write their fields through one little-endian helper, and riff_wave then
 * joins the chunks behind the header.
 */
#include "tests/support/wav_fixture.h"

namespace {

void put(std::vector<uint8_t> &out, uint32_t value, int bytes) {
    // Lowest byte first: 22050 (0x5622) in two bytes gives 22 56.
    for (int i = 0; i < bytes; ++i) out.push_back((uint8_t)(value >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> riff_wave(const std::vector<WavChunk> &chunks) {
    std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
    for (const WavChunk &chunk : chunks) {
        body.insert(body.end(), chunk.id.begin(), chunk.id.begin() + 4);
        // Only the header takes the claimed size; the bytes and the padding follow the real body.
        put(body, chunk.size >= 0 ? (uint32_t)chunk.size : (uint32_t)chunk.body.size(), 4);
        body.insert(body.end(), chunk.body.begin(), chunk.body.end());
        if (chunk.body.size() & 1) body.push_back(0);
    }
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    // Counts "WAVE", the chunk headers and the pad bytes, but not these first eight bytes.
    put(out, (uint32_t)body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

WavChunk fmt_chunk(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t tag, uint16_t block_align,
                   bool extended, bool extensible) {
    // Bits are rounded up to whole bytes: 12-bit stereo gives 2 * 2 = 4.
    if (block_align == 0) block_align = (uint16_t)(channels * ((bits + 7) / 8));
    WavChunk chunk{"fmt ", {}};
    put(chunk.body, extensible ? 0xFFFE : tag, 2);
    put(chunk.body, channels, 2);
    put(chunk.body, rate, 4);
    put(chunk.body, rate * block_align, 4);
    put(chunk.body, block_align, 2);
    put(chunk.body, bits, 2);
    if (extensible) {
        // 22 bytes follow this field: 2 valid bits, 4 speaker positions and 16 of GUID, which
        // makes 40 with the 18 before them.
        put(chunk.body, 22, 2);                  // cbSize
        put(chunk.body, bits, 2);                // valid bits
        put(chunk.body, channels == 2 ? 3 : 4, 4);  // speaker positions
        put(chunk.body, tag, 2);                 // the sub-format GUID: the tag, then WAVE's tail
        const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        chunk.body.insert(chunk.body.end(), tail, tail + 14);
    } else if (extended) {
        put(chunk.body, 0, 2);
    }
    return chunk;
}

WavChunk data_chunk(const std::vector<uint8_t> &bytes, int64_t claimed) { return WavChunk{"data", bytes, claimed}; }

std::vector<uint8_t> pcm16(const std::vector<int16_t> &samples) {
    std::vector<uint8_t> out;
    // The cast keeps the two's complement bits: -2 becomes FE FF.
    for (int16_t s : samples) put(out, (uint16_t)s, 2);
    return out;
}
