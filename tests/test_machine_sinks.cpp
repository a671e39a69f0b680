// Where the DSP's bytes go: the memory sink keeps them in order, the WAV sink writes a canonical
// 8-bit mono PCM file of them, and a sink change hands earlier bytes to the earlier sink.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "authoring/mod_writer.h"
#include "platform/host/audio_sink.h"
#include "platform/host/machine.h"
#include "platform/platform.h"
#include "tests/support/machine_support.h"
#include "tests/support/song_fixture.h"
#include "tests/support/test_files.h"

namespace {

// Plays a known byte pattern through the DSP and compares what each sink received with the same
// pattern computed by position. Playback starts in SetUp and runs on through a test, so expected
// bytes are indexed by samples played since then, not from the moment a sink was attached. Samples
// are delivered in batches. Replacing or detaching a sink hands over what is still pending, and
// therefore has to come before a sink's contents are checked or its file is closed.
constexpr uint16_t BASE = 0x220;
constexpr uint32_t BUFFER = 0x40000;

class SinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(machine_reset(nullptr));
        uint8_t *buffer = (uint8_t *)flat_pointer(BUFFER);
        // The cast wraps the falling values, so the pattern repeats every 256 bytes: 255 down to
        // 0, then 255 again.
        for (int i = 0; i < 1024; ++i) buffer[i] = (uint8_t)(255 - i);
        ASSERT_TRUE(dsp_start_playback(BASE, BUFFER, 0xFFFF));
    }
    void TearDown() override { machine_reset(""); }
    // Playback goes round the 1024-byte buffer, hence the modulo. For from = 5000 the place is
    // 5000 % 1024 = 904, and 255 - 904 wraps to 119, so the next three bytes are 119, 118 and 117.
    static std::vector<uint8_t> expected(size_t from, size_t count) {
        std::vector<uint8_t> bytes;
        for (size_t i = from; i < from + count; ++i) bytes.push_back((uint8_t)(255 - i % 1024));
        return bytes;
    }
};

TEST_F(SinkTest, ChangingTheSinkHandsEarlierBytesToTheEarlierOne) {
    // Zero-initialized, so both sinks start without storage and with a count of 0.
    MemorySink first{}, second{};
    machine_set_audio_sink(memory_sink(&first));
    machine_advance_samples(5000);  // more than one batch
    machine_set_audio_sink(memory_sink(&second));
    machine_advance_samples(3);
    machine_set_audio_sink(AudioSink{nullptr, nullptr});
    machine_advance_samples(10);
    EXPECT_EQ(std::vector<uint8_t>(first.bytes, first.bytes + first.count), expected(0, 5000));
    EXPECT_EQ(std::vector<uint8_t>(second.bytes, second.bytes + second.count), expected(5000, 3));
    EXPECT_EQ(machine_samples_played(), 5013u) << "bytes without a sink are dropped, still played";
    memory_sink_free(&first);
    memory_sink_free(&second);
    EXPECT_EQ(first.bytes, nullptr);
}

TEST_F(SinkTest, WavFileHoldsACanonicalHeaderAndEveryByte) {
    for (uint32_t count : {1001u, 1000u}) {  // an odd data chunk gets its pad byte
        SCOPED_TRACE(count);
        const std::string path = temp_file_path(".wav");
        WavSink wav;
        ASSERT_TRUE(wav_sink_open(&wav, path.c_str(), 22222));
        machine_set_audio_sink(wav_sink(&wav));
        // The second pass continues the same playback at sample 1001, so the expected bytes have
        // to start there too.
        const uint64_t start = machine_samples_played();
        machine_advance_samples(count);
        // Detaching first writes the pending batch into the file while it is still open.
        machine_set_audio_sink(AudioSink{nullptr, nullptr});
        ASSERT_TRUE(wav_sink_close(&wav));

        const std::vector<uint8_t> bytes = read_bytes(path);
        remove(path.c_str());
        // For 1001 samples the file is 44 + 1001 + 1 = 1046 bytes; for 1000 it is 1044, with no
        // pad.
        ASSERT_EQ(bytes.size(), 44 + count + (count & 1));
        EXPECT_EQ(memcmp(bytes.data(), "RIFF", 4), 0);
        EXPECT_EQ(le32(bytes, 4), 36 + count + (count & 1));
        EXPECT_EQ(memcmp(bytes.data() + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(le32(bytes, 16), 16u);
        // Two 16-bit fields read as one little-endian word: the format tag is the low half, the
        // channel count the high half.
        EXPECT_EQ(le32(bytes, 20), 0x00010001u) << "PCM, mono";
        EXPECT_EQ(le32(bytes, 24), 22222u);
        EXPECT_EQ(le32(bytes, 28), 22222u);
        EXPECT_EQ(le32(bytes, 32), 0x00080001u) << "1 byte per frame, 8 bits";
        EXPECT_EQ(memcmp(bytes.data() + 36, "data", 4), 0);
        // The data chunk's own size leaves out the pad byte, while the RIFF size above includes
        // it.
        EXPECT_EQ(le32(bytes, 40), count);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 44, bytes.begin() + 44 + count),
                  expected(start, count));
        EXPECT_EQ(bytes, wav_file_bytes(22222, expected(start, count)))
            << "the authoring tools write the same file";
    }
}

TEST_F(SinkTest, WavFileThatCannotBeCreatedIsRefused) {
    // Left uninitialized on purpose of the check below: a failed open must itself set the file to
    // null, and closing after it must report failure.
    WavSink wav;
    EXPECT_FALSE(wav_sink_open(&wav, "/nonexistent-folder/out.wav", 22222));
    EXPECT_EQ(wav.file, nullptr);
    EXPECT_FALSE(wav_sink_open(&wav, nullptr, 22222));
    EXPECT_FALSE(wav_sink_close(&wav));
}

TEST_F(SinkTest, FailedWavWriteRemovesTheFile) {
    // A file size limit makes the writes past 2000 bytes fail (EFBIG instead of SIGXFSZ).
    const std::string path = temp_file_path(".wav");
    WavSink wav;
    ASSERT_TRUE(wav_sink_open(&wav, path.c_str(), 22222));
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The signal's default action would end the test process, so it is ignored before the limit is
    // lowered.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit changes; the hard limit stays, which lets the process raise it again
    // afterwards.
    limited.rlim_cur = 2000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    machine_set_audio_sink(wav_sink(&wav));
    machine_advance_samples(20000);
    machine_set_audio_sink(AudioSink{nullptr, nullptr});
    // Closing happens under the limit because buffered output may fail only when it is flushed.
    // The result is kept and checked after the limit and signal handler are restored, so that the
    // test's own output is not affected.
    const bool closed = wav_sink_close(&wav);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(closed);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the incomplete file is gone";
    remove(path.c_str());
}

}  // namespace
