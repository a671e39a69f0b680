// The in-memory sound effect and its WAV loaders.
#pragma once
#include <stddef.h>
#include <stdint.h>

// One allocated block: this record followed directly by its signed 8-bit samples.
struct Sound {
    uint16_t period;  // PERIOD_CLOCK / sample rate, 28 .. 3424
    uint16_t volume;  // 64 when loaded; voice_play uses the low byte
    uint32_t length;  // sample bytes
    int8_t *data;     // first sample, right after the record
};

// The rates a Sound plays at as stored: their periods are those of the notes (PERIOD_MIN ..
// PERIOD_MAX), 1046 .. 127834 Hz. Both loaders refuse a rate outside with
// PLAYER_FAILURE_UNSUPPORTED; sound_load_wav takes rates from SOUND_WAV_RATE_MIN by repeating
// every sample (see there).
constexpr uint32_t SOUND_RATE_MIN = 1046;
constexpr uint32_t SOUND_RATE_MAX = 127834;

// Loads a canonical 44-byte-header PCM WAV, mono, 8 bits. Result: a new Sound owned by the
// caller, or null on any failure, with no file left open and no block left allocated; either way
// player_last_failure (player/failure.h) then says why, or PLAYER_FAILURE_NONE.
// Foreground only (it reads a file and allocates).
Sound *sound_load(const char *file_name);

// The same from the size bytes at data: the same checks, Sound and reasons as the file form.
// The Sound copies the samples, so the bytes may go once it returns.
Sound *sound_load_memory(const void *data, size_t size);

// Loads a WAV file as sound editors and converters write it: chunks in any order, every chunk
// but "fmt " and "data" skipped (LIST, fact, cue, ...), integer PCM of 8 to 32 bits (also in the
// extensible format), mono or stereo, at 1000 .. 127834 Hz. It becomes the same 8-bit mono Sound
// as sound_load gives: stereo is mixed to mono, wider samples rounded to 8 bits, and a rate under
// SOUND_RATE_MIN plays each sample twice at half the period, which the mixer (it repeats or skips
// samples, never interpolates) plays as the file sounds. A data chunk that claims more than the
// file holds gives the samples there are (through a pipe, whose size is not known, the block is
// allocated for the claimed size). For a canonical file (its format chunk's size 16, which
// sound_load does not check) the Sound is sound_load's.
// Results and reasons as sound_load.
Sound *sound_load_wav(const char *file_name);
constexpr uint32_t SOUND_WAV_RATE_MIN = 1000;

// The same from the size bytes at data.
Sound *sound_load_wav_memory(const void *data, size_t size);

// Releases the sound and its samples; null does nothing. Foreground, never while a voice may
// still play it (after player_stop, or after voice_stop on every voice it was given to).
void sound_free(Sound *sound);
