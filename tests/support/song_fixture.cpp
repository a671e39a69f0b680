/*
 * Builds small MOD songs in memory and loads them by writing a temporary file and passing its path
 * to the real loader. The song builders each aim at one trait: note order, nested loops, backward
 * jumps, chosen effects or a short playing time. They share two generated samples, a seeded ramp
 * and a looped square wave.
 */
#include "tests/support/song_fixture.h"

#include <gtest/gtest.h>
#include <stdio.h>

// The file stays on disk for the caller to remove. A failed write is reported without stopping the
// test, and the path is returned all the same.
std::string write_song_file(const ModSong &mod) {
    const std::string path = temp_file_path(".mod");
    EXPECT_TRUE(write_file(path, mod_file_bytes(mod))) << path;
    return path;
}

namespace {

// Writes the song to a temporary file, loads it with the given loader and removes the file.
template <typename Load>
SongPtr load_through_file(const ModSong &mod, Load load) {
    const std::string path = temp_file_path(".mod");
    if (!write_file(path, mod_file_bytes(mod))) {
        // A failed write may still have left a partial file behind.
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
    // Wraps the three-argument loader as one that takes only a path, which is all
    // load_through_file passes.
    return load_through_file(mod, [info](const char *path) {
        return song_load_with_info(path, SONG_FORMATS_EXTENDED, info);
    });
}

ModSample test_sample(uint32_t length, uint8_t volume, uint32_t loop_start, uint32_t loop_length,
                      int seed) {
    ModSample sample;
    sample.data.resize(length);
    // A ramp in steps of 7, kept within 0 to 127: seed 1 gives 1, 8, 15 and so on up to 127, then
    // 6. The seed shifts the values, so samples with different small seeds differ from their first
    // byte.
    for (uint32_t i = 0; i < length; ++i) sample.data[i] = (int8_t)((i * 7 + (uint32_t)seed) & 0x7F);
    sample.volume = volume;
    sample.loop_start = loop_start;
    sample.loop_length = loop_length;
    return sample;
}

ModSample square_sample(int8_t amplitude) {
    ModSample square;
    // One square cycle, 32 bytes high and 32 low, looped over its full length so that the note
    // keeps sounding.
    for (int i = 0; i < 64; ++i) square.data.push_back(i < 32 ? amplitude : (int8_t)-amplitude);
    square.loop_length = 64;
    return square;
}

ModSong one_note_orders_song(int orders, int first_note, int note_step) {
    ModSong song;
    song.samples[0] = square_sample(60);
    song.song_length = (uint8_t)orders;
    for (int p = 0; p < orders; ++p) {
        song.add_pattern();
        song.orders[p] = (uint8_t)p;
        // One note per order: first note 25 and step 2 give 25, 27, 29, so the pitch tells which
        // order is playing.
        song.cell(p, 0, 0) = mod_note(first_note + note_step * p, 1);
    }
    return song;
}

ModSong nested_loops_song() {
    ModSong mod;
    mod.channels = 8;
    mod.tag = "8CHN";
    mod.add_pattern();
    for (int k = 0; k < 8; ++k) {
        // Channel k sets its loop start on row k and jumps back 15 times from row 15 - k. Channel
        // 0 spans rows 0 to 15 and channel 7 only rows 7 and 8, each loop lying inside the one
        // before.
        mod.cell(0, k, k) = mod_effect(0xE, 0x60);
        mod.cell(0, 15 - k, k) = mod_effect(0xE, 0x6F);
    }
    return mod;
}

ModSong backwards_song(int orders) {
    ModSong mod;
    mod.song_length = (uint8_t)orders;
    mod.samples[0] = square_sample(60);
    // The pattern break parameter holds the row as two decimal digits, so row 63 is written as
    // 0x63.
    auto decimal = [](int row) { return (row / 10) << 4 | row % 10; };
    for (int order = 0; order < orders; ++order) {
        const int pattern = mod.add_pattern();
        mod.orders[(size_t)order] = (uint8_t)pattern;
        for (int row = 0; row < PATTERN_ROWS; ++row) {
            // Row 0 goes to row 63, each later row to the one above it, and row 1 on to the next
            // order's row 0 (the last order's to order 0, where the pass began).
            const bool last_row = row == 1;
            const int target_order = last_row ? (order + 1) % orders : order;
            const int target_row = row == 0 ? 63 : last_row ? 0 : row - 1;
            // Keeps notes within 25 to 72, with neighbouring rows and orders differing. The jump
            // to an order and the break to a row need a channel each, since a cell holds one
            // effect.
            mod.cell(pattern, row, 0) = mod_note(25 + (row + order * 5) % 48, 1);
            mod.cell(pattern, row, 1) = mod_effect(0xB, target_order);
            mod.cell(pattern, row, 2) = mod_effect(0xD, decimal(target_row));
        }
    }
    return mod;
}

ModSong effect_cells_song(int song_length, const std::vector<int> &orders,
                          const std::vector<std::vector<int>> &effects) {
    ModSong mod;
    mod.song_length = (uint8_t)song_length;
    for (size_t i = 0; i < orders.size(); ++i) mod.orders[i] = (uint8_t)orders[i];
    for (int p = 0; p < 4; ++p) mod.add_pattern();
    mod.samples[0] = test_sample(64, 64);
    mod.cell(0, 0, 0) = mod_note(37, 1);
    // Each entry is pattern, row, channel, command, parameter, with the pattern from 0 to 3.
    // Written last, so an entry for the first cell replaces the note there.
    for (const auto &e : effects) mod.cell(e[0], e[1], e[2]) = mod_effect(e[3], e[4]);
    return mod;
}

ModSong quick_song(int second_note_channel) {
    ModSong song;
    song.add_pattern();
    song.samples[0] = square_sample(80);
    song.cell(0, 0, 0) = mod_note(25, 1);
    // One tick per row at tempo 255 makes a tick 2.5 / 255 s, so the 64 rows last about 0.63 s and
    // the second note falls halfway.
    song.cell(0, 0, 1) = mod_effect(0xF, 1);
    song.cell(0, 0, 2) = mod_effect(0xF, 255);
    song.cell(0, 32, second_note_channel) = mod_note(32, 1);
    return song;
}
