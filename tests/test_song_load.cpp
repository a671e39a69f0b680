/*
 * Checks song_load against module files built in memory, from raw cell bytes to what a refused
 * file leaves behind. A test fills a ModSong, mod_file_bytes turns it into bytes, and load_bytes
 * writes these to a scratch file, loads it and returns the Song in a SongPtr that frees it. Tests
 * of raw layout, bad tags and short files change the bytes between those steps. Where memory is
 * counted, the CountingAllocator must exist before the load and outlive the Song, and the Song
 * must be released before the live blocks are read.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "authoring/mod_writer.h"
#include "tests/support/loader_fixture.h"
#include "player/pitch_tables.h"
#include "player/song.h"
#include "player/sound.h"

namespace {

using SongPtr = std::unique_ptr<Song, decltype(&song_free)>;

// Title 20, 31 sample headers of 30 bytes, song length and one more byte, 128 orders, tag 4: 20 +
// 930 + 2 + 128 + 4 = 1084. The tag therefore sits at 1080 and pattern 0 starts here.
constexpr size_t HEADER_BYTES = 1084;

// Loads bytes through a scratch file; whatever the result, no descriptor may stay open.
SongPtr load_bytes(const std::vector<uint8_t> &bytes) {
    ScratchFile file(bytes);
    // Counted after the scratch file exists, so a descriptor it may hold is in both counts and
    // only song_load can make them differ.
    const int before = open_descriptor_count();
    SongPtr song(song_load(file.path()), song_free);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // SongPtr cannot do.
    EXPECT_EQ(open_descriptor_count(), before) << "a descriptor was left open";
    return song;
}

SongPtr load_song(const ModSong &mod) { return load_bytes(mod_file_bytes(mod)); }

void expect_sample_data(const Song &song, int n, const std::vector<int8_t> &data) {
    // Must come first, as the next check reads through this pointer. The comparison covers
    // data.size() bytes and says nothing about where sample_end lies; LoopPointers checks that.
    ASSERT_NE(song.sample_start[n], nullptr) << "sample " << n;
    EXPECT_EQ(std::vector<int8_t>(song.sample_start[n], song.sample_start[n] + data.size()), data)
        << "sample " << n;
}

// Module headers store 16-bit fields high byte first, and sample lengths count words, so 16
// written here means 32 bytes.
void put_be16(std::vector<uint8_t> &bytes, size_t at, uint16_t value) {
    bytes[at] = (uint8_t)(value >> 8);
    bytes[at + 1] = (uint8_t)value;
}

// ---- Cells ------------------------------------------------------------------------------------

TEST(SongLoadCells, NoteSearchOverTheTableBoundaries) {
    struct Case {
        uint16_t period;
        uint8_t note;
    };
    // A period takes the lowest note whose table period is not above it. 450 lies between 428
    // (note 37) and 453 (note 36); 453 is above it, so the result is 37.
    const Case cases[] = {
        {0, 0},    {27, 0},   // below the highest note: no note
        {28, 84},  {29, 84},  // the highest note and just under the next one
        {30, 83},  {31, 82},  // exact entries
        {428, 37}, {429, 37}, {450, 37},  // between notes 36 and 37: the higher note
        {453, 36}, {856, 25},
        {3423, 2},  // just under the lowest note: the next one up
        {3424, 1}, {3425, 1}, {4095, 1},  // at and above the lowest note
    };
    ModSong mod = mod_one_pattern_song();
    // One case per row, in channel 1 of 4, so case i comes back at cell i * 4 + 1. The pattern's
    // 64 rows limit how many cases fit.
    for (size_t i = 0; i < std::size(cases); ++i) mod.cell(0, (int)i, 1).period = cases[i].period;
    SongPtr song = load_song(mod);
    ASSERT_NE(song, nullptr);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(song->patterns[0][i * 4 + 1].note, cases[i].note) << "period " << cases[i].period;
}

TEST(SongLoadCells, EveryTwelveBitPeriodGivesTheFirstNoteItReaches) {
    // All 4096 periods a cell can hold, 256 to a pattern, against the table read from note 1 on.
    ModSong mod = mod_one_pattern_song();
    constexpr int CELLS = 64 * 4;
    for (int p = 1; p < 4096 / CELLS; ++p) mod.add_pattern();
    // The loader finds the pattern count from the order table, so each of the 16 patterns must be
    // named there or its cells would not be loaded.
    mod.song_length = 4096 / CELLS;
    for (int p = 0; p < 4096 / CELLS; ++p) mod.orders[p] = (uint8_t)p;
    // Period 1000 goes to pattern 3 (1000 / 256), cell 232, which is row 58, channel 0. The check
    // below finds it again as patterns[3][232].
    for (int period = 0; period < 4096; ++period)
        mod.cell(period / CELLS, period % CELLS / 4, period % 4).period = (uint16_t)period;
    SongPtr song = load_song(mod);
    ASSERT_NE(song, nullptr);
    for (int period = 0; period < 4096; ++period) {
        int expected = 0;
        // Walks from the highest note, which has the smallest period, towards note 1 and keeps the
        // last note still reached. It may stop at the first failure because periods grow as note
        // numbers fall. A period below the highest note's fails at once and leaves 0.
        for (int note = NOTE_COUNT - 1; note >= 1 && period >= NotePeriodTable[note]; --note) expected = note;
        ASSERT_EQ(song->patterns[period / CELLS][period % CELLS].note, expected) << "period " << period;
    }
}

TEST(SongLoadCells, FileCellsBecomePatternCellsInPlace) {
    struct Case {
        uint8_t file[4];
        PatternCell cell;
        const char *what;
    };
    // The sample number is split over the high nibbles of bytes 0 and 2, the period fills the 12
    // bits after the first nibble, and the effect fills the last 12. 1D 60 FA 12 gives sample 0x10
    // + 0xF = 31, period 0xD60 = 3424, effect A with parameter 0x12.
    const Case cases[] = {
        {{0x1D, 0x60, 0xFA, 0x12}, {1, 31, 0x12, 0x0A}, "period 3424, sample 31, effect A12"},
        {{0x00, 0x00, 0x00, 0x00}, {0, 0, 0, 0}, "empty"},
        {{0x01, 0xAC, 0x5C, 0x40}, {37, 5, 0x40, 0x0C}, "period 428, sample 5, effect C40"},
        {{0x10, 0x00, 0x0F, 0xFF}, {0, 16, 0xFF, 0x0F}, "sample 16 from the high nibble alone"},
        // The sample tables hold 1 .. 31: a larger sample number changes nothing.
        {{0x20, 0x00, 0x03, 0x05}, {0, 0, 0x05, 0x03}, "sample 32"},
        {{0xF0, 0x1C, 0xF4, 0x21}, {84, 0, 0x21, 0x04}, "sample 255"},
    };
    ModSong mod = mod_one_pattern_song();
    std::vector<uint8_t> bytes = mod_file_bytes(mod);
    // Spread over the pattern, the last cell included, to catch a wrong stride or a partial pass.
    const size_t positions[] = {0, 5 * 4 + 3, 17 * 4 + 1, 40 * 4 + 2, 62 * 4 + 0, 63 * 4 + 3};
    // Cases and positions are paired by index, so a case added to one list needs an entry in the
    // other.
    static_assert(std::size(positions) == std::size(cases));
    // Writes over the finished file so that the nibbles under test are these exact bytes and not
    // the writer's packing. A cell takes 4 bytes: position 23 starts at 1084 + 92 = 1176.
    for (size_t i = 0; i < std::size(cases); ++i)
        std::copy(cases[i].file, cases[i].file + 4, bytes.begin() + HEADER_BYTES + positions[i] * 4);
    SongPtr song = load_bytes(bytes);
    ASSERT_NE(song, nullptr);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const PatternCell &cell = song->patterns[0][positions[i]];
        EXPECT_EQ(cell.note, cases[i].cell.note);
        EXPECT_EQ(cell.instrument, cases[i].cell.instrument);
        EXPECT_EQ(cell.effect_param, cases[i].cell.effect_param);
        EXPECT_EQ(cell.effect_command, cases[i].cell.effect_command);
    }
    // The effect word has the command in its high byte and the parameter in its low byte: command
    // 0x0A with parameter 0x12 gives 0x0A12.
    EXPECT_EQ(pattern_cell_effect_word(&song->patterns[0][positions[0]]), 0x0A12);
    EXPECT_EQ(pattern_cell_effect_word(&song->patterns[0][positions[1]]), 0);
}

// ---- Tags and patterns ----------------------------------------------------------------------------

TEST(SongLoadTags, EachTagGivesItsChannelCount) {
    struct Case {
        const char *tag;
        int channels;
    };
    const Case cases[] = {{"M.K.", 4}, {"FLT4", 4}, {"6CHN", 6}, {"8CHN", 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        ModSong mod = mod_one_pattern_song(c.channels, c.tag);
        // The second pattern starts 64 * channels * 4 bytes after the first: 1024 for 4 channels,
        // 1536 for 6, 2048 for 8. A size that ignored the tag would shift all that follows.
        mod.add_pattern();
        mod.orders[1] = 1;
        // The last cell of each pattern and the sample after them show the pattern size is right.
        mod.cell(0, 63, c.channels - 1) = mod_note(10, 1);
        mod.cell(1, 63, c.channels - 1) = mod_note(20, 1);
        SongPtr song = load_song(mod);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(song->channel_count, c.channels);
        // The index of row 63 in the last channel: 383 for 6 channels, 511 for 8.
        const int last = 64 * c.channels - 1;
        EXPECT_EQ(song->patterns[0][last].note, 10);
        EXPECT_EQ(song->patterns[1][last].note, 20);
        EXPECT_EQ(song->patterns[1][last].instrument, 1);
        expect_sample_data(*song, 1, mod.samples[0].data);
    }
}

TEST(SongLoadTags, OtherTagsAreRefused) {
    // Near misses of the accepted tags: changed case, one wrong character, or a channel count that
    // is not supported. The match has to be exact on all four bytes.
    const char *tags[] = {"M.K!", "m.K.", "M K.", "FLT8", "FLT3", "GLT4", "5CHN",
                          "6CHM", "8chn", "7CHN", "M!K!", "\0\0\0\0"};
    for (const char *tag : tags) {
        SCOPED_TRACE(tag);
        std::vector<uint8_t> bytes = mod_file_bytes(mod_one_pattern_song());
        // Only the tag changes, so the rest of the file stays loadable and the refusal comes from
        // these four bytes.
        std::copy(tag, tag + 4, bytes.begin() + 1080);
        EXPECT_EQ(load_bytes(bytes), nullptr);
    }
}

TEST(SongLoadTags, FifteenSampleFileIsRefused) {
    // The older layout: 15 sample headers, song length at 470, orders at 472, patterns from 600,
    // so offset 1080 falls inside the first pattern.
    std::vector<uint8_t> bytes(600, 0);
    // A sample header opens with a 22-byte name, then the length in words; the volume is at byte
    // 25 of the header. The first header follows the 20-byte title.
    put_be16(bytes, 20 + 22, 16);  // sample 1: 16 words
    bytes[20 + 25] = 64;
    bytes[470] = 1;
    // 256 cells are one pattern of 4 channels. Cell 120 starts at 600 + 480 = 1080, so the loader
    // finds note 1 + 120 % 84 = 37 where it looks for a tag. The modulo keeps notes within 1 to
    // 84.
    for (int c = 0; c < 256; ++c) {
        const ModCell cell = mod_note(1 + c % 84, 1);
        // The shift binds tighter than the OR, so this joins the sample's high nibble with the top
        // 4 bits of the period.
        bytes.push_back((uint8_t)((cell.sample & 0xF0) | cell.period >> 8));
        bytes.push_back((uint8_t)cell.period);
        bytes.push_back((uint8_t)(cell.sample << 4));
        bytes.push_back(0);
    }
    // The 32 bytes are the 16 words promised by the sample header. With them the file has 1656
    // bytes, more than a 1084-byte header needs.
    bytes.resize(bytes.size() + 32, 0x11);
    EXPECT_EQ(load_bytes(bytes), nullptr);
}

TEST(SongLoadPatterns, PatternCountIsOnePlusTheHighestOrderEntry) {
    struct Case {
        const char *what;
        uint8_t song_length;
        std::vector<std::pair<int, uint8_t>> orders;  // position, pattern
        int pattern_count;
    };
    // The whole 128-entry table counts, not just the part within the song length: with length 1
    // and a 9 at position 5 there are 10 patterns. Length 0 still loads, and its entry 4 gives 5.
    const Case cases[] = {
        {"all zero", 1, {}, 1},
        {"highest entry after the song length", 1, {{0, 2}, {5, 9}}, 10},
        {"highest possible entry", 2, {{0, 1}, {127, 127}}, 128},
        {"song length 0", 0, {{3, 4}}, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ModSong mod = mod_one_pattern_song();
        mod.song_length = c.song_length;
        for (const auto &[position, pattern] : c.orders) mod.orders[position] = pattern;
        SongPtr song = load_song(mod);
        ASSERT_NE(song, nullptr);
        // Checks both sides of the count: patterns below it must be loaded, and slots from it on
        // must stay null.
        for (int p = 0; p < SONG_MAX_PATTERNS; ++p)
            EXPECT_EQ(song->patterns[p] != nullptr, p < c.pattern_count) << "pattern " << p;
        EXPECT_EQ(std::vector<uint8_t>(song->orders, song->orders + 128),
                  std::vector<uint8_t>(mod.orders.begin(), mod.orders.end()));
        // A wrong count would have read the sample from the wrong place or failed on it.
        expect_sample_data(*song, 1, mod.samples[0].data);
    }
}

// ---- Header values beyond what the Song holds -----------------------------------------------------

TEST(SongLoadLimits, OrderEntryOf128OrMoreIsRefused) {
    struct Case {
        int position;
        uint8_t pattern;
    };
    // 127 is the highest pattern number a Song can hold, so 128 is the first one refused, even at
    // the last position of the table.
    const Case cases[] = {{0, 128}, {127, 128}, {5, 255}};  // played or not
    for (const Case &c : cases) {
        SCOPED_TRACE(c.position);
        ModSong mod = mod_one_pattern_song();
        mod.orders[c.position] = c.pattern;
        EXPECT_EQ(load_song(mod), nullptr);
    }
}

TEST(SongLoadLimits, SongLengthIsStoredUpTo128) {
    // Larger lengths are cut and not refused: 129 and 255 both become 128, the size of the order
    // table, so a position below song_length stays inside it.
    const std::pair<uint8_t, uint16_t> cases[] = {{0, 0}, {1, 1}, {127, 127}, {128, 128},
                                                  {129, 128}, {255, 128}};
    for (const auto &[stored, loaded] : cases) {
        SCOPED_TRACE(stored);
        ModSong mod = mod_one_pattern_song();
        mod.song_length = stored;
        SongPtr song = load_song(mod);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(song->song_length, loaded);
    }
}

TEST(SongLoadLimits, SampleVolumeIsStoredUpTo64) {
    const std::pair<uint8_t, uint8_t> cases[] = {{0, 0},    {1, 1},    {63, 63}, {64, 64},
                                                 {65, 64},  {128, 64}, {255, 64}};
    // The samples need data here, because an empty one gets volume 0 whatever its header says.
    // File sample i lands in slot i + 1.
    ModSong mod = mod_one_pattern_song();
    for (size_t i = 0; i < std::size(cases); ++i)
        mod.samples[i] = mod_sample(4, cases[i].first, 0, 0, (int)i);
    SongPtr song = load_song(mod);
    ASSERT_NE(song, nullptr);
    // The unary plus in the message turns the uint8_t into an int, so a failure prints a number
    // and not a character.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(song->sample_volume[i + 1], cases[i].second) << "header volume " << +cases[i].first;
}

// ---- Samples ----------------------------------------------------------------------------------

TEST(SongLoadSamples, DataIsStoredUnchangedInSampleOrder) {
    // Samples lie back to back in number order and empty ones take no bytes: sample 1 has the
    // first 6 bytes, sample 3 the next 2, and sample 31 starts at offset 8. A wrong skip shows up
    // as wrong data.
    ModSong mod = mod_one_pattern_song();
    mod.samples[0] = mod_sample(6, 10, 0, 0, 3);
    mod.samples[2] = mod_sample(2, 20, 0, 0, 4);
    mod.samples[30] = mod_sample(130, 30, 0, 0, 5);
    // Module samples are already signed, so both extremes must come through as they are; a
    // conversion such as sound_load does would change them.
    mod.samples[30].data[0] = -128;
    mod.samples[30].data[129] = 127;
    SongPtr song = load_song(mod);
    ASSERT_NE(song, nullptr);
    // Sample numbers start at 1 and a cell uses 0 for no sample, so slot 0 stays null.
    EXPECT_EQ(song->sample_start[0], nullptr);
    EXPECT_EQ(song->sample_end[0], nullptr);
    EXPECT_EQ(song->sample_loop[0], nullptr);
    for (int n : {1, 3, 31}) {
        expect_sample_data(*song, n, mod.samples[n - 1].data);
        EXPECT_EQ(song->sample_volume[n], mod.samples[n - 1].volume);
    }
}

TEST(SongLoadSamples, EmptySampleKeepsNullPointersAndVolumeZero) {
    ModSong mod = mod_one_pattern_song();
    // Takes away the data that the helper song gives sample 1, leaving a header whose volume and
    // loop describe nothing. All of these fields must be dropped.
    mod.samples[0] = ModSample{};
    mod.samples[0].volume = 40;
    mod.samples[0].loop_start = 8;
    mod.samples[0].loop_length = 16;
    mod.samples[1] = mod_sample(4, 50, 0, 0, 7);
    mod.samples[2] = ModSample{};
    mod.samples[2].volume = 64;
    SongPtr song = load_song(mod);
    ASSERT_NE(song, nullptr);
    for (int n : {1, 3}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(song->sample_start[n], nullptr);
        EXPECT_EQ(song->sample_end[n], nullptr);
        EXPECT_EQ(song->sample_loop[n], nullptr);
        EXPECT_EQ(song->sample_volume[n], 0);
    }
    // Nothing was read for sample 1: sample 2's bytes follow the pattern directly.
    expect_sample_data(*song, 2, mod.samples[1].data);
    EXPECT_EQ(song->sample_volume[2], 50);
}

TEST(SongLoadSamples, LoopPointers) {
    struct Case {
        const char *what;
        uint32_t length, loop_start, loop_length;  // bytes
        uint32_t loop_at, end_at;                  // expected offsets from sample_start
    };
    // Without a loop, sample_loop and sample_end both point at the end of the data. With one,
    // sample_end moves back to the loop's end: start 16 and length 32 in 64 bytes give 16 and 48.
    // The cut comes before the minimum of 4 bytes is tested, so start 60 keeps 4 bytes and loops,
    // while start 62 keeps 2 and does not.
    const Case cases[] = {
        {"no loop", 64, 0, 0, 64, 64},
        {"loop of 1 word: no loop", 64, 0, 2, 64, 64},
        {"loop of 1 word anywhere: no loop", 64, 30, 2, 64, 64},
        {"loop of 2 words", 64, 0, 4, 0, 4},
        {"the loop ends before the data does", 64, 16, 32, 16, 48},
        {"the loop ends at the data's end", 64, 16, 48, 16, 64},
        {"the whole sample loops", 131070, 0, 131070, 0, 131070},
        // Loops running past the data are cut at its end.
        {"loop past the end: cut", 64, 40, 40, 40, 64},
        {"loop of the largest fields: cut", 131070, 2, 131070, 2, 131070},
        {"loop cut to 4 bytes still loops", 64, 60, 8, 60, 64},
        {"loop cut to 2 bytes: no loop", 64, 62, 8, 64, 64},
        {"loop starting at the end: no loop", 64, 64, 8, 64, 64},
        {"loop starting past the end: no loop", 64, 100, 8, 64, 64},
        {"loop starting past the largest sample: no loop", 2, 131070, 131070, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ModSong mod = mod_one_pattern_song();
        // Sample 2 is used, so its data does not start right after the patterns, and the offsets
        // are measured from its own start.
        mod.samples[1] = mod_sample(c.length, 64, c.loop_start, c.loop_length);
        SongPtr song = load_song(mod);
        ASSERT_NE(song, nullptr);
        const int8_t *start = song->sample_start[2];
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(song->sample_loop[2] - start, (ptrdiff_t)c.loop_at);
        EXPECT_EQ(song->sample_end[2] - start, (ptrdiff_t)c.end_at);
    }
}

// ---- Failures -----------------------------------------------------------------------------------

TEST(SongLoadFailures, ShortFileFailsAtEveryStage) {
    ModSong mod = mod_one_pattern_song();
    mod.add_pattern();
    mod.orders[1] = 1;
    mod.samples[0] = mod_sample(100);
    mod.samples[4] = mod_sample(50);
    const std::vector<uint8_t> bytes = mod_file_bytes(mod);
    const size_t patterns_end = HEADER_BYTES + 2 * 1024;
    // Pins the layout the cuts rely on: 2 patterns of 64 * 4 * 4 = 1024 bytes, then 100 and 50
    // bytes of samples. The full file must load too, or the cuts would prove nothing.
    ASSERT_EQ(bytes.size(), patterns_end + 150);
    ASSERT_NE(load_bytes(bytes), nullptr);
    const std::pair<const char *, size_t> cuts[] = {
        {"empty file", 0},
        {"one byte", 1},
        {"header one byte short", HEADER_BYTES - 1},
        {"header only", HEADER_BYTES},
        {"first pattern short", HEADER_BYTES + 1023},
        {"second pattern missing", HEADER_BYTES + 1024},
        {"second pattern short", patterns_end - 1},
        {"no sample data", patterns_end},
        {"first sample short", patterns_end + 99},
        {"last sample missing", patterns_end + 100},
        {"last sample a few bytes short", bytes.size() - 3},
    };
    for (const auto &[what, size] : cuts) {
        SCOPED_TRACE(what);
        // A new allocator for each cut, so its live count holds blocks of this load alone. A late
        // cut, such as the one after the first sample, tests the release of a partly built song.
        CountingAllocator allocator;
        EXPECT_EQ(load_bytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + size)), nullptr);
        EXPECT_EQ(allocator.live(), 0u) << "blocks read so far were not released";
    }
}

TEST(SongLoadFailures, FilesThatCannotBeReadGiveNull) {
    const int before = open_descriptor_count();
    // Calls song_load directly, since load_bytes would first create a readable file.
    EXPECT_EQ(song_load((::testing::TempDir() + "no_such_file.mod").c_str()), nullptr);
    // A folder opens on Linux but cannot be read.
    EXPECT_EQ(song_load(::testing::TempDir().c_str()), nullptr);
    EXPECT_EQ(open_descriptor_count(), before);
}

TEST(SongLoadFailures, EachFailedAllocationReleasesEverything) {
    ModSong mod = mod_one_pattern_song(6, "6CHN");
    mod.add_pattern();
    mod.add_pattern();
    // Orders 2 and 1 make pattern 2 the highest, so three patterns load although order 0 does not
    // start with pattern 0.
    mod.orders[0] = 2;
    mod.orders[1] = 1;
    mod.samples[0] = mod_sample(16);
    mod.samples[7] = mod_sample(10);
    const std::vector<uint8_t> bytes = mod_file_bytes(mod);
    int allocations = 0;
    {
        // The first pass runs without a failure to learn how many allocations there are. The block
        // ends this allocator's life before the failing ones are made.
        CountingAllocator allocator;
        SongPtr song = load_bytes(bytes);
        ASSERT_NE(song, nullptr);
        allocations = allocator.allocations();
        // Freed by hand, as the Song would otherwise live until the end of the block and still be
        // counted.
        song.reset();
        EXPECT_EQ(allocator.live(), 0u);
        EXPECT_FALSE(allocator.released_unknown_block());
    }
    EXPECT_EQ(allocations, 1 + 3 + 2);  // the record, three patterns, two samples
    // Fails each allocation in turn, counting from 1. The clean-up must free what was obtained and
    // nothing else; a pointer slot not yet filled would show as an unknown block.
    for (int fail_at = 1; fail_at <= allocations; ++fail_at) {
        SCOPED_TRACE(fail_at);
        CountingAllocator allocator(fail_at);
        EXPECT_EQ(load_bytes(bytes), nullptr);
        EXPECT_EQ(allocator.live(), 0u);
        EXPECT_FALSE(allocator.released_unknown_block());
    }
}

TEST(SongLoadFailures, FreeOfNullDoesNothing) {
    CountingAllocator allocator;
    // Called directly because unique_ptr skips its deleter for a null pointer, so no failed load
    // above reaches this case.
    song_free(nullptr);
    EXPECT_FALSE(allocator.released_unknown_block());
}

}  // namespace
