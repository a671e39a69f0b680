// What the playing fuzz targets share: the song started on the sequencer and mixer alone, with
// no device, as output_open would leave the renderer's state.
#pragma once
#include <stdint.h>
#include <string.h>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/output_state.h"
#include "player/sequencer.h"
#include "player/song.h"

constexpr uint16_t FUZZ_MIX_RATE = 22222;
// Samples mixed per tick: fewer than a real tick's 444, to keep many inputs per second.
constexpr int FUZZ_SAMPLES_PER_TICK = 64;

// All eight voices mixed through a VolumeTable built once, and the song's sequencer started.
inline void fuzz_start_song(Song *song) {
    alignas(256) static int8_t volume_table[VOLUME_TABLE_BYTES];
    static bool table_built = false;
    if (!table_built) {
        volume_table_build(volume_table);
        table_built = true;
    }
    output_state.volume_table = volume_table;
    output_state.voice_count = VOICE_COUNT_MAX;
    output_state.mix_rate = FUZZ_MIX_RATE;
    player_start_sequencer(song, FUZZ_MIX_RATE);
}

// Mixes one tick's samples, so ASan sees every read the voices make.
inline void fuzz_mix_tick(void) {
    static int32_t sums[FUZZ_SAMPLES_PER_TICK];
    mixer_mix_voices(FUZZ_SAMPLES_PER_TICK, sums);
}

// Ends the song's playing before it is freed: the voices must not point into it for the next input.
inline void fuzz_stop_song(void) {
    clear_tick_handler();
    memset(&voice_table, 0, sizeof voice_table);
}
