// Songs for tests: an authoring ModSong goes through a real file and the real loader, so what the
// sequencer plays in a test is exactly what it would play from disk.
#pragma once
#include <memory>
#include <string>

#include "authoring/mod_writer.h"
#include "player/song.h"
#include "tests/support/test_files.h"

struct SongDeleter {
    void operator()(Song *song) const { song_free(song); }
};
using SongPtr = std::unique_ptr<Song, SongDeleter>;

// Writes the song to a fresh temporary file, loads it with song_load and removes the file.
// Result: the loaded song, or null when writing or loading failed.
SongPtr load_mod_song(const ModSong &mod);

// Writes the song to a fresh temporary file (a test failure if it cannot). Result: its path.
std::string write_song_file(const ModSong &mod);

// A sample of the given length whose byte i is (i * 7 + seed) & 0x7F, so samples differ from each
// other and every byte position is recognisable; loop_length 0 leaves it without a loop.
ModSample test_sample(uint32_t length, uint8_t volume, uint32_t loop_start = 0,
                      uint32_t loop_length = 0, int seed = 0);

// A square wave of 64 bytes, +amplitude then -amplitude, looping whole: a tone that never fades.
ModSample square_sample(int8_t amplitude);
