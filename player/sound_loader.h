// Inside the WAV loaders: what the canonical loader and sound_load_wav share.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "player/failure.h"
#include "player/loader_input.h"
#include "player/sound.h"

constexpr uint16_t SOUND_VOLUME_FULL = 64;

// Releases the sound (null: none), sets the failure. Result: null.
Sound *sound_fail(Sound *sound, PlayerFailure failure);

// True for a rate a Sound plays at as stored: SOUND_RATE_MIN .. SOUND_RATE_MAX.
bool sound_rate_playable(uint32_t sample_rate);

// A new Sound of length bytes (not yet filled) at the rate's period. Result: null with the
// failure set (too large, out of memory).
Sound *sound_allocate(uint32_t length, uint32_t sample_rate);

// One loader on the named file (opened and closed here), or on the bytes at data.
Sound *sound_load_file(const char *file_name, Sound *(*load)(LoaderInput *input));
Sound *sound_load_bytes(const void *data, size_t size, Sound *(*load)(LoaderInput *input));
