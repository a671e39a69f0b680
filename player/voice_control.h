// Foreground control of voices and master volumes while the player runs. Each call makes all its
// writes with interrupts disabled and enables them on return: never call these from a handler.
#pragma once
#include <stdint.h>
#include "player/sound.h"

// Plays the sound once on a voice 0 .. 7, at its period and volume scaled by the sound volume.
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
