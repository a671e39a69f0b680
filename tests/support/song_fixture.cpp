#include "tests/support/song_fixture.h"

#include <gtest/gtest.h>
#include <stdio.h>

std::string write_song_file(const ModSong &mod) {
    const std::string path = temp_file_path(".mod");
    EXPECT_TRUE(write_file(path, mod_file_bytes(mod))) << path;
    return path;
}

SongPtr load_mod_song(const ModSong &mod) {
    const std::string path = temp_file_path(".mod");
    if (!write_file(path, mod_file_bytes(mod))) {
        remove(path.c_str());
        return nullptr;
    }
    SongPtr song(song_load(path.c_str()));
    remove(path.c_str());
    return song;
}

ModSample test_sample(uint32_t length, uint8_t volume, uint32_t loop_start, uint32_t loop_length,
                      int seed) {
    ModSample sample;
    sample.data.resize(length);
    for (uint32_t i = 0; i < length; ++i) sample.data[i] = (int8_t)((i * 7 + (uint32_t)seed) & 0x7F);
    sample.volume = volume;
    sample.loop_start = loop_start;
    sample.loop_length = loop_length;
    return sample;
}

ModSample square_sample(int8_t amplitude) {
    ModSample square;
    for (int i = 0; i < 64; ++i) square.data.push_back(i < 32 ? amplitude : (int8_t)-amplitude);
    square.loop_length = 64;
    return square;
}
