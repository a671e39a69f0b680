// The demo's default files as make_assets writes them: repeatable, loadable by the player, and
// what they claim to be (a minute-long 4-channel song using the effects, a short zap, a gradient).
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "player/sequencer.h"
#include "player/song_place.h"
#include "player/song.h"
#include "player/sound.h"
#include "tests/support/program_run.h"
#include "tests/support/sequencer_harness.h"
#include "tests/support/test_files.h"

namespace {

const std::string BINARY_DIR = MODPLAYER_BINARY_DIR;
const std::string MAKE_ASSETS = BINARY_DIR + "/make_assets";

// The arguments are joined into one command text, so a space in them separates two arguments.
ProgramRun run_make_assets(const std::string &arguments) {
    return run_program(MAKE_ASSETS + " " + arguments);
}

TEST(MakeAssets, WritesTheSameBytesOnEveryRun) {
    // Two separate folders, so the second run cannot simply find the first run's files, and a
    // folder name leaking into the output would show.
    const TempFolder first, second;
    ASSERT_FALSE(first.path().empty());
    ASSERT_FALSE(second.path().empty());
    EXPECT_EQ(run_make_assets(first.path()).status, 0);
    EXPECT_EQ(run_make_assets(second.path()).status, 0);
    for (const char *name : {"music.mod", "effect.wav", "test.pal"}) {
        const std::vector<uint8_t> a = read_bytes(first.file(name));
        // Two missing files would both read as empty and compare equal, so emptiness is ruled out
        // first.
        EXPECT_FALSE(a.empty()) << name;
        EXPECT_EQ(a, read_bytes(second.file(name))) << name;
        EXPECT_EQ(a, read_bytes(BINARY_DIR + "/" + name)) << name << " as the build wrote it";
    }
}

TEST(MakeAssets, RefusesBadArgumentsWithOneLine) {
    const struct {
        const char *arguments;
        const char *why;
    } cases[] = {
        {"", "no folder"},
        {"a b", "two folders"},
        {"/nonexistent-folder/inside", "missing folder"},
        {"/dev/null", "not a folder"},
        {"/proc", "a folder that cannot be written"},
    };
    for (const auto &c : cases) {
        const ProgramRun run = run_make_assets(c.arguments);
        EXPECT_NE(run.status, 0) << c.why;
        EXPECT_FALSE(run.err.empty()) << c.why;
        // The first newline must be the last character, so the message is exactly one finished
        // line. An empty text would also pass, since npos equals 0 - 1; the check above excludes
        // it.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.why << ": " << run.err;
    }
}

// Loads the built music.mod afresh for each test. A failed load is a fatal failure in SetUp, so
// the test body does not run with a null song.
class DemoSong : public ::testing::Test {
protected:
    void SetUp() override {
        song_ = song_load((BINARY_DIR + "/music.mod").c_str());
        ASSERT_NE(song_, nullptr) << "song_load refused music.mod";
    }
    void TearDown() override { song_free(song_); }
    Song *song_ = nullptr;
};

TEST_F(DemoSong, IsFourChannelsOfEightPatternsWithLoopedAndOneShotSamples) {
    EXPECT_EQ(song_->channel_count, 4);
    EXPECT_GE(song_->song_length, 8);
    // The set drops repeated orders, so its size is the number of different patterns the song
    // really plays.
    std::set<int> patterns(song_->orders, song_->orders + song_->song_length);
    EXPECT_GE(patterns.size(), 8u);
    int looped = 0, one_shot = 0;
    for (int n = 1; n < SONG_SAMPLE_SLOTS; ++n) {
        // Slots without sample data are skipped; numbering starts at 1.
        if (!song_->sample_start[n]) continue;
        EXPECT_GT(song_->sample_volume[n], 0) << n;
        // A loop start equal to the sample's end means that it plays once.
        if (song_->sample_loop[n] != song_->sample_end[n]) ++looped;
        else ++one_shot;
    }
    EXPECT_GE(looped, 3);
    EXPECT_GE(one_shot, 3);
}

// Collects commands only from patterns that the order list reaches, so an effect in an unplayed
// pattern does not count. Command 0 with parameter 0 is an empty cell, while command 0 with a
// parameter is an arpeggio, hence the test of both fields.
TEST_F(DemoSong, UsesTheEffectCommands) {
    std::set<int> used;
    for (int order = 0; order < song_->song_length; ++order) {
        const PatternCell *cells = song_->patterns[song_->orders[order]];
        for (int i = 0; i < PATTERN_ROWS * song_->channel_count; ++i)
            if (cells[i].effect_command != 0 || cells[i].effect_param != 0) used.insert(cells[i].effect_command);
    }
    for (int command : {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x9, 0xA, 0xB, 0xC, 0xD, 0xF})
        EXPECT_TRUE(used.count(command)) << "command " << std::hex << command;
}

// Runs the sequencer without mixing and adds up the length of each tick, so a minute of music is
// checked without waiting for it. The order sequence shows that order 0 is an introduction played
// once and that the repeat goes back to order 1.
TEST_F(DemoSong, PlaysAboutAMinuteThenJumpsBackToTheVerse) {
    sequencer_reset_machine(22222);
    player_start_sequencer(song_, 22222);
    std::vector<int> started;  // orders in the order their patterns began
    double seconds = 0.0, loop_at = 0.0;
    // The tick limit ends the loop if the song stalls; ten starts cover one pass and the first two
    // orders of the next.
    for (int tick = 0; tick < 200000 && started.size() < 10; ++tick) {
        SongPlace place;
        // The place describes the tick about to run, so it has to be read before player_tick.
        ASSERT_EQ(player_song_place(&place), 0);
        // At tempo 125 this is 0.02 s. It is taken before the tick, which may itself change the
        // tempo.
        const double tick_seconds = 2.5 / player_state.tempo;  // the tempo in force for this tick
        player_tick();
        if (place.next_tick_starts_order) {
            started.push_back(place.next_order);
            // The ninth start is the return to order 1. This tick's own time is not added yet, so
            // loop_at is the exact length of orders 0 to 7.
            if (started.size() == 9) loop_at = seconds;
        }
        seconds += tick_seconds;
    }
    ASSERT_GE(started.size(), 9u);
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 1, 2}));
    EXPECT_GT(loop_at, 50.0);
    EXPECT_LT(loop_at, 75.0);
}

TEST(DemoSound, IsAShortZap) {
    Sound *sound = sound_load((BINARY_DIR + "/effect.wav").c_str());
    ASSERT_NE(sound, nullptr);
    // Integer division: 3579364 / 22050 gives 162.
    EXPECT_EQ(sound->period, 3579364 / 22050);
    // Between 4410 and 11025 samples, which is 0.2 to 0.5 s at 22050 Hz.
    EXPECT_GE(sound->length, 22050u / 5);
    EXPECT_LE(sound->length, 22050u / 2);
    // Loud, and falling in pitch: many more zero crossings at the start than near the end.
    int peak = 0, early = 0, late = 0;
    // Crossings are compared over two windows of equal width, the first fifth and the fourth. With
    // 5000 samples, early covers those below 1000 and late covers 3000 to 3999.
    const uint32_t window = sound->length / 5;
    for (uint32_t i = 1; i < sound->length; ++i) {
        peak = std::max(peak, std::abs((int)sound->data[i]));
        // A crossing is a change of sign between neighbours, with zero counted as positive.
        const bool crossing = (sound->data[i - 1] < 0) != (sound->data[i] < 0);
        if (i < window) early += crossing;
        if (i >= sound->length - 2 * window && i < sound->length - window) late += crossing;
    }
    EXPECT_GE(peak, 64);
    EXPECT_GT(early, 3 * late);
    sound_free(sound);
}

constexpr int TEXT_ENTRY = 15;  // the colour the BIOS draws text in, in mode 13h

// WCAG's contrast ratio of two colours as the DAC shows 6-bit components (8-bit file values).
double relative_luminance(const uint8_t *rgb) {
    double sum = 0;
    const double weights[3] = {0.2126, 0.7152, 0.0722};
    for (int k = 0; k < 3; ++k) {
        const int six = rgb[k] >> 2;
        // Repeating the top bits in the low ones makes the range reach both ends: 63 becomes 255
        // and 32 becomes 130.
        const double c = ((six << 2) | (six >> 4)) / 255.0;
        sum += weights[k] * (c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4));
    }
    return sum;
}
double contrast(const uint8_t *a, const uint8_t *b) {
    const double la = relative_luminance(a), lb = relative_luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter; black and
    // white give 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The demo's prompts are drawn in colour 15 on colour 0: black at the first, the faded cyan (red
// 1, green 63, blue 63) at the second. Both must be readable.
TEST(DemoPalette, TheTextColourReadsOnBothPromptsBackgrounds) {
    const std::vector<uint8_t> file = read_bytes(BINARY_DIR + "/test.pal");
    // Also keeps the subtraction below from wrapping around on a short file.
    ASSERT_GT(file.size(), 768u);
    // The palette is the last 768 bytes, 256 entries of three, so entry 15 starts 45 bytes into
    // it.
    const uint8_t *text = &file[file.size() - 768 + 3 * TEXT_ENTRY];
    const uint8_t black[3] = {0, 0, 0};
    // 6-bit values shifted to the file's 8-bit scale, which relative_luminance shifts back down.
    const uint8_t faded[3] = {1 << 2, 63 << 2, 63 << 2};
    EXPECT_GE(contrast(text, black), 4.5);
    EXPECT_GE(contrast(text, faded), 3.0);
}

// Checks entries 1 to 99 from three sides: neighbours must be close, enough colours must differ,
// and the two ends must lie far apart. A single flat colour would pass the first check alone.
TEST(DemoPalette, RectangleColoursAreASmoothGradient) {
    const std::vector<uint8_t> file = read_bytes(BINARY_DIR + "/test.pal");
    ASSERT_GT(file.size(), 768u) << "leading bytes before the palette";
    const uint8_t *rgb = &file[file.size() - 768];
    EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0) << "entry 0, the cleared screen, is black";
    std::set<int> distinct;
    for (int entry = 1; entry <= 99; ++entry) {
        const uint8_t *c = rgb + 3 * entry;
        // Packs the three 6-bit components into one 18-bit key, so colours that differ only in the
        // two bits the DAC drops count as the same.
        distinct.insert((c[0] >> 2) << 12 | (c[1] >> 2) << 6 | (c[2] >> 2));
        EXPECT_GT(c[0] + c[1] + c[2], 3 * 8) << "entry " << entry << " stands out from black";
        // Entry 15 is the BIOS's text colour (below); the gradient runs past it from 14 to 16.
        if (entry == 1 || entry == TEXT_ENTRY) continue;
        // Entry 16 is measured against entry 14, six bytes back, and being two steps away it may
        // differ by twice as much.
        const uint8_t *before = entry == TEXT_ENTRY + 1 ? c - 6 : c - 3;
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(std::abs(c[k] - before[k]), entry == TEXT_ENTRY + 1 ? 32 : 16)
                << "entry " << entry << " component " << k;
    }
    EXPECT_GE(distinct.size(), 60u) << "neighbouring rectangles are told apart";
    int span = 0;
    // Sums the change of all three components between entries 1 and 99; the most possible is 3 *
    // 255 = 765.
    for (int k = 0; k < 3; ++k) span += std::abs(rgb[3 * 99 + k] - rgb[3 * 1 + k]);
    EXPECT_GT(span, 300) << "the gradient goes somewhere";
}

}  // namespace
