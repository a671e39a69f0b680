// A song rendered straight through the sequencer and the mixer, tick by tick, without the driver:
// the 32-bit mix sums, before the output table clips them. For comparing what the player plays
// with other players, where levels and the 64-sample tick grain do not matter.
#pragma once
#include <stdint.h>

#include <vector>

#include "player/song.h"
#include "player/song_info.h"

// Called around each tick of a render with the sample the tick starts at: before the sequencer's
// tick (the voices as the previous tick's mixing left them) and after it (as this tick mixes them).
struct RenderWatch {
    void (*before_tick)(void *context, uint64_t at);
    void (*after_tick)(void *context, uint64_t at);
    void *context;
};

// Renders up to samples_max samples of the song in a replay mode, or the pass that
// song_length_walk measures when it is shorter. The player's state is left as the end left it.
std::vector<int32_t> render_song_sums(const Song *song, const SongInfo *info, uint8_t mode,
                                      uint16_t mix_rate, uint64_t samples_max,
                                      const RenderWatch *watch = nullptr);
