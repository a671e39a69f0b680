// Rendering a song two ways, for comparing them byte for byte and timing them: through the
// modelled Sound Blaster in simulated time (timer interrupts, DMA, DSP, sink), and by calling the
// renderer directly half after half. Both start sound effects on voice 7 between given halves.
#pragma once
#include <stdint.h>

#include <vector>

#include "authoring/mod_writer.h"
#include "player/song.h"
#include "player/sound.h"

// An 8-channel song on channels 0 .. 6 (7 stays empty, free for sounds): four patterns of notes
// with looping samples, arpeggio, portamento, vibrato, volume slides and a tempo change, eight
// orders, so a minute of it covers every pattern several times.
ModSong card_test_song();

struct SoundStart {
    uint32_t half;       // started after this many halves have been rendered
    const Sound *sound;
};

// What the renderer produces with nothing but itself running: output opened in polling mode with
// the clock standing still, the 8237's count set by hand into the other half before each call of
// player_poll. Result: the 1024 bytes of silence written at open, then `halves` rendered halves.
std::vector<uint8_t> render_directly(Song *song, uint32_t halves,
                                     const std::vector<SoundStart> &sounds = {});

// What the modelled DSP plays with the player started timer-driven on the default card, the clock
// advanced one timer period at a time until `bytes` have been played. Result: the bytes played.
std::vector<uint8_t> play_through_card(Song *song, uint64_t bytes,
                                       const std::vector<SoundStart> &sounds = {});

// A Sound of `length` bytes of a decaying square wave at `sample_rate`, loaded through a WAV file.
// Null if it could not be written or loaded. Free with sound_free.
Sound *card_test_sound(uint32_t length, uint32_t sample_rate);
