// Small songs for the ProTracker-mode tests, benchmarks and modplay tests: a looping square wave
// (never silence while it plays, so what sounds can be counted), and loops nested so deeply that
// a walk through them ends only at its row limit.
#pragma once
#include "authoring/mod_writer.h"

// 64 bytes, half at +amplitude and half at -amplitude, looping whole.
ModSample square_wave_sample(int amplitude, uint8_t volume = 64);

// One 8-channel pattern: channel k marks row k (E60) and loops back from row 15 - k fifteen times
// (E6F), 16^8 passes in all.
ModSong nested_loops_song();
