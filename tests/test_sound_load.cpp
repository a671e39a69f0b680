/*
 * Checks sound_load on small WAV files: which headers it takes, how it turns the sample rate into
 * a period and unsigned bytes into signed ones, and that it keeps record and data in one block.
 * Each file starts as the output of wav_file_bytes, is patched at fixed header offsets where a
 * test needs it damaged, and goes through load_bytes, which returns a SoundPtr that frees the
 * Sound. Tests that count memory create the CountingAllocator before the load and let go of the
 * Sound before reading the live blocks.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "authoring/mod_writer.h"
#include "tests/support/loader_fixture.h"
#include "player/sound.h"

namespace {

using SoundPtr = std::unique_ptr<Sound, decltype(&sound_free)>;

// Loads bytes through a scratch file; whatever the result, no descriptor may stay open.
SoundPtr load_bytes(const std::vector<uint8_t> &bytes) {
    ScratchFile file(bytes);
    // Taken once the scratch file is in place, so the comparison after the load sees just what
    // sound_load opened and did not close.
    const int before = open_descriptor_count();
    SoundPtr sound(sound_load(file.path()), sound_free);
    EXPECT_EQ(open_descriptor_count(), before) << "a descriptor was left open";
    return sound;
}

// WAV fields are stored low byte first, unlike those of module files. The casts drop the bits that
// do not fit.
void put_le16(std::vector<uint8_t> &bytes, size_t at, uint32_t value) {
    bytes[at] = (uint8_t)value;
    bytes[at + 1] = (uint8_t)(value >> 8);
}

void put_le32(std::vector<uint8_t> &bytes, size_t at, uint32_t value) {
    put_le16(bytes, at, value & 0xFFFF);
    put_le16(bytes, at + 2, value >> 16);
}

void put_text(std::vector<uint8_t> &bytes, size_t at, const char *text) {
    // Copies exactly four bytes and not up to a terminator, so a text may contain a zero byte but
    // must not be shorter than four.
    std::copy(text, text + 4, bytes.begin() + at);
}

// The middle, lowest and highest unsigned values, which become 0, -128 and 127. The odd count of 3
// also shows that a length need not be even.
const std::vector<uint8_t> kSamples = {0x80, 0x00, 0xFF};

TEST(SoundLoad, SampleRateGivesPeriod) {
    // The period is a constant divided by the rate, with the fraction dropped. 127834 * 28 =
    // 3579352, and that divided by 11025 is 324.66, stored as 324. Doubling the rate to 22050
    // halves the period to 162.
    const std::pair<uint32_t, uint16_t> cases[] = {
        {8000, 447}, {11025, 324}, {22050, 162}, {44100, 81}, {22222, 161},
        {1046, 3421},    // the lowest rate whose period StepTable holds
        {127834, 28},    // the highest whose period is a note's (PERIOD_MIN)
    };
    for (const auto &[rate, period] : cases) {
        SCOPED_TRACE(rate);
        SoundPtr sound = load_bytes(wav_file_bytes(rate, kSamples));
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(sound->period, period);
    }
}

TEST(SoundLoad, SamplesBecomeSignedRightAfterTheRecord) {
    SoundPtr sound = load_bytes(wav_file_bytes(22222, kSamples));
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->volume, 64);
    EXPECT_EQ(sound->length, 3u);
    // The data begins directly behind the record in the same block, so data must not be freed on
    // its own and is valid only while the Sound lives.
    EXPECT_EQ(sound->data, reinterpret_cast<int8_t *>(sound.get() + 1));
    EXPECT_EQ(std::vector<int8_t>(sound->data, sound->data + 3), (std::vector<int8_t>{0, -128, 127}));
}

TEST(SoundLoad, EveryByteIsConverted) {
    std::vector<uint8_t> samples(256);
    for (int i = 0; i < 256; ++i) samples[i] = (uint8_t)i;
    SoundPtr sound = load_bytes(wav_file_bytes(11025, samples));
    ASSERT_NE(sound, nullptr);
    ASSERT_EQ(sound->length, 256u);
    // Each byte has 128 taken off: 0 gives -128, 128 gives 0 and 255 gives 127.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(sound->data[i], i - 128) << i;
}

TEST(SoundLoad, EmptyDataGivesAnEmptySound) {
    SoundPtr sound = load_bytes(wav_file_bytes(22050, {}));
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->length, 0u);
    EXPECT_EQ(sound->period, 162);
    // An empty sound still has a data pointer, one past the record, and a period. Test length, not
    // data, to find out whether there is anything to play.
    EXPECT_EQ(sound->data, reinterpret_cast<int8_t *>(sound.get() + 1));
}

TEST(SoundLoad, BytesAfterTheDataChunkAreIgnored) {
    std::vector<uint8_t> bytes = wav_file_bytes(22050, kSamples);
    // A complete extra chunk: its name, its size 4 in little-endian form, and 4 bytes of content.
    // Each piece is added by its length of four because the size contains zero bytes. None of it
    // may reach length or data.
    for (const char *chunk : {"LIST", "\4\0\0\0", "abcd"}) bytes.insert(bytes.end(), chunk, chunk + 4);
    SoundPtr sound = load_bytes(bytes);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->length, 3u);
    EXPECT_EQ(std::vector<int8_t>(sound->data, sound->data + 3), (std::vector<int8_t>{0, -128, 127}));
}

TEST(SoundLoad, HeadersOtherThanCanonical8BitMonoPcmAreRefused) {
    using Patch = void (*)(std::vector<uint8_t> &);
    // Each patch damages an otherwise good file. Offsets in the 44-byte header: 0 and 8 for the
    // file type, 12 and 16 for the format chunk's name and size, 20 for the format tag, 22 for
    // channels, 24 for the rate, 34 for bits, 36 for the data chunk. The lambdas capture nothing,
    // so they convert to plain function pointers.
    const std::pair<const char *, Patch> cases[] = {
        {"RIFX", [](std::vector<uint8_t> &b) { put_text(b, 0, "RIFX"); }},
        {"not WAVE", [](std::vector<uint8_t> &b) { put_text(b, 8, "AVI "); }},
        {"fmt without its space", [](std::vector<uint8_t> &b) { put_text(b, 12, "fmt\0"); }},
        {"DATA in capitals", [](std::vector<uint8_t> &b) { put_text(b, 36, "DATA"); }},
        {"16 bits", [](std::vector<uint8_t> &b) { put_le16(b, 34, 16); }},
        {"4 bits", [](std::vector<uint8_t> &b) { put_le16(b, 34, 4); }},
        {"stereo", [](std::vector<uint8_t> &b) { put_le16(b, 22, 2); }},
        {"no channels", [](std::vector<uint8_t> &b) { put_le16(b, 22, 0); }},
        {"format tag 2", [](std::vector<uint8_t> &b) { put_le16(b, 20, 2); }},
        {"format tag 2, two channels", [](std::vector<uint8_t> &b) {
             // Tag and channel count are equal in a good file, 1 and 1. Here they are equal again
             // at 2, and at 0 in the case after next, so each must be compared with 1 and not with
             // the other.
             put_le16(b, 20, 2);
             put_le16(b, 22, 2);
         }},
        {"format tag 0, no channels", [](std::vector<uint8_t> &b) {
             put_le16(b, 20, 0);
             put_le16(b, 22, 0);
         }},
        {"format tag 0x101", [](std::vector<uint8_t> &b) { put_le16(b, 20, 0x101); }},
        {"longer format chunk", [](std::vector<uint8_t> &b) {
             put_le32(b, 16, 18);
             b.insert(b.begin() + 36, {0, 0});  // cbSize: "data" now starts at 38
         }},
        {"a chunk before the data", [](std::vector<uint8_t> &b) {
             // A well-formed chunk of 12 bytes: name, size 4, and a sample count of 3. It moves
             // "data" from 36 to 48, and the loader does not search for it there.
             const uint8_t fact[] = {'f', 'a', 'c', 't', 4, 0, 0, 0, 3, 0, 0, 0};
             b.insert(b.begin() + 36, fact, fact + sizeof fact);
         }},
        // A period must index StepTable (3424 at most) and cannot come from a rate of 0.
        {"rate 0", [](std::vector<uint8_t> &b) { put_le32(b, 24, 0); }},
        {"rate 1", [](std::vector<uint8_t> &b) { put_le32(b, 24, 1); }},
        {"rate 1045", [](std::vector<uint8_t> &b) { put_le32(b, 24, 1045); }},
        // Periods under the notes' range come only from absurd rates (period 27, 3 and 0).
        {"rate 127835", [](std::vector<uint8_t> &b) { put_le32(b, 24, 127835); }},
        {"rate 1000000", [](std::vector<uint8_t> &b) { put_le32(b, 24, 1000000); }},
        {"rate 4000000000", [](std::vector<uint8_t> &b) { put_le32(b, 24, 4000000000u); }},
    };
    for (const auto &[what, patch] : cases) {
        SCOPED_TRACE(what);
        std::vector<uint8_t> bytes = wav_file_bytes(22050, kSamples);
        patch(bytes);
        CountingAllocator allocator;
        EXPECT_EQ(load_bytes(bytes), nullptr);
        // Zero allocations, not just zero live blocks: the whole header, the rate included, has to
        // be checked before memory is asked for.
        EXPECT_EQ(allocator.allocations(), 0);
    }
}

TEST(SoundLoad, ShortFilesFail) {
    const std::vector<uint8_t> bytes = wav_file_bytes(22050, kSamples);
    const std::pair<const char *, std::vector<uint8_t>> cases[] = {
        {"empty file", {}},
        {"header one byte short", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 43)},
        {"header only", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 44)},
        {"data one byte short",
         std::vector<uint8_t>(bytes.begin(), bytes.begin() + 44 + kSamples.size() - 1)},
        {"data size far beyond the file", [&] {
             // Built by a lambda called on the spot, as the table entry needs a changed copy of
             // the file.
             std::vector<uint8_t> b = bytes;
             put_le32(b, 40, 100000);
             return b;
         }()},
    };
    for (const auto &[what, file] : cases) {
        SCOPED_TRACE(what);
        CountingAllocator allocator;
        EXPECT_EQ(load_bytes(file), nullptr);
        // Only leftovers are checked here, since a load may fail before or after it has allocated.
        EXPECT_EQ(allocator.live(), 0u);
    }
}

TEST(SoundLoad, ADataSizeTheFileDoesNotHaveIsRefusedBeforeAnyAllocation) {
    // 4 GiB would be reserved before the read found the file short; a little more than the data
    // (and a pad byte, if the file has one) is as wrong.
    for (const uint32_t claimed : {0xFFFFFFFFu, (uint32_t)kSamples.size() + 2}) {
        SCOPED_TRACE(claimed);
        std::vector<uint8_t> bytes = wav_file_bytes(22050, kSamples);
        put_le32(bytes, 40, claimed);
        CountingAllocator allocator(0, 1 << 20);
        EXPECT_EQ(load_bytes(bytes), nullptr);
        EXPECT_EQ(allocator.allocations(), 0);
        EXPECT_EQ(allocator.live(), 0u);
    }
}

TEST(SoundLoad, FailedAllocationLeavesNothing) {
    // The argument makes the first allocation fail. The refused request is still counted, hence 1
    // allocation and 0 live blocks.
    CountingAllocator allocator(1);
    EXPECT_EQ(load_bytes(wav_file_bytes(22050, kSamples)), nullptr);
    EXPECT_EQ(allocator.allocations(), 1);
    EXPECT_EQ(allocator.live(), 0u);
}

TEST(SoundLoad, OneBlockReleasedByFree) {
    CountingAllocator allocator;
    SoundPtr sound = load_bytes(wav_file_bytes(22050, kSamples));
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(allocator.allocations(), 1);
    // Record and samples are requested together: the size of a Sound plus 3 bytes of data, with no
    // padding after them.
    EXPECT_EQ(allocator.last_size(), sizeof(Sound) + 3);
    // Released before the count is read; otherwise the Sound would live until the end of the test.
    sound.reset();
    EXPECT_EQ(allocator.live(), 0u);
    EXPECT_FALSE(allocator.released_unknown_block());
}

TEST(SoundLoad, FilesThatCannotBeReadGiveNull) {
    const int before = open_descriptor_count();
    EXPECT_EQ(sound_load((::testing::TempDir() + "no_such_file.wav").c_str()), nullptr);
    // A folder can be opened on Linux but not read, so this reaches a later failure than the
    // missing file does, and a descriptor must be closed again.
    EXPECT_EQ(sound_load(::testing::TempDir().c_str()), nullptr);
    EXPECT_EQ(open_descriptor_count(), before);
}

TEST(SoundLoad, FreeOfNullDoesNothing) {
    CountingAllocator allocator;
    // A SoundPtr holding null does not call sound_free, so this case needs a direct call.
    sound_free(nullptr);
    EXPECT_FALSE(allocator.released_unknown_block());
}

}  // namespace
