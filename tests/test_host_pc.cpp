// The host header as a library user meets it: a WAV render in simulated time holds exactly what
// the modelled card plays, BLASTER places the card, live time runs with or without a device, and
// every refusal says why and leaves nothing behind.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mixer/render.h"
#include "output/detect.h"
#include "output/output_state.h"
#include "platform/host/host_pc.h"
#include "platform/host/live.h"
#include "platform/host/machine.h"
#include "platform/platform.h"
#include "player/music.h"
#include "player/sequencer.h"
#include "tests/support/card_stream.h"
#include "tests/support/host_pc_fixture.h"
#include "tests/support/song_fixture.h"

namespace {

constexpr uint16_t RATE = 22222;
constexpr size_t WAV_HEADER = 44;

std::vector<uint8_t> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

class HostPc : public HostPcTest {
protected:
    void SetUp() override {
        HostPcTest::SetUp();
        song = load_mod_song(card_test_song());
        ASSERT_TRUE(song);
        wav = temp_file_path(".wav");
    }
    void TearDown() override {
        HostPcTest::TearDown();
        remove(wav.c_str());
    }
    // The program as a user writes it: detect, start, play for a while, stop.
    int32_t play(uint32_t milliseconds) {
        if (!start_on_detected_card(song.get(), RATE, 0)) return -1;
        console_wait_ms(milliseconds);
        player_stop();
        return 0;
    }
    SongPtr song;
    std::string wav;
};

TEST_F(HostPc, AWavRenderHoldsExactlyWhatTheCardPlays) {
    ASSERT_TRUE(host_pc_start_wav(wav.c_str(), RATE)) << host_pc_message();
    EXPECT_FALSE(host_pc_has_sound());
    ASSERT_EQ(play(3000), 0);
    ASSERT_TRUE(host_pc_stop());
    const std::vector<uint8_t> bytes = file_bytes(wav);
    ASSERT_GT(bytes.size(), WAV_HEADER);
    uint32_t rate;
    memcpy(&rate, &bytes[24], 4);
    EXPECT_EQ(rate, 22222u) << "1000000 / (256 - 211)";
    const size_t played = bytes.size() - WAV_HEADER;
    // Three seconds in simulated time, to the DSP's byte (one every 45 us).
    EXPECT_EQ(played, 3000000u / 45);
    const std::vector<uint8_t> card = play_through_card(song.get(), played);
    ASSERT_EQ(card.size(), played);
    EXPECT_TRUE(std::equal(card.begin(), card.end(), bytes.begin() + WAV_HEADER));
}

TEST_F(HostPc, BlasterPlacesTheCard) {
    setenv("BLASTER", "A240 I10 D3", 1);
    ASSERT_TRUE(host_pc_start_wav(wav.c_str(), RATE)) << host_pc_message();
    uint16_t port;
    uint8_t irq, dma;
    ASSERT_EQ(card_detect(&port, &irq, &dma), 0);
    EXPECT_EQ(port, 0x240);
    EXPECT_EQ(irq, 10);
    EXPECT_EQ(dma, 1) << "detection cannot probe the channel";
    EXPECT_EQ(card_dma_channel_setting(dma), 3);
    EXPECT_TRUE(host_pc_stop());

    setenv("BLASTER", "", 1);
    ASSERT_TRUE(host_pc_start_wav(wav.c_str(), RATE)) << host_pc_message();
    EXPECT_EQ(card_detect(&port, &irq, &dma), -1) << "an empty BLASTER is a PC without a card";
    EXPECT_TRUE(host_pc_stop());
}

TEST_F(HostPc, BlasterNamesTheCardsTypeAndSixteenBitChannel) {
    struct Case {
        const char *blaster;
        uint8_t dma16_setting;  // card_dma16_channel_setting(0)
        uint8_t major;          // the DSP's version through 0xE1
    } cases[] = {
        {"A220 I5 D1 H6 T6", 6, 4},
        {"A220 I5 D1 T6", 0, 4},  // no H: the card's own setting is asked for
        {"A220 I5 D1 T4", 0, 3},
        {"A220 I5 D1 T1", 0, 1},
        {"A220 I5 D1", 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blaster);
        setenv("BLASTER", c.blaster, 1);
        ASSERT_TRUE(host_pc_start_wav(wav.c_str(), RATE)) << host_pc_message();
        uint16_t port;
        uint8_t irq, dma;
        ASSERT_EQ(card_detect(&port, &irq, &dma), 0);
        EXPECT_EQ(card_dma16_channel_setting(0), c.dma16_setting);
        EXPECT_EQ(card_dma16_channel_setting(7), c.dma16_setting ? c.dma16_setting : 7);
        port_out((uint16_t)(port + 0xC), 0xE1);
        EXPECT_EQ(port_in((uint16_t)(port + 0xA)), c.major);
        EXPECT_TRUE(host_pc_stop());
    }
    for (const char *bad : {"A220 I5 D1 T4 H5", "A220 I5 D1 T9", "A220 I5 D1 T6 H3"}) {
        SCOPED_TRACE(bad);
        setenv("BLASTER", bad, 1);
        EXPECT_FALSE(host_pc_start_wav(wav.c_str(), RATE));
        EXPECT_NE(strstr(host_pc_message(), "is not a card setting"), nullptr) << host_pc_message();
    }
}

TEST_F(HostPc, RefusalsSayWhyAndLeaveNothing) {
    const std::string no_folder = temp_file_path("") + "/missing/out.wav";
    struct Case {
        const char *what;
        const char *blaster;
        const char *path;
        uint32_t rate;
        const char *message_has;
    } cases[] = {
        {"unreadable BLASTER", "junk", wav.c_str(), RATE, "BLASTER=\"junk\" is not a card setting"},
        {"rate too low", nullptr, wav.c_str(), 1000, "3892 .. 44100"},
        {"one below the slowest", nullptr, wav.c_str(), 3891, "3892 .. 44100"},
        {"rate too high", nullptr, wav.c_str(), 70000, "3892 .. 44100"},
        // Above the fixed format's 35714 Hz only an output format plays, up to 44100 Hz.
        {"one above the fastest", nullptr, wav.c_str(), 44101, "3892 .. 44100"},
        {"no path", nullptr, nullptr, RATE, "no WAV file name"},
        {"empty path", nullptr, "", RATE, "no WAV file name"},
        {"folder missing", nullptr, no_folder.c_str(), RATE, "cannot create the file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.blaster) setenv("BLASTER", c.blaster, 1); else unsetenv("BLASTER");
        EXPECT_FALSE(host_pc_start_wav(c.path, c.rate));
        EXPECT_NE(strstr(host_pc_message(), c.message_has), nullptr) << host_pc_message();
        EXPECT_FALSE(exists(wav));
        EXPECT_FALSE(host_pc_stop()) << "nothing was started";
        EXPECT_TRUE(strstr(host_pc_message(), "already stopped") || strstr(host_pc_message(), "never started"))
            << host_pc_message();
        if (c.path == wav.c_str()) {
            EXPECT_FALSE(host_pc_start(c.rate));
            EXPECT_FALSE(live_running());
        }
    }
    unsetenv("BLASTER");
    // Only live time has a lead to take from the environment.
    setenv("MODPLAYER_AUDIO_LEAD_MS", "fast", 1);
    EXPECT_FALSE(host_pc_start(RATE));
    EXPECT_NE(strstr(host_pc_message(), "MODPLAYER_AUDIO_LEAD_MS=\"fast\""), nullptr) << host_pc_message();
    EXPECT_FALSE(live_running());
    ASSERT_TRUE(host_pc_start_wav(wav.c_str(), RATE)) << host_pc_message();
    EXPECT_TRUE(host_pc_stop());
    remove(wav.c_str());
    unsetenv("MODPLAYER_AUDIO_LEAD_MS");
    ASSERT_TRUE(host_pc_start_wav(wav.c_str(), RATE));
    EXPECT_FALSE(host_pc_start_wav(wav.c_str(), RATE));
    EXPECT_NE(strstr(host_pc_message(), "already started"), nullptr);
    EXPECT_FALSE(host_pc_start(RATE));
    EXPECT_TRUE(host_pc_stop()) << "the first start is still in force";
    EXPECT_TRUE(exists(wav));
}

// Every false says why, and a stop with the player running ends the player first: the music calls
// then say that nothing plays instead of holding a frozen position.
TEST_F(HostPc, StopsSayWhyTheyFailAndEndARunningPlayerFirst) {
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "wav");
        if (live) setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_TRUE(live ? host_pc_start(RATE) : host_pc_start_wav(wav.c_str(), RATE)) << host_pc_message();
        ASSERT_TRUE(start_on_detected_card(song.get(), RATE, 0));
        console_wait_ms(300);
        MusicPosition where;
        ASSERT_EQ(music_position(&where), 0);
        EXPECT_TRUE(host_pc_stop()) << host_pc_message();
        EXPECT_EQ(output_state.is_open, 0) << "the player was stopped with the PC";
        EXPECT_EQ(music_position(&where), -1);
        EXPECT_EQ(where.samples_played, 0u);
        EXPECT_FALSE(host_pc_stop());
        EXPECT_NE(strstr(host_pc_message(), "already stopped"), nullptr) << host_pc_message();
        player_stop();  // the program's own stop after it does nothing more
        if (!live) {
            // What the file holds is what the card played up to the stop.
            const std::vector<uint8_t> bytes = file_bytes(wav);
            EXPECT_EQ(bytes.size() - WAV_HEADER, 300000u / 45);
        }
    }
    // A render that cannot be written whole: the file is not removed (a device), the stop says so.
    ASSERT_TRUE(host_pc_start_wav("/dev/full", RATE)) << host_pc_message();
    ASSERT_EQ(play(500), 0);
    EXPECT_FALSE(host_pc_stop());
    EXPECT_NE(strstr(host_pc_message(), "/dev/full: the WAV file could not be written whole"), nullptr)
        << host_pc_message();
    EXPECT_TRUE(exists("/dev/full"));
    ASSERT_TRUE(host_pc_start_wav(wav.c_str(), RATE)) << "a failed stop still stops: " << host_pc_message();
    EXPECT_TRUE(host_pc_stop());
}

TEST_F(HostPc, LiveWithoutADeviceRunsUnheardByTheWallClock) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    ASSERT_TRUE(host_pc_start(RATE)) << host_pc_message();
    EXPECT_FALSE(host_pc_has_sound());
    EXPECT_NE(strstr(host_pc_message(), "no audio device"), nullptr) << host_pc_message();
    ASSERT_TRUE(start_on_detected_card(song.get(), RATE, 0));
    console_wait_ms(400);
    MusicPosition heard;
    ASSERT_EQ(music_position(&heard), 0);
    EXPECT_EQ(heard.started, 1);
    // About 400 ms of music less the DMA buffer's start and what the lead holds back; never more.
    EXPECT_GT(heard.samples_played, RATE / 10u);
    EXPECT_LT(heard.samples_played, RATE / 2u);
    player_stop();
    EXPECT_TRUE(host_pc_stop());
    EXPECT_FALSE(live_running());
}

TEST_F(HostPc, LiveWithADeviceReportsWhatTheDeviceHasPlayedNotWhatTheMachineMade) {
    const std::string capture = temp_file_path(".raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    ASSERT_TRUE(host_pc_start(RATE)) << host_pc_message();
    ASSERT_TRUE(host_pc_has_sound()) << host_pc_message();
    ASSERT_TRUE(start_on_detected_card(song.get(), RATE, 0));
    console_wait_ms(300);
    const LiveSettings settings = live_settings(host_pc_dsp_rate(RATE));
    // The DSP's last byte as the stream counts it: the machine's own view, read with the gate closed.
    auto made = [] {
        interrupts_disable();
        const int64_t sample = render_stream_position() + 1;
        interrupts_enable();
        return sample;
    };
    for (int look = 0; look < 20; ++look) {
        console_wait_ms(7);
        const int64_t made_before = made();
        MusicPosition heard;
        ASSERT_EQ(music_position(&heard), 0);
        const int64_t made_after = made();
        // Behind by the device's buffer at least, and by no more than the lead and a slice on top.
        EXPECT_GE(made_after - (int64_t)heard.samples_played, (int64_t)settings.device_frames) << look;
        EXPECT_LE(made_before - (int64_t)heard.samples_played,
                  (int64_t)(settings.device_frames + settings.lead_frames + settings.slice_frames))
            << look;
    }
    player_stop();
    EXPECT_TRUE(host_pc_stop());
    unsetenv("SDL_DISKAUDIOFILE");
    remove(capture.c_str());
}

}  // namespace
