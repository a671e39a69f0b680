// Where each voice stands between the left and the right loudspeaker, for the stereo formats
// (output/output_format.h). The mono formats, the fixed one among them, never read it.
//
// A MOD is a stereo format: the Amiga plays channels 1 and 4 on the left, 2 and 3 on the right,
// and trackers lay 6 and 8 channels out by the same four (L R R L L R R L), as libopenmpt and
// libxmp both do. Voices above the song's channels (a game's sounds) stand in the middle.
//
// 8xx as panning: libopenmpt pans with it, libxmp never does in a MOD. The player follows
// libopenmpt, the one that plays such songs as their trackers did, and reads a song's 8xx the way
// it does, from the largest 8xx parameter in the song's patterns:
//   below 0x30   the 8xx are not panning (small values are a song's sync marks: the music
//                cues of player/music.h)
//   0x30 .. 0x80 panning in halves: 00 left, 40 middle, 80 right (trackers of 7-bit panning)
//   above 0x80   panning 00 left .. 80 middle .. FF right
// Either way a row's 8xx still raises the marker cue.
#pragma once
#include <stdint.h>

#include "mixer/voices.h"
#include "player/song.h"

constexpr uint16_t PAN_LEFT = 0;
constexpr uint16_t PAN_MIDDLE = 128;
constexpr uint16_t PAN_RIGHT = 256;

// 0 (left) .. 256 (right) per voice. Written by the sequencer (at its start, one store each, and
// at 8xx in its tick); read by the stereo renderer, with single_load.
extern uint16_t voice_pan[VOICE_COUNT_MAX];

// At a song's start (and restart): its channels as the Amiga lays them out, the other voices in
// the middle, and how its 8xx are read. Null: no song, every voice in the middle.
void voice_pan_start(const Song *song);

// A row's 8xx on a song channel, read as voice_pan_start found for the song.
void voice_pan_effect(uint8_t channel, uint8_t param);

// The sequencer calls these two through weak references: they come into a program with the
// formats' renderer (mixer/format_render.cpp reads voice_pan), and a program that plays only the
// fixed format (DEMO.COM, MODPLAY.COM, each within a .COM program's 64 KiB) goes without.
void voice_pan_start(const Song *song) __attribute__((weak));
void voice_pan_effect(uint8_t channel, uint8_t param) __attribute__((weak));
