// The in-memory sound effect and its WAV loader.
#pragma once
#include <stdint.h>

// One allocated block: this record followed directly by its signed 8-bit samples.
struct Sound {
    uint16_t period;  // PERIOD_CLOCK / sample rate, at most 3424
    uint16_t volume;  // 64 when loaded; voice_play uses the low byte
    uint32_t length;  // sample bytes
    int8_t *data;     // first sample, right after the record
};

// Loads a canonical 44-byte-header PCM WAV, mono, 8 bits. Result: a new Sound owned by the
// caller, or null on any failure, with no file left open and no block left allocated.
// Foreground only (it reads a file and allocates).
Sound *sound_load(const char *file_name);

// Releases the sound and its samples; null does nothing. Foreground, never while a voice may
// still play it (after player_stop, or after voice_stop on every voice it was given to).
void sound_free(Sound *sound);
