/*
 * Builds the test songs and their tone directly in memory as authoring objects.
 */
#include "tests/support/square_songs.h"

ModSample square_wave_sample(int amplitude, uint8_t volume) {
    ModSample square;
    for (int i = 0; i < 64; ++i) square.data.push_back((int8_t)(i < 32 ? amplitude : -amplitude));
    square.loop_length = 64;
    square.volume = volume;
    return square;
}

ModSong nested_loops_song() {
    ModSong mod;
    mod.channels = 8;
    mod.tag = "8CHN";
    mod.add_pattern();
    // The loops nest: channel 0 spans rows 0 to 15, channel 7 only rows 7 and 8.
    for (int k = 0; k < 8; ++k) {
        mod.cell(0, k, k) = mod_effect(0xE, 0x60);
        mod.cell(0, 15 - k, k) = mod_effect(0xE, 0x6F);
    }
    return mod;
}
