// What an audio device was handed, as SDL's disk driver writes it to a file: unsigned 8-bit mono.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

// The bytes from the first one that is not silence (0x80) on, looking from `skip` (44 passes over
// a WAV header). A live capture starts with however much silence the device asked for before the
// song's first sound; the music after it must match byte for byte.
std::vector<uint8_t> after_leading_silence(const std::vector<uint8_t> &bytes, size_t skip = 0);
