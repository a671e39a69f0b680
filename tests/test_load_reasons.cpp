// Why a load failed: every loader sets player_last_failure, the file and memory forms alike, and a
// success sets PLAYER_FAILURE_NONE again. Null results, no open descriptor and no block left
// behind stay as they were.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "authoring/mod_writer.h"
#include "player/failure.h"
#include "player/song.h"
#include "player/song_info.h"
#include "player/sound.h"
#include "tests/support/loader_fixture.h"
#include "tests/support/wav_fixture.h"

namespace {

// Short names, so that a row of the case tables below fits on a line.
constexpr PlayerFailure NONE = PLAYER_FAILURE_NONE;
constexpr PlayerFailure NO_FILE = PLAYER_FAILURE_NO_FILE;
constexpr PlayerFailure READ = PLAYER_FAILURE_READ;
constexpr PlayerFailure NOT_A_MOD = PLAYER_FAILURE_NOT_A_MOD;
constexpr PlayerFailure NOT_A_WAV = PLAYER_FAILURE_NOT_A_WAV;
constexpr PlayerFailure UNSUPPORTED = PLAYER_FAILURE_UNSUPPORTED;
constexpr PlayerFailure TRUNCATED = PLAYER_FAILURE_TRUNCATED;
constexpr PlayerFailure TOO_LARGE = PLAYER_FAILURE_TOO_LARGE;
constexpr PlayerFailure OUT_OF_MEMORY = PLAYER_FAILURE_OUT_OF_MEMORY;
constexpr PlayerFailure BAD_ARGUMENT = PLAYER_FAILURE_BAD_ARGUMENT;

// A reason left from an earlier load must not survive the next one.
void stale_reason() { player_set_failure(PLAYER_FAILURE_BUSY); }

// Whole lines are added until there is enough, then the text is cut to the exact size: for 900
// bytes, 29 lines of 32 make 928, of which 900 are kept.
std::string text_file(size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += "root:x:0:0:root:/root:/bin/bash\n";
    return text.substr(0, bytes);
}

std::vector<uint8_t> bytes_of(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> song_with_tag(const char *tag) {
    std::vector<uint8_t> bytes = mod_file_bytes(mod_one_pattern_song());
    // The four-character tag of a MOD stands at offset 1080. Everything else stays a valid song,
    // so the tag alone decides the result.
    memcpy(bytes.data() + 1080, tag, 4);
    return bytes;
}

// A loader by name and from memory; each frees what it loaded. Result: whether it loaded.
using ByName = std::function<bool(const char *)>;
using FromMemory = std::function<bool(const void *, size_t)>;

// Frees what a load gave, keeping the reason it set.
template <typename Loaded, typename Free>
bool freed(Loaded *loaded, Free free_it) {
    // The reason is read before the free and put back after it, so nothing the free does can hide
    // what the load reported. After a failed load the free function is called with null and must
    // accept it.
    const PlayerFailure reason = player_last_failure();
    free_it(loaded);
    player_set_failure(reason);
    return loaded != nullptr;
}

const ByName SONG_LOAD = [](const char *p) { return freed(song_load(p), song_free); };
const ByName SONG_INFO_LOAD = [](const char *p) {
    return freed(song_load_with_info(p, SONG_FORMATS_EXTENDED, nullptr), song_free);
};
const ByName SOUND_LOAD = [](const char *p) { return freed(sound_load(p), sound_free); };
const ByName SOUND_WAV_LOAD = [](const char *p) { return freed(sound_load_wav(p), sound_free); };
const FromMemory SONG_MEMORY = [](const void *d, size_t n) { return freed(song_load_memory(d, n), song_free); };
const FromMemory SONG_INFO_MEMORY = [](const void *d, size_t n) {
    return freed(song_load_with_info_memory(d, n, SONG_FORMATS_EXTENDED, nullptr), song_free);
};
const FromMemory SOUND_MEMORY = [](const void *d, size_t n) { return freed(sound_load_memory(d, n), sound_free); };
const FromMemory SOUND_WAV_MEMORY = [](const void *d, size_t n) {
    return freed(sound_load_wav_memory(d, n), sound_free);
};

// What a loader gives for the bytes, by name and from memory: the reason, checked to agree.
PlayerFailure reason_of(const std::vector<uint8_t> &bytes, const ByName &load, const FromMemory &load_memory) {
    // The allocator is in place before either load, so its live count at the end covers both.
    ScratchFile file(bytes);
    CountingAllocator allocator;
    // Counted once the scratch file exists, so that anything the file itself holds open is part of
    // the baseline.
    const int before = open_descriptor_count();
    // The stale reason is BUSY, which no case expects, so a loader that forgets to set its reason
    // is caught on success as well as on failure. It is set again before the second load, which
    // would otherwise inherit the first one's answer.
    stale_reason();
    const bool from_file = load(file.path());
    const PlayerFailure file_reason = player_last_failure();
    EXPECT_EQ(open_descriptor_count(), before);
    stale_reason();
    const bool from_memory = load_memory(bytes.data(), bytes.size());
    const PlayerFailure memory_reason = player_last_failure();
    EXPECT_EQ(file_reason, memory_reason) << "the file and memory forms disagree";
    // Result and reason must agree: a load gives a block exactly when its reason is NONE.
    EXPECT_EQ(from_file, file_reason == NONE);
    EXPECT_EQ(from_memory, memory_reason == NONE);
    EXPECT_EQ(allocator.live(), 0u);
    return file_reason;
}

TEST(LoadReasons, SongFiles) {
    std::vector<uint8_t> xm = bytes_of("Extended Module: a song");
    // Padded with zeros past the length of a MOD header, so that the signature at the front has to
    // be noticed although there is room for a MOD tag. The 18-byte case in the table shows that it
    // is noticed without a full header too.
    xm.resize(3000, 0);
    std::vector<uint8_t> s3m(3000, 0);
    memcpy(s3m.data() + 44, "SCRM", 4);
    std::vector<uint8_t> high_order = mod_file_bytes(mod_one_pattern_song());
    // The order table starts at offset 952. An entry of 200 calls for patterns 0 to 200; at four
    // channels, 1024 bytes each, that is 205,824 bytes, far more than the file has, hence
    // TRUNCATED.
    high_order[952 + 5] = 200;
    const std::vector<uint8_t> whole = mod_file_bytes(mod_one_pattern_song());
    ModSong two_samples = mod_one_pattern_song();
    // A 100-byte sample at the end of the file. Cutting 101 bytes removes it and the last byte of
    // the sample before it, while cutting 1 byte shortens only the last sample.
    two_samples.samples[1] = mod_sample(100);
    const std::vector<uint8_t> two = mod_file_bytes(two_samples);

    // The two expected reasons are for song_load and for song_load_with_info with the extended
    // formats. They differ in three rows: the tags M!K! and 3CHN, and a last sample cut short,
    // which only the second accepts.
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        PlayerFailure song_load, with_info;
    } cases[] = {
        {"a song", whole, NONE, NONE},
        {"an empty file", {}, NOT_A_MOD, NOT_A_MOD},
        {"text, shorter than a header", bytes_of(text_file(900)), NOT_A_MOD, NOT_A_MOD},
        {"text, longer than a header", bytes_of(text_file(5000)), NOT_A_MOD, NOT_A_MOD},
        {"a WAV", wav_file_bytes(22050, std::vector<uint8_t>(3000, 128)), NOT_A_MOD, NOT_A_MOD},
        {"an XM", xm, UNSUPPORTED, UNSUPPORTED},
        {"an XM shorter than a MOD header", bytes_of("Extended Module: x"), UNSUPPORTED, UNSUPPORTED},
        {"an S3M", s3m, UNSUPPORTED, UNSUPPORTED},
        {"tag FLT8", song_with_tag("FLT8"), UNSUPPORTED, UNSUPPORTED},
        {"tag 16CH", song_with_tag("16CH"), UNSUPPORTED, UNSUPPORTED},
        {"tag 10CN", song_with_tag("10CN"), UNSUPPORTED, UNSUPPORTED},
        {"tag M!K!: the extended formats' only", song_with_tag("M!K!"), UNSUPPORTED, NONE},
        {"tag 3CHN", song_with_tag("3CHN"), UNSUPPORTED, NONE},
        {"an order entry of 200", high_order, TRUNCATED, TRUNCATED},
        {"ends inside the patterns", std::vector<uint8_t>(whole.begin(), whole.begin() + 1500), TRUNCATED, TRUNCATED},
        {"ends inside a sample before the last", std::vector<uint8_t>(two.begin(), two.end() - 101), TRUNCATED,
         TRUNCATED},
        {"ends inside the last sample", std::vector<uint8_t>(two.begin(), two.end() - 1), TRUNCATED, NONE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reason_of(c.bytes, SONG_LOAD, SONG_MEMORY), c.song_load);
        EXPECT_EQ(reason_of(c.bytes, SONG_INFO_LOAD, SONG_INFO_MEMORY), c.with_info);
    }
}

TEST(LoadReasons, SoundFiles) {
    const std::vector<uint8_t> samples(100, 0x90);
    // The canonical file has a 44-byte header: the form type at offset 8 and the data size at
    // offset 40, which the variants below overwrite in place.
    const std::vector<uint8_t> canonical = wav_file_bytes(22050, samples);
    std::vector<uint8_t> riff_avi = canonical;
    memcpy(riff_avi.data() + 8, "AVI ", 4);
    std::vector<uint8_t> rifx = canonical;
    memcpy(rifx.data(), "RIFX", 4);
    std::vector<uint8_t> over_claimed = canonical;
    over_claimed[40] = 0xFF;  // 511 bytes claimed, 100 there
    over_claimed[41] = 0x01;
    const WavChunk list{"LIST", bytes_of("INFOISFT\x05\0\0\0Lavf\0")};
    const WavChunk data = data_chunk(samples);
    // The arguments are channels, rate and bits; a fourth, where given, is the format tag, such as
    // 3 for float or 0x11 for IMA ADPCM.
    WavChunk short_format = fmt_chunk(1, 22050, 8);
    short_format.body.resize(14);  // WAVEFORMAT without its bits per sample

    // sound_load takes the canonical layout alone and calls most other WAVs UNSUPPORTED.
    // sound_load_wav also takes 16 bits, stereo, extra chunks and data shorter than claimed. For
    // the latter, 1000 is accepted as a rate and 999 is not, and a file that ends without its
    // format or data chunk is TRUNCATED.
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        PlayerFailure sound_load, sound_load_wav;
    } cases[] = {
        {"canonical", canonical, NONE, NONE},
        {"an empty file", {}, NOT_A_WAV, NOT_A_WAV},
        {"text", bytes_of(text_file(2000)), NOT_A_WAV, NOT_A_WAV},
        {"a MOD", mod_file_bytes(mod_one_pattern_song()), NOT_A_WAV, NOT_A_WAV},
        {"RIFF of an AVI", riff_avi, NOT_A_WAV, NOT_A_WAV},
        {"big-endian RIFX", rifx, NOT_A_WAV, UNSUPPORTED},
        {"cut inside the header", std::vector<uint8_t>(canonical.begin(), canonical.begin() + 30), TRUNCATED,
         TRUNCATED},
        {"cut inside the data", std::vector<uint8_t>(canonical.begin(), canonical.end() - 1), TRUNCATED, NONE},
        {"a data size beyond the file", over_claimed, TRUNCATED, NONE},
        {"16 bits", riff_wave({fmt_chunk(1, 22050, 16), data}), UNSUPPORTED, NONE},
        {"stereo", riff_wave({fmt_chunk(2, 22050, 8), data}), UNSUPPORTED, NONE},
        {"LIST before the data", riff_wave({fmt_chunk(1, 22050, 8), list, data}), UNSUPPORTED, NONE},
        {"three channels", riff_wave({fmt_chunk(3, 22050, 8), data}), UNSUPPORTED, UNSUPPORTED},
        {"32-bit float", riff_wave({fmt_chunk(1, 22050, 32, 3), data}), UNSUPPORTED, UNSUPPORTED},
        {"IMA ADPCM", riff_wave({fmt_chunk(1, 22050, 4, 0x11), data}), UNSUPPORTED, UNSUPPORTED},
        {"rate 0", riff_wave({fmt_chunk(1, 0, 8), data}), UNSUPPORTED, UNSUPPORTED},
        {"rate 999", riff_wave({fmt_chunk(1, 999, 8), data}), UNSUPPORTED, UNSUPPORTED},
        {"rate 1000", riff_wave({fmt_chunk(1, 1000, 8), data}), UNSUPPORTED, NONE},
        {"rate 1,000,000", riff_wave({fmt_chunk(1, 1000000, 8), data}), UNSUPPORTED, UNSUPPORTED},
        {"rate 4,000,000,000", riff_wave({fmt_chunk(1, 4000000000u, 8), data}), UNSUPPORTED, UNSUPPORTED},
        {"a format chunk of 14 bytes", riff_wave({short_format, data}), UNSUPPORTED, TRUNCATED},
        {"no data chunk", riff_wave({fmt_chunk(1, 22050, 8), list}), UNSUPPORTED, TRUNCATED},
        {"no format chunk", riff_wave({list, data}), UNSUPPORTED, TRUNCATED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row runs four loads: both loaders, each by name and from memory.
        EXPECT_EQ(reason_of(c.bytes, SOUND_LOAD, SOUND_MEMORY), c.sound_load);
        EXPECT_EQ(reason_of(c.bytes, SOUND_WAV_LOAD, SOUND_WAV_MEMORY), c.sound_load_wav);
    }
}

// What only a name, the system or the allocator can cause, for every loader.
TEST(LoadReasons, NamesFoldersArgumentsAndMemory) {
    const std::vector<uint8_t> song = mod_file_bytes(mod_one_pattern_song());
    const std::vector<uint8_t> sound = wav_file_bytes(22050, std::vector<uint8_t>(100, 0x90));
    ScratchFile song_file(song), sound_file(sound);
    // The folder exists and can be opened for reading, but reading from it fails, so its reason is
    // READ and not NO_FILE.
    const std::string missing = ::testing::TempDir() + "no_such_file", folder = ::testing::TempDir();
    const std::string in_missing_folder = ::testing::TempDir() + "no_such_folder/x.mod";

    // The four arrays run in parallel: entry l of each belongs to the same loader, with songs at 0
    // and 1 and sounds at 2 and 3. A loader added here needs an entry in all of them, and the
    // loop's limit and the l < 2 test below must follow.
    const ByName by_name[] = {SONG_LOAD, SONG_INFO_LOAD, SOUND_LOAD, SOUND_WAV_LOAD};
    const char *const loaded_path[] = {song_file.path(), song_file.path(), sound_file.path(), sound_file.path()};
    const FromMemory from_memory[] = {SONG_MEMORY, SONG_INFO_MEMORY, SOUND_MEMORY, SOUND_WAV_MEMORY};
    const std::vector<uint8_t> *const loaded_bytes[] = {&song, &song, &sound, &sound};

    for (int l = 0; l < 4; ++l) {
        SCOPED_TRACE(l);
        const int before = open_descriptor_count();
        const struct {
            const char *name;
            PlayerFailure reason;
        } names[] = {{missing.c_str(), NO_FILE}, {in_missing_folder.c_str(), NO_FILE}, {folder.c_str(), READ},
                     {nullptr, BAD_ARGUMENT}};
        for (const auto &n : names) {
            stale_reason();
            EXPECT_FALSE(by_name[l](n.name));
            EXPECT_EQ(player_last_failure(), n.reason) << (n.name ? n.name : "null");
        }
        EXPECT_EQ(open_descriptor_count(), before);
        // A real text file from outside the test. Where it cannot be read the check is left out,
        // since the reason would then be a different one.
        if (access("/etc/passwd", R_OK) == 0) {
            stale_reason();
            EXPECT_FALSE(by_name[l]("/etc/passwd"));
            EXPECT_EQ(player_last_failure(), l < 2 ? NOT_A_MOD : NOT_A_WAV);
        }

        stale_reason();
        // The size is not zero, so it is the null pointer that has to be refused.
        EXPECT_FALSE(from_memory[l](nullptr, 100));
        EXPECT_EQ(player_last_failure(), BAD_ARGUMENT);

        // Every allocation in turn fails, until the load needs no more.
        for (int fail_at = 1;; ++fail_at) {
            // A new allocator for each round, so its count starts afresh and allocation number
            // fail_at is the one refused. A load that needs two blocks fails in rounds 1 and 2 and
            // succeeds in round 3, which ends the loop.
            CountingAllocator allocator(fail_at);
            stale_reason();
            const bool loaded = by_name[l](loaded_path[l]);
            // Holds for failed rounds as well: blocks obtained before the refused one must have
            // been given back.
            EXPECT_EQ(allocator.live(), 0u);
            if (loaded) {
                EXPECT_EQ(player_last_failure(), NONE);
                break;
            }
            EXPECT_EQ(player_last_failure(), OUT_OF_MEMORY) << "allocation " << fail_at;
            // The first allocator has already spent its failure on the load by name, so the memory
            // form gets its own. It is expected to fail at the same number, so it must make at
            // least as many allocations as the form by name.
            CountingAllocator again(fail_at);
            stale_reason();
            EXPECT_FALSE(from_memory[l](loaded_bytes[l]->data(), loaded_bytes[l]->size()));
            EXPECT_EQ(player_last_failure(), OUT_OF_MEMORY) << "allocation " << fail_at << " from memory";
        }
    }
}

// Through a pipe the size of what comes is unknown: a data size that, played twice over for a
// rate under 1046 Hz, needs more than 4 GiB is too large before anything is allocated.
TEST(LoadReasons, ASoundTooLargeForTheRecord) {
    // The chunk claims 4,294,967,280 bytes and carries two. Played twice over, the claim becomes
    // 8,589,934,560, beyond the 4,294,967,296 of 4 GiB. The rate of 1000 is the lowest accepted
    // and under the 1046 Hz that brings the doubling.
    const std::vector<uint8_t> bytes = riff_wave({fmt_chunk(1, 1000, 8), data_chunk({0x80, 0x80}, 0xFFFFFFF0)});
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The few bytes fit in the pipe's own buffer, so the write finishes although nobody is reading
    // yet.
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), (ssize_t)bytes.size());
    // With the writing end closed, a reader that gets past these bytes meets the end of the file
    // instead of waiting for ever.
    close(ends[1]);
    // The loader takes only a name, and this one leads to the pipe's reading end. It is valid only
    // while that descriptor is open, so the close comes last.
    const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
    CountingAllocator allocator;
    stale_reason();
    EXPECT_EQ(sound_load_wav(path.c_str()), nullptr);
    EXPECT_EQ(player_last_failure(), TOO_LARGE);
    EXPECT_EQ(allocator.allocations(), 0);
    close(ends[0]);
}

TEST(LoadReasons, EveryReasonHasItsOwnShortText) {
    std::set<std::string> texts;
    // Runs over every value from NONE to NO_TRANSFER. A reason added after NO_TRANSFER is not
    // checked until this limit and the count below are moved.
    for (int r = PLAYER_FAILURE_NONE; r <= PLAYER_FAILURE_NO_TRANSFER; ++r) {
        const std::string text = player_failure_text((PlayerFailure)r);
        EXPECT_FALSE(text.empty());
        EXPECT_LE(text.size(), 45u) << text;
        EXPECT_NE(text, "unknown failure") << r;
        texts.insert(text);
    }
    // The set drops duplicates, so two reasons sharing a text would leave it one short.
    EXPECT_EQ(texts.size(), (size_t)PLAYER_FAILURE_NO_TRANSFER + 1);
    // 200 lies outside the reasons and gets the fallback text, which the loop has shown no real
    // reason to use.
    EXPECT_STREQ(player_failure_text((PlayerFailure)200), "unknown failure");
}

}  // namespace
