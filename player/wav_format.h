// The canonical WAV file of 8-bit mono PCM: the RIFF header, a 16-byte format chunk and the data
// chunk's header, 44 bytes in all, then the unsigned samples. sound_load reads this form; the WAV
// sink and the authoring tools write it with wav_header_write.
#pragma once
#include <stdint.h>

constexpr uint32_t WAV_HEADER_BYTES = 44;

// RIFF chunks start on even offsets: a data chunk of odd size is followed by one pad byte, which
// the data chunk's size does not count and the RIFF size (the whole file less 8) does. The pad is
// written as silence, so a reader that takes it for a sample hears nothing.
constexpr uint8_t WAV_PAD_BYTE = 0x80;
inline uint32_t wav_pad_bytes(uint32_t data_bytes) { return data_bytes & 1; }

// The largest data size whose RIFF size (header less 8, data, pad) still fits in 32 bits.
constexpr uint32_t WAV_DATA_MAX = 0xFFFFFFFFu - (WAV_HEADER_BYTES - 8) - 1;

// Fills the 44 header bytes for data_bytes samples at sample_rate Hz.
inline void wav_header_write(uint8_t *header, uint32_t sample_rate, uint32_t data_bytes) {
    const auto put = [header](uint32_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) header[at + i] = (uint8_t)(value >> (8 * i));
    };
    const auto text = [header](uint32_t at, const char *four) {
        for (int i = 0; i < 4; ++i) header[at + i] = (uint8_t)four[i];
    };
    text(0, "RIFF");
    put(4, WAV_HEADER_BYTES - 8 + data_bytes + wav_pad_bytes(data_bytes), 4);
    text(8, "WAVE");
    text(12, "fmt ");
    put(16, 16, 4);           // format chunk size
    put(20, 1, 2);            // PCM
    put(22, 1, 2);            // mono
    put(24, sample_rate, 4);
    put(28, sample_rate, 4);  // bytes per second: one byte per sample
    put(32, 1, 2);            // block alignment
    put(34, 8, 2);            // bits per sample
    text(36, "data");
    put(40, data_bytes, 4);
}

// Little-endian fields and chunk names, for the loaders.
inline uint32_t wav_le16(const uint8_t *bytes) { return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8; }
inline uint32_t wav_le32(const uint8_t *bytes) { return wav_le16(bytes) | wav_le16(bytes + 2) << 16; }
inline bool wav_has_text(const uint8_t *bytes, const char *text) {
    return bytes[0] == (uint8_t)text[0] && bytes[1] == (uint8_t)text[1] && bytes[2] == (uint8_t)text[2] &&
           bytes[3] == (uint8_t)text[3];
}
