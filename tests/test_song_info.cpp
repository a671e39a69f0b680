// song_load_with_info: what it keeps beyond the Song (title, names, finetunes, loops), the tags
// and the 15-sample layout it reads in addition, and that its standard formats are song_load's.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "player/song_info.h"
#include "tests/support/song_fixture.h"

namespace {

// Builds small MOD songs in memory, turns them into file bytes, loads them back and compares the
// Song and SongInfo with what went in. small_song is the shared base: tests change its tag,
// channels, samples or patterns before mod_file_bytes lays it out. load_bytes then takes those
// bytes through a temporary file, so damaged or rearranged bytes reach the same loader as a
// well-formed song. soundtracker_bytes cuts the 31-sample layout down to the 15-sample one, whose
// songs have no tag to be recognised by.
ModSong small_song(const std::string &tag = "M.K.", int channels = 4) {
    ModSong mod;
    mod.tag = tag;
    mod.channels = channels;
    // The \x01 escape ends at the w, which is no hex digit, so the title holds one control byte
    // there; the loaded title must show a dot in its place.
    mod.title = "Title\x01with a control";
    mod.add_pattern();
    mod.cell(0, 0, 0) = mod_note(37, 1);
    // samples[] counts from 0 while SongInfo and the pattern cells count from 1, so this is sample
    // 1: 64 bytes long, with a loop of 32 bytes from byte 8.
    mod.samples[0] = test_sample(64, 40, 8, 32);
    mod.samples[0].name = "lead";
    // Finetune is a signed four-bit value: 15 - 16 = -1, whereas the 7 below stays 7.
    mod.samples[0].finetune = 0x0F;  // -1
    mod.samples[1] = test_sample(32, 64);
    mod.samples[1].finetune = 7;
    mod.samples[2].name = "a name, no data";
    return mod;
}

// Returns null when the load is refused. Otherwise the caller owns the Song, which is why the
// tests wrap the result in a SongPtr.
Song *load_bytes(const std::vector<uint8_t> &bytes, uint32_t formats, SongInfo *info) {
    const std::string path = temp_file_path(".mod");
    EXPECT_TRUE(write_file(path, bytes));
    Song *song = song_load_with_info(path.c_str(), formats, info);
    // The file goes before the tests look at the Song, so whatever they read from it must already
    // be in memory.
    remove(path.c_str());
    return song;
}

TEST(SongInfo, KeepsTitleNamesFinetunesAndLoopsAsPrintableText) {
    SongInfo info;
    SongPtr song = load_mod_song_with_info(small_song(), &info);
    ASSERT_TRUE(song);
    EXPECT_STREQ(info.title, "Title.with a control");
    EXPECT_STREQ(info.tag, "M.K.");
    EXPECT_EQ(info.sample_count, 31);
    EXPECT_EQ(info.restart_position, 0x7F);
    EXPECT_STREQ(info.sample_name[1], "lead");
    EXPECT_STREQ(info.sample_name[3], "a name, no data");
    // Slot 0 belongs to no sample, as instrument numbers start at 1, and its name stays empty.
    EXPECT_STREQ(info.sample_name[0], "");
    EXPECT_EQ(info.sample_finetune[1], -1);
    EXPECT_EQ(info.sample_finetune[2], 7);
    EXPECT_EQ(info.sample_length[1], 64u);
    EXPECT_EQ(info.sample_loop_start[1], 8u);
    EXPECT_EQ(info.sample_loop_length[1], 32u);
    // Sample 2 was made without a loop, which SongInfo reports as a loop length of 0.
    EXPECT_EQ(info.sample_loop_length[2], 0u);
}

TEST(SongInfo, StandardFormatsGiveExactlyWhatSongLoadGives) {
    const ModSong mod = small_song();
    SongPtr plain = load_mod_song(mod);
    SongInfo info;
    const std::vector<uint8_t> bytes = mod_file_bytes(mod);
    SongPtr with_info(load_bytes(bytes, SONG_FORMATS_STANDARD, &info));
    ASSERT_TRUE(plain && with_info);
    EXPECT_EQ(plain->channel_count, with_info->channel_count);
    EXPECT_EQ(plain->song_length, with_info->song_length);
    EXPECT_EQ(memcmp(plain->orders, with_info->orders, sizeof plain->orders), 0);
    // One pattern is 64 rows of 4 channels at 4 bytes a cell, 1024 bytes in all.
    EXPECT_EQ(memcmp(plain->patterns[0], with_info->patterns[0], 4 * 64 * 4), 0);
    EXPECT_EQ(memcmp(plain->sample_volume, with_info->sample_volume, sizeof plain->sample_volume), 0);
    for (int n = 1; n < SONG_SAMPLE_SLOTS; ++n) {
        // The two Songs hold their samples at different addresses, so ends and loops are compared
        // as distances from each sample's start.
        EXPECT_EQ(plain->sample_end[n] - plain->sample_start[n], with_info->sample_end[n] - with_info->sample_start[n]);
        EXPECT_EQ(plain->sample_loop[n] - plain->sample_start[n], with_info->sample_loop[n] - with_info->sample_start[n]);
    }
}

TEST(SongInfo, ExtendedTagsGiveTheirChannelsAndStandardLoadsRefuseThem) {
    const struct {
        const char *tag;
        int channels;
    } tags[] = {{"M!K!", 4}, {"1CHN", 1}, {"2CHN", 2}, {"3CHN", 3}, {"4CHN", 4}, {"5CHN", 5},
                {"7CHN", 7}, {"OKTA", 8}, {"CD81", 8}};
    for (const auto &t : tags) {
        SCOPED_TRACE(t.tag);
        // The channel count must go with the tag, since it sets the size of a pattern and so where
        // the sample data begins.
        const std::vector<uint8_t> bytes = mod_file_bytes(small_song(t.tag, t.channels));
        SongInfo info;
        SongPtr song(load_bytes(bytes, SONG_FORMATS_EXTENDED, &info));
        ASSERT_TRUE(song);
        EXPECT_EQ(song->channel_count, t.channels);
        EXPECT_STREQ(info.tag, t.tag);
        // This refused load reuses info, so it has to follow the tag check above: a failed load
        // clears the record.
        EXPECT_FALSE(SongPtr(load_bytes(bytes, SONG_FORMATS_STANDARD, &info)));
        EXPECT_FALSE(load_mod_song(small_song(t.tag, t.channels)));
    }
    for (const char *refused : {"9CHN", "10CH", "FLT8", "M&K!"}) {
        SCOPED_TRACE(refused);
        SongInfo info;
        // Filled with a nonzero byte first, so that an empty title afterwards proves the loader
        // cleared it.
        memset(&info, 0x55, sizeof info);
        EXPECT_FALSE(SongPtr(load_bytes(mod_file_bytes(small_song(refused)), SONG_FORMATS_EXTENDED, &info)));
        EXPECT_EQ(info.title[0], 0) << "the record is zeroed on failure";
    }
}

// A 15-sample Soundtracker file made from a 31-sample one: title, 15 headers, length, restart and
// orders, then the patterns (from byte 600) and the data of samples 1 .. 15.
std::vector<uint8_t> soundtracker_bytes(const ModSong &mod) {
    const std::vector<uint8_t> full = mod_file_bytes(mod);
    // A 20-byte title and fifteen 30-byte headers end at byte 470, where the length byte comes
    // next, followed by the restart byte at 471.
    std::vector<uint8_t> out(full.begin(), full.begin() + 20 + 15 * 30);
    out.push_back(full[950]);
    out.push_back(full[951]);
    // The 128 orders land at bytes 472 to 599. The next insert starts at 1084 to leave out the
    // four tag bytes at 1080, which puts the patterns at 600.
    out.insert(out.end(), full.begin() + 952, full.begin() + 1080);
    out.insert(out.end(), full.begin() + 1084, full.end());  // samples 16 .. 31 are empty here
    return out;
}

TEST(SongInfo, ReadsA15SampleSoundtrackerSongAndRefusesNoiseWithoutATag) {
    ModSong mod = small_song();
    mod.title = "soundtracker";
    // Without a tag a nonzero finetune byte makes the loader refuse the file, as the first damage
    // case shows, so both finetunes of small_song must be cleared.
    mod.samples[0].finetune = 0;
    mod.samples[1].finetune = 0;
    mod.song_length = 2;
    mod.orders[1] = 1;
    mod.add_pattern();
    // Pattern 1, row 5, channel 2 is cell 5 * 4 + 2 = 22 of the loaded pattern. A second pattern
    // also moves the sample data, so the sample comparisons below check that both patterns were
    // counted.
    mod.cell(1, 5, 2) = mod_note(40, 2, 0xC, 0x20);
    SongInfo info;
    SongPtr song(load_bytes(soundtracker_bytes(mod), SONG_FORMATS_EXTENDED, &info));
    ASSERT_TRUE(song);
    EXPECT_EQ(info.sample_count, 15);
    EXPECT_STREQ(info.tag, "");
    EXPECT_STREQ(info.title, "soundtracker");
    EXPECT_EQ(song->channel_count, 4);
    EXPECT_EQ(song->song_length, 2);
    const PatternCell &cell = song->patterns[1][5 * 4 + 2];
    EXPECT_EQ(cell.note, 40);
    EXPECT_EQ(cell.instrument, 2);
    EXPECT_EQ(cell.effect_command, 0xC);
    EXPECT_EQ(memcmp(song->sample_start[1], mod.samples[0].data.data(), 64), 0);
    EXPECT_EQ(memcmp(song->sample_start[2], mod.samples[1].data.data(), 32), 0);
    EXPECT_FALSE(load_bytes(soundtracker_bytes(mod), SONG_FORMATS_STANDARD, &info));

    // Bytes that do not read as a Soundtracker header: a finetune byte, a volume above 64, binary
    // text in a name, no orders; and a file that ends inside a sample before its last.
    const struct {
        const char *what;
        // Offsets are into the 15-sample file. Headers start at byte 20, with finetune at byte 24
        // and volume at byte 25 of each, so 20 + 30 + 25 = 75 is the volume of sample 2. Byte 470
        // is the song length, and 129 is one more than the order table holds.
        size_t at;
        uint8_t value;
    } damage[] = {{"finetune", 20 + 24, 1}, {"volume", 20 + 30 + 25, 65}, {"name", 20 + 3, 0x07},
                  {"no orders", 470, 0}, {"129 orders", 470, 129}};
    for (const auto &d : damage) {
        SCOPED_TRACE(d.what);
        // Each case starts from a fresh copy, so a refusal comes from its one changed byte alone.
        std::vector<uint8_t> bytes = soundtracker_bytes(mod);
        bytes[d.at] = d.value;
        EXPECT_FALSE(SongPtr(load_bytes(bytes, SONG_FORMATS_EXTENDED, &info)));
    }
    std::vector<uint8_t> short_file = soundtracker_bytes(mod);
    // Takes off the 32 bytes of sample 2 and one more, so the file ends one byte short of the end
    // of sample 1. Cutting 32 or fewer would leave sample 1 whole and miss the case.
    short_file.resize(short_file.size() - mod.samples[1].data.size() - 1);
    EXPECT_FALSE(SongPtr(load_bytes(short_file, SONG_FORMATS_EXTENDED, &info)));
}

}  // namespace
