// Loading from memory gives what loading the same bytes from a file gives: the same Song, byte
// for byte, for every real song the tests use and for the demo's own files, and the same Sound.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "authoring/mod_writer.h"
#include "player/failure.h"
#include "player/song.h"
#include "player/song_info.h"
#include "player/sound.h"
#include "tests/support/loader_fixture.h"
#include "tests/support/real_songs.h"
#include "tests/support/song_fixture.h"

namespace {

// Every field, every pattern cell, every sample byte, and the loop pointers as offsets.
void expect_same_song(const Song &a, const Song &b) {
    EXPECT_EQ(a.channel_count, b.channel_count);
    EXPECT_EQ(a.song_length, b.song_length);
    // The whole order array is compared, entries past song_length included, so what a load leaves
    // in the unused part must match as well.
    EXPECT_EQ(memcmp(a.orders, b.orders, sizeof a.orders), 0);
    // One size serves every pattern: channel_count cells for each of the PATTERN_ROWS rows.
    const size_t pattern_bytes = (size_t)a.channel_count * PATTERN_ROWS * sizeof(PatternCell);
    for (int p = 0; p < SONG_MAX_PATTERNS; ++p) {
        // ASSERT, not EXPECT: a pattern present in only one Song must end the helper before memcmp
        // is handed a null pointer. It returns from this helper only, and the calling test carries
        // on.
        ASSERT_EQ(a.patterns[p] == nullptr, b.patterns[p] == nullptr) << "pattern " << p;
        if (!a.patterns[p]) continue;
        EXPECT_EQ(memcmp(a.patterns[p], b.patterns[p], pattern_bytes), 0) << "pattern " << p;
    }
    EXPECT_EQ(memcmp(a.sample_volume, b.sample_volume, sizeof a.sample_volume), 0);
    for (int n = 0; n < SONG_SAMPLE_SLOTS; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(a.sample_start[n] == nullptr, b.sample_start[n] == nullptr);
        if (!a.sample_start[n]) continue;
        // Each Song has its sample data at its own addresses, so only distances from sample_start
        // can be compared. This length also bounds the memcmp below.
        const ptrdiff_t end = a.sample_end[n] - a.sample_start[n];
        EXPECT_EQ(b.sample_end[n] - b.sample_start[n], end);
        EXPECT_EQ(b.sample_loop[n] - b.sample_start[n], a.sample_loop[n] - a.sample_start[n]);
        EXPECT_EQ(memcmp(a.sample_start[n], b.sample_start[n], (size_t)end), 0);
    }
}

std::vector<std::string> songs_to_compare() {
    std::vector<std::string> songs = real_song_files();
    // The demo's module comes from the build directory and must be there already. It also keeps
    // the list from being empty when there are no real songs.
    songs.push_back(std::string(MODPLAYER_BINARY_DIR) + "/music.mod");
    return songs;
}

TEST(LoadMemory, EveryRealSongLoadsFromMemoryAsFromItsFile) {
    int compared = 0;
    for (const std::string &path : songs_to_compare()) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = read_bytes(path);
        ASSERT_FALSE(bytes.empty());
        SongPtr from_file(song_load(path.c_str()));
        SongPtr from_memory(song_load_memory(bytes.data(), bytes.size()));
        ASSERT_TRUE(from_file && from_memory);
        // Both loads have run by now, so this is the reason left by the later one, from memory.
        EXPECT_EQ(player_last_failure(), PLAYER_FAILURE_NONE);
        expect_same_song(*from_file, *from_memory);

        SongInfo file_info, memory_info;
        SongPtr with_info(song_load_with_info(path.c_str(), SONG_FORMATS_EXTENDED, &file_info));
        SongPtr with_info_memory(song_load_with_info_memory(bytes.data(), bytes.size(), SONG_FORMATS_EXTENDED,
                                                            &memory_info));
        ASSERT_TRUE(with_info && with_info_memory);
        // The Song loaded with info is held against the plain load, so this also shows that
        // accepting the extended formats changes nothing for these songs.
        expect_same_song(*from_file, *with_info_memory);
        // memcmp covers padding too, and neither struct is initialised here, so the loads must
        // write every byte alike.
        EXPECT_EQ(memcmp(&file_info, &memory_info, sizeof file_info), 0);
        ++compared;
    }
    // Fails if the loop had nothing to compare, which would otherwise pass silently.
    EXPECT_GE(compared, 1);
}

// The bytes belong to the caller: the Song copies what it keeps, so they may change or go once
// the load returns. A size shorter than the song is the file's end, however much lies beyond.
TEST(LoadMemory, TheSongOwnsItsBytesAndTheSizeIsTheEnd) {
    ModSong mod = mod_one_pattern_song();
    mod.samples[1] = mod_sample(300, 50, 100, 200, 3);
    std::vector<uint8_t> bytes = mod_file_bytes(mod);
    const size_t size = bytes.size();
    SongPtr reference(song_load_memory(bytes.data(), size));
    ASSERT_TRUE(reference);
    // The size was taken before this, so the 5000 bytes of 0x55 lie beyond the song's end. The
    // vector may move when it grows, so data() is asked for again below.
    bytes.resize(size + 5000, 0x55);
    // The missing byte is still there in the vector; only the size passed says that the song ends
    // before it.
    EXPECT_EQ(song_load_memory(bytes.data(), size - 1), nullptr);
    EXPECT_EQ(player_last_failure(), PLAYER_FAILURE_TRUNCATED);
    SongPtr song(song_load_memory(bytes.data(), size));
    ASSERT_TRUE(song);
    // A Song that still pointed into the buffer would now show 0xAA and differ from the reference.
    std::fill(bytes.begin(), bytes.end(), 0xAA);
    expect_same_song(*reference, *song);
}

TEST(LoadMemory, TheDemosSoundLoadsFromMemoryAsFromItsFile) {
    const std::string path = std::string(MODPLAYER_BINARY_DIR) + "/effect.wav";
    std::vector<uint8_t> bytes = read_bytes(path);
    ASSERT_FALSE(bytes.empty());
    // Both pairs must have the same type to share one list, so the two file loaders need one
    // signature and the two memory loaders another.
    for (const auto &[load, load_memory] :
         {std::make_pair(sound_load, sound_load_memory), std::make_pair(sound_load_wav, sound_load_wav_memory)}) {
        Sound *from_file = load(path.c_str());
        Sound *from_memory = load_memory(bytes.data(), bytes.size());
        ASSERT_TRUE(from_file && from_memory);
        EXPECT_EQ(from_file->period, from_memory->period);
        EXPECT_EQ(from_file->volume, from_memory->volume);
        ASSERT_EQ(from_file->length, from_memory->length);
        // The samples follow directly after the Sound's own fields, in the same block, and do not
        // point into the caller's bytes.
        EXPECT_EQ(from_memory->data, (int8_t *)(from_memory + 1));
        EXPECT_EQ(memcmp(from_file->data, from_memory->data, from_file->length), 0);
        sound_free(from_file);
        sound_free(from_memory);
    }
}

}  // namespace
