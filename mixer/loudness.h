// The loudest music volume at which a song never clips: for a game that wants its music as loud
// as it can be, and for modplay's default volume.
#pragma once
#include <stdint.h>

#include "player/song.h"
#include "player/song_info.h"

// The loudest music volume (player_set_music_volume) at which one pass of the song, played from
// player_start with `voices` voices at `mix_rate` in replay mode `mode` (ProTracker mode with
// info's finetunes, null for 0, at the Amiga clock chosen for the next start), never reaches full
// scale: no output byte 0 or 255 among the first `sample_limit` samples the card plays (its 1024
// samples of silence at the start counted among them). 255 when even that volume never does; a
// binary search's answer, since louder can, through each voice's rounding, clip a little less.
// The pass ends as player/song_place.h's pass watch says.
//
// Nothing is heard: the pass is stepped through once by the sequencer, without the card, at
// volume 255, and the search is answered from what it recorded (the mixer mixes again only what
// that leaves open). They are the player's own sequencer, voice table and tables, so the output
// must be closed; the call puts them back as it found them (mode and finetunes chosen, a stopped
// song's place, the voices, the pitch tables), and frees all it allocated
// (player/loader_alloc.h's allocator). Memory: 24 bytes and 16 per voice for each tick whose
// sums might reach full scale at 255 (22 to 63 % of the ticks of three real songs): at most 152
// bytes per tick, 1.4 MB for three minutes at tempo 125; without the vector kernels (as on 32-bit
// x86), 2 bytes more for each 32 bytes of the song's samples.
//
// Result: the volume, 0 .. 255; -1 for a null song or a Song the loaders do not make (channels
// outside 1 .. 8, a sample volume above 64), an unknown mode, voices outside 1 .. 8, a rate the
// card does not play (output/dsp_rate.h), while the output is open, or without memory (or with a
// voice placed 2 GiB or more from its sample's end, which no loaded song's voice is).
// player_last_failure says which (PLAYER_FAILURE_NONE on success). With samples_mixed_again not
// null, the samples the search mixed again from its record go there. Foreground only.
int32_t song_loudest_volume(const Song *song, uint8_t mode, const SongInfo *info, uint8_t voices,
                            uint16_t mix_rate, uint32_t sample_limit, uint64_t *samples_mixed_again);
