// The demo's default files: the song, the sound effect and the palette, all made here from code.
#pragma once
#include <stdint.h>

#include <vector>

#include "authoring/mod_writer.h"

// Sample numbers of the song's instruments.
enum Instrument {
    LEAD = 1,  // soft square, one 32-byte cycle looped: note 37 sounds C4
    BASS,      // mellow saw, 64-byte cycles: sounds an octave below the note's name
    CHIP,      // 25 % pulse for arpeggio chords, 32-byte cycle
    PAD,       // three detuned saws in a 2048-byte loop, 32 bytes a cycle
    KICK,      // one-shot at 8363 Hz (play at note 37)
    SNARE,     // one-shot at 16726 Hz (play at note 49)
    HIHAT,     // closed, one-shot at 16726 Hz
    OPEN_HAT,  // one-shot at 16726 Hz
};

void assets_add_instruments(ModSong *song);
ModSong assets_song(void);
std::vector<uint8_t> assets_effect_wav(void);
std::vector<uint8_t> assets_palette_file(void);
