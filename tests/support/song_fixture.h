// Songs for tests: an authoring ModSong goes through a real file and the real loader, so what the
// sequencer plays in a test is exactly what it would play from disk.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "authoring/mod_writer.h"
#include "player/song.h"
#include "player/song_info.h"
#include "tests/support/test_files.h"

struct SongDeleter {
    void operator()(Song *song) const { song_free(song); }
};
using SongPtr = std::unique_ptr<Song, SongDeleter>;

// Writes the song to a fresh temporary file, loads it with song_load and removes the file.
// Result: the loaded song, or null when writing or loading failed.
SongPtr load_mod_song(const ModSong &mod);

// The same through song_load_with_info: the extended formats, and what SongInfo keeps.
SongPtr load_mod_song_with_info(const ModSong &mod, SongInfo *info);

// Writes the song to a fresh temporary file (a test failure if it cannot). Result: its path.
std::string write_song_file(const ModSong &mod);

// A sample of the given length whose byte i is (i * 7 + seed) & 0x7F, so samples differ from each
// other and every byte position is recognisable; loop_length 0 leaves it without a loop.
ModSample test_sample(uint32_t length, uint8_t volume, uint32_t loop_start = 0,
                      uint32_t loop_length = 0, int seed = 0);

// A square wave of 64 bytes, +amplitude then -amplitude, looping whole: a tone that never fades.
ModSample square_sample(int8_t amplitude);

// A song of `orders` orders, order k playing pattern k: one note of the square_sample(60) tone
// (sample 1) on channel 0 of row 0, note first_note + k * note_step, and nothing else. At the
// default speed an order lasts 7.7 seconds.
ModSong one_note_orders_song(int orders, int first_note, int note_step);

// A pass of some 0.6 s for modplay's runs: one pattern at speed 1 and tempo 255 (64 ticks of about
// 218 samples at 22222 Hz), the square_sample(80) tone on channel 0 from row 0 and a second note
// on `second_note_channel` at row 32.
ModSong quick_song(int second_note_channel = 0);

// One 8-channel pattern: channel k marks row k (E60) and loops back from row 15 - k fifteen times
// (E6F), 16^8 passes in all, so a walk through it ends only at its row limit.
ModSong nested_loops_song();

// A song of four patterns on four channels, played in `orders` (the first song_length count), with
// sample 1 (64 bytes) struck on order 0's first row and effect cells given as (pattern, row,
// channel, command, param): how the song moves, for tests of its flow.
ModSong effect_cells_song(int song_length, const std::vector<int> &orders,
                          const std::vector<std::vector<int>> &effects);

// A song whose patterns are played backwards in ProTracker mode: in each of `orders` orders, row 0
// jumps (Bxx to its own order and Dxx) to row 63, every later row to the row above it, and row 1
// to the next order's row 0; after the last order comes order 0 again. Every row of every order is
// played once per pass, 64 x orders rows of 6 ticks at tempo 125. In the default mode, which
// takes no break row, it stays on order 0's row 0.
ModSong backwards_song(int orders);
