// The demo program's fixed flow: card, song, sound, palette test, sound effect per key, fade-out.
#pragma once
#include <stdint.h>

// Runs the demo from start to end with the files "music.mod", "effect.wav" and "test.pal" of the
// current directory. Result: the exit status, 0 (also when "test.pal" is missing: the player is
// then stopped and nothing is printed).
int demo_run(void);

// The DMA channel the player is given for the card that detection found. Detection cannot probe
// the channel and reports 1; a machine whose set-up names the card's channel (BLASTER's D on the
// modelled PC) answers with that one, since a card on another channel would play silence. The
// flow's own answer keeps what detection reported.
uint8_t demo_card_dma_channel(uint8_t detected);
