#include "tests/support/song_fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

std::string temp_file_path(const std::string &suffix) {
    static std::atomic<unsigned> counter{0};
    const char *dir = getenv("TMPDIR");
    std::string path = (dir && *dir) ? dir : "/tmp";
    path += "/modplayer-test-" + std::to_string((long)getpid()) + "-" + std::to_string(counter++) +
            suffix;
    return path;
}

namespace {

// Writes the song to a temporary file, loads it with the given loader and removes the file.
template <typename Load>
SongPtr load_through_file(const ModSong &mod, Load load) {
    const std::string path = temp_file_path(".mod");
    if (!write_file(path, mod_file_bytes(mod))) {
        remove(path.c_str());
        return nullptr;
    }
    SongPtr song(load(path.c_str()));
    remove(path.c_str());
    return song;
}

}  // namespace

SongPtr load_mod_song(const ModSong &mod) { return load_through_file(mod, song_load); }

SongPtr load_mod_song_with_info(const ModSong &mod, SongInfo *info) {
    return load_through_file(mod, [info](const char *path) {
        return song_load_with_info(path, SONG_FORMATS_EXTENDED, info);
    });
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
