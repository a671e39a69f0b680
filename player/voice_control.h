// Foreground control of voices and master volumes while the player runs. Each call makes all its
// writes with interrupts disabled and enables them on return: never call these from a handler.
#pragma once
#include <stdint.h>
#include "player/sound.h"

// Plays the sound once on a voice 0 .. VOICE_COUNT_MAX - 1 (mixed when below
// player_start's voice count), at its period and volume scaled by the sound volume.
void voice_play(int32_t voice, const Sound *sound);

// Silences a voice (null position, end and loop); step and volume stay.
void voice_stop(int32_t voice);

// Sets a voice's pitch from a period 0 .. 3424.
void voice_set_period(int32_t voice, int32_t period);

// Sets a voice's volume 0 .. 64 (low byte used), scaled by the sound volume.
void voice_set_volume(int32_t voice, int32_t volume);

// Sets the master volume of the song voices (low byte used) and rescales them.
void player_set_music_volume(int32_t volume);

// Sets the master volume of the voices above the song channels (low byte used) and rescales them.
void player_set_sound_volume(int32_t volume);

// For a level meter: how loud voices 0 .. count - 1 (count held to 0 .. VOICE_COUNT_MAX) are about to play, into
// levels[0 .. count - 1]: the largest magnitude among the next `bytes_ahead` sample bytes from each
// voice's position (from its loop once past its end), times its volume / 64, so 0 .. 128; 0 for a
// silent voice. It reads them with interrupts disabled, so keep bytes_ahead small (256 bytes: about
// 12 ms of a note near C-3 at 22222 Hz).
void voice_levels(uint8_t *levels, int32_t count, uint32_t bytes_ahead);
