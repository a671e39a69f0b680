// The demo program's fixed flow: card, song, sound, palette test, sound effect per key, fade-out.
#pragma once
#include <stdint.h>

// Runs the demo from start to end with the files "music.mod", "effect.wav" and "test.pal" of the
// current directory. Result: the exit status, 0 (also when "test.pal" is missing: the player is
// then stopped and nothing is printed).
int demo_run(void);
