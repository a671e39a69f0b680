// The demo program's fixed flow: card, song, sound, palette test, sound effect per key, fade-out.
#pragma once
#include <stdint.h>

// Runs the demo from start to end with the files "music.mod", "effect.wav" and "test.pal" of the
// current directory. Result: the exit status, 0 (also when "test.pal" is missing: the player is
// then stopped and nothing is printed); 1 when the card takes no data (a DMA channel other than
// the card's), said on standard error before the screen changes.
//
// What the flow goes on without (no card, a song or sound that cannot be loaded) it says in one
// line each on standard error; standard output carries only the flow's own messages.
int demo_run(void);

// With holding on (a PC, whose one screen the switch to mode 13h wipes), the flow keeps its lines
// for standard error until the screen is text again: it writes them once it has left mode 13h,
// and before it returns. demo_write_notices writes what is still held (for a program ended in
// mode 13h, once it has set the text mode). Off at the start: each line is written at once.
void demo_hold_notices(bool hold);
void demo_write_notices(void);

// The line for standard error when "test.pal" is not in the current folder, which it names.
void demo_say_no_palette(const char *folder);
