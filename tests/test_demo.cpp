// The demo from start to exit on the modelled PC in simulated time, with scripted keys: what it
// prints, what it shows at each key wait, what the key loop plays, and how it fades out and stops.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "authoring/mod_writer.h"
#include "demo/demo_flow.h"
#include "mixer/voices.h"
#include "output/output_state.h"
#include "platform/host/console.h"
#include "platform/host/machine.h"
#include "platform/host/sb_dsp.h"
#include "platform/host/vga.h"
#include "player/sequencer.h"
#include "tests/support/machine_support.h"
#include "tests/support/demo_output.h"
#include "tests/support/loader_fixture.h"
#include "tests/support/test_files.h"

namespace {

const std::string BINARY_DIR = MODPLAYER_BINARY_DIR;
const char *const EXPECTED_OUTPUT = DEMO_STDOUT;

// A user takes a moment between keys; the music plays on meanwhile.
constexpr uint64_t KEY_GAP_MS = 50;

void advance_ms(uint64_t ms) { machine_advance(ms * (SIM_UNITS_PER_SECOND / 1000)); }

// What the test sees at each key wait and each wait of the fade-out.
struct KeyWait {
    std::vector<uint8_t> frame;
    std::vector<uint8_t> dac;
    uint8_t mode;
    uint32_t effect_bytes_left;  // voice 7: bytes of its sound not yet played
};
struct FadeWait {
    uint8_t music_volume;
    bool voices_follow;  // every song voice plays at its channel volume under music_volume
};
struct Farewell {
    bool seen = false;
    uint8_t music_volume = 0xFF;
    bool voices_follow = false;
    bool output_open = true;
};
struct Observed {
    std::string output;
    std::vector<KeyWait> key_waits;
    std::vector<uint32_t> start_waits;  // before the first key wait: the card's intake watched
    std::vector<FadeWait> fade_waits;
    Farewell farewell;
};
Observed observed;
MemorySink played;  // what the modelled card played during the latest run

uint32_t effect_bytes_left() {
    return (uint32_t)(voice_table.voice_end[7] - voice_table.voice_position[7]);
}

// The volume a voice of the song should have: the high byte of channel volume x music volume
// (a channel under tremolo sounds at its tremolo's volume instead).
constexpr uint16_t TREMOLO = 0x7;
bool song_voices_follow_music_volume() {
    for (int v = 0; v < player_state.channel_count; ++v)
        if ((player_state.channels[v].effect_word >> 8) != TREMOLO &&
            voice_table.voice_volume[v] !=
                (uint32_t)(player_state.channels[v].volume * player_state.music_volume / 256))
            return false;
    return true;
}

void on_output(const char *text, void *) {
    observed.output += text;
    if (!strcmp(text, "\n Bye... See you next time...\n\n"))
        observed.farewell = Farewell{true, player_state.music_volume, song_voices_follow_music_volume(),
                                     output_state.is_open != 0};
}

void on_key_wait() {
    const uint8_t *frame = vga_frame_buffer();
    observed.key_waits.push_back(KeyWait{std::vector<uint8_t>(frame, frame + VGA_FRAME_BYTES),
                                         std::vector<uint8_t>(vga_dac(), vga_dac() + VGA_DAC_BYTES),
                                         vga_mode(), effect_bytes_left()});
    advance_ms(KEY_GAP_MS);
}

void on_wait(uint32_t ms) {
    if (observed.key_waits.empty())
        observed.start_waits.push_back(ms);
    else
        observed.fade_waits.push_back(FadeWait{player_state.music_volume, song_voices_follow_music_volume()});
    advance_ms(ms);
}

// Colour of the test picture at a pixel: rectangle c covers c - 1 .. 320 - c by c - 1 .. 200 - c.
uint8_t picture_colour(int x, int y) {
    const int inset = std::min(std::min(x, y), std::min(319 - x, 199 - y));
    return (uint8_t)std::min(inset + 1, 99);
}

class Demo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty());
        for (const char *name : {"music.mod", "effect.wav", "test.pal"}) {
            files_[name] = read_bytes(BINARY_DIR + "/" + name);
            ASSERT_FALSE(files_[name].empty()) << name;
            ASSERT_TRUE(write_file(folder_.file(name), files_[name]));
        }
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        saved_cwd_ = cwd;
        ASSERT_EQ(chdir(folder_.path().c_str()), 0);
        unsetenv("MODPLAYER_SCREENSHOT");
    }

    void TearDown() override {
        console_reset();
        machine_set_audio_sink(AudioSink{nullptr, nullptr});
        memory_sink_free(&played);
        if (!saved_cwd_.empty()) {
            EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
        }
    }

    // Powers the PC on and runs the demo with these keys queued. Result: the exit status.
    // `rewire`, if given, runs once the PC is on, before the demo starts.
    int run(const std::string &keys, const char *blaster = nullptr, void (*rewire)() = nullptr) {
        EXPECT_TRUE(machine_reset(blaster) || (blaster && !*blaster));
        if (rewire) rewire();
        before_ = machine_record();
        memory_sink_free(&played);
        machine_set_audio_sink(memory_sink(&played));
        observed = Observed{};
        console_reset();
        console_set_input(CONSOLE_INPUT_QUEUE);
        for (char key : keys) console_queue_key((uint8_t)key);
        console_set_output(on_output, nullptr);
        console_set_key_wait_hook(on_key_wait);
        console_set_wait(on_wait);
        return demo_run();
    }

    // The palette the demo should have loaded: the file's last 768 bytes, 6 bits kept.
    std::vector<uint8_t> file_palette() const {
        const std::vector<uint8_t> &file = files_.at("test.pal");
        std::vector<uint8_t> palette(file.end() - 768, file.end());
        for (uint8_t &c : palette) c >>= 2;
        return palette;
    }

    // The data chunk's size: the samples, without the pad byte that follows odd data.
    uint32_t effect_length() const { return le32(files_.at("effect.wav"), 40); }

    TempFolder folder_;  // the current folder while the demo runs: it reads its files from there
    std::string saved_cwd_;
    std::map<std::string, std::vector<uint8_t>> files_;
    MachineRecord before_;
};

TEST_F(Demo, RunsItsFlowWithScriptedKeys) {
    // Any key for the palette, then a letter, a two-code key (0 and the up arrow's scan code), Esc.
    ASSERT_EQ(run(std::string("x") + "a" + std::string(1, '\0') + "\x48" + "\x1b"), 0);
    EXPECT_EQ(observed.output, EXPECTED_OUTPUT);
    ASSERT_EQ(observed.key_waits.size(), 5u);

    // At the first key wait: the 99 rectangles in their colours, the file's palette, graphics mode.
    const KeyWait &picture = observed.key_waits[0];
    EXPECT_EQ(picture.mode, 0x13);
    int wrong = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) wrong += picture.frame[y * 320 + x] != picture_colour(x, y);
    EXPECT_EQ(wrong, 0) << "pixels differing from the nested rectangles";
    EXPECT_EQ(picture.frame[0], 1);
    EXPECT_EQ(picture.frame[101 * 320 + 221], 99) << "innermost: columns 98 .. 221, rows 98 .. 101";
    EXPECT_EQ(picture.frame[102 * 320 + 221], 98);
    EXPECT_EQ(picture.dac, file_palette());

    // After the first key: a cleared screen, and entry 0 faded to red 1, green 63, blue 63.
    const KeyWait &faded = observed.key_waits[1];
    EXPECT_EQ(faded.mode, 0x13);
    EXPECT_EQ(faded.frame, std::vector<uint8_t>(VGA_FRAME_BYTES, 0));
    std::vector<uint8_t> expected_dac = file_palette();
    expected_dac[0] = 1;
    expected_dac[1] = 63;
    expected_dac[2] = 63;
    EXPECT_EQ(faded.dac, expected_dac);

    // Each code but Esc started the effect afresh on voice 7 (after a key gap it had moved on).
    const uint32_t length = effect_length();
    EXPECT_EQ(observed.key_waits[1].effect_bytes_left, 0u) << "no effect before the key loop";
    for (int wait = 2; wait <= 4; ++wait)
        EXPECT_EQ(observed.key_waits[wait].effect_bytes_left, length) << "key wait " << wait;
    EXPECT_LT(effect_bytes_left(), length) << "the last one played on";

    // The fade-out: a 20 ms wait before each of the volumes 192 .. 0, so each wait finds the
    // volume set after the one before it (the first the demo's 192), and the song's voices already
    // playing at it. The last volume, 0, silences them before the player stops and the farewell.
    ASSERT_EQ(observed.fade_waits.size(), 193u);
    // Before the picture: the card was seen taking data within a few hundredths of a second.
    EXPECT_GE(observed.start_waits.size(), 1u);
    EXPECT_LE(observed.start_waits.size(), 3u);
    for (size_t i = 0; i < observed.fade_waits.size(); ++i) {
        EXPECT_EQ(observed.fade_waits[i].music_volume, i == 0 ? 192 : 193 - i) << "wait " << i;
        EXPECT_TRUE(observed.fade_waits[i].voices_follow) << "wait " << i;
    }
    ASSERT_TRUE(observed.farewell.seen);
    EXPECT_EQ(observed.farewell.music_volume, 0);
    EXPECT_TRUE(observed.farewell.voices_follow) << "the song's voices silent";
    EXPECT_FALSE(observed.farewell.output_open) << "the player stopped before the farewell";
}

TEST_F(Demo, SecondCodeOfTheFirstKeyCountsInTheKeyLoop) {
    ASSERT_EQ(run(std::string(1, '\0') + "\x3b" + "\x1b"), 0);  // F1 at the palette's key wait
    ASSERT_EQ(observed.key_waits.size(), 3u);
    EXPECT_EQ(observed.key_waits[1].effect_bytes_left, 0u);
    EXPECT_EQ(observed.key_waits[2].effect_bytes_left, effect_length()) << "the scan code played it";
}

TEST_F(Demo, PlaysMusicAndLeavesThePcAsItFoundIt) {
    ASSERT_EQ(run("x\x1b"), 0);
    EXPECT_EQ(observed.output, EXPECTED_OUTPUT);
    EXPECT_EQ(observed.key_waits.size(), 2u);
    EXPECT_EQ(observed.key_waits[1].effect_bytes_left, 0u) << "Esc first: nothing played";
    EXPECT_EQ(effect_bytes_left(), 0u);
    EXPECT_EQ(output_state.is_open, 0);
    EXPECT_EQ(machine_record_differences(before_, machine_record()), "");
    EXPECT_EQ(vga_mode(), 0x03);
    // The card played through the key gaps and the 193 waits of the fade-out (3.96 s), loud at
    // first and silent at the end.
    machine_set_audio_sink(AudioSink{nullptr, nullptr});
    EXPECT_NEAR((double)played.count, 3.96 * 22222, 1024 + 512);
    ASSERT_GT(played.count, 22222u);
    auto loudness = [](const uint8_t *bytes, size_t count) {
        double sum = 0;
        for (size_t i = 0; i < count; ++i) sum += (bytes[i] - 128.0) * (bytes[i] - 128.0);
        return sqrt(sum / (double)count);
    };
    const size_t window = 2222;  // 0.1 s
    double loudest = 0;
    for (size_t at = 0; at + window <= played.count; at += window)
        loudest = std::max(loudest, loudness(played.bytes + at, window));
    const double end = loudness(played.bytes + played.count - window, window);
    EXPECT_GT(loudest, 12.0);
    EXPECT_LT(end, loudest / 10);
}

TEST_F(Demo, MissingPaletteEndsSilentlyWithThePlayerStopped) {
    remove("test.pal");
    ASSERT_EQ(run("x\x1b"), 0);
    EXPECT_EQ(observed.output, "");
    EXPECT_TRUE(observed.key_waits.empty());
    EXPECT_EQ(vga_mode(), 0x03) << "the screen mode never changed";
    EXPECT_EQ(output_state.is_open, 0);
    EXPECT_EQ(machine_record_differences(before_, machine_record()), "") << "no handler left installed";
    EXPECT_EQ(console_queued_keys(), 2u);
}

TEST_F(Demo, PaletteComesFromTheLastBytesOfTheFile) {
    const struct {
        size_t leading_bytes;
        const char *what;
    } cases[] = {{0, "exactly 768 bytes"}, {1000, "a long file"}};
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 768; ++i) palette[i] = (uint8_t)(i * 5);
    for (const auto &c : cases) {
        std::vector<uint8_t> file(c.leading_bytes, 0xEE);
        file.insert(file.end(), palette.begin(), palette.end());
        EXPECT_TRUE(write_file("test.pal", file));
        ASSERT_EQ(run("x\x1b"), 0) << c.what;
        ASSERT_FALSE(observed.key_waits.empty());
        for (int i = 0; i < 768; ++i)
            ASSERT_EQ(observed.key_waits[0].dac[i], palette[i] >> 2) << c.what << ", byte " << i;
    }
    // A short file: what the read does not deliver stays black.
    EXPECT_TRUE(write_file("test.pal", std::vector<uint8_t>(30, 0xFC)));
    ASSERT_EQ(run("x\x1b"), 0);
    ASSERT_FALSE(observed.key_waits.empty());
    EXPECT_EQ(observed.key_waits[0].dac[29], 63);
    EXPECT_EQ(observed.key_waits[0].dac[30], 0);
}

// A song or sound the loaders refuse leaves the rest of the demo as it is: no music, or no effect,
// and one line on standard error that says which file and why.
TEST_F(Demo, BadSongOrSoundFilesLeaveTheRestRunning) {
    const std::vector<uint8_t> song = files_.at("music.mod"), sound = files_.at("effect.wav");
    std::vector<uint8_t> sixteen_bit = sound;
    sixteen_bit[34] = 16;  // bits per sample
    const struct {
        const char *file;
        std::vector<uint8_t> bytes;  // empty: the file is missing
        const char *what;
        int failing_allocation;      // 1: the song's first block cannot be had
        const char *said;
    } cases[] = {
        {"music.mod", {}, "missing song", 0, "demo: music.mod: no such file, going on without music\n"},
        {"music.mod", std::vector<uint8_t>(song.begin(), song.begin() + song.size() / 2), "truncated song", 0,
         "demo: music.mod: truncated or damaged, going on without music\n"},
        {"music.mod", sound, "a sound where the song should be", 0,
         "demo: music.mod: not a MOD file, going on without music\n"},
        {"music.mod", song, "a song too large for the free memory", 1,
         "demo: music.mod: too large for the free memory, going on without music\n"},
        {"effect.wav", {}, "missing sound", 0, "demo: effect.wav: no such file, the keys play nothing\n"},
        {"effect.wav", std::vector<uint8_t>(sound.begin(), sound.begin() + 40), "truncated sound", 0,
         "demo: effect.wav: truncated or damaged, the keys play nothing\n"},
        {"effect.wav", song, "a song where the sound should be", 0,
         "demo: effect.wav: not a WAV file, the keys play nothing\n"},
        {"effect.wav", sixteen_bit, "a 16-bit sound", 0,
         "demo: effect.wav: a format or variant that is not played, the keys play nothing\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(write_file("music.mod", song));
        EXPECT_TRUE(write_file("effect.wav", sound));
        if (c.bytes.empty())
            remove(c.file);
        else
            EXPECT_TRUE(write_file(c.file, c.bytes));
        testing::internal::CaptureStderr();
        int status;
        {
            CountingAllocator allocator(c.failing_allocation);
            status = run("xyz\x1b");
        }
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(status, 0);
        EXPECT_EQ(said, c.said);
        EXPECT_LE(strlen(c.said) - 1, 79u) << "fits DOS's 80 columns";
        EXPECT_EQ(observed.output, EXPECTED_OUTPUT);
        EXPECT_EQ(output_state.is_open, 0);
        EXPECT_EQ(machine_record_differences(before_, machine_record()), "");
        ASSERT_EQ(observed.key_waits.size(), 4u);
        const bool song_bad = !strcmp(c.file, "music.mod");
        // The key loop waits for y, z and Esc: after y and after z the effect has just started, or never.
        EXPECT_EQ(observed.key_waits[2].effect_bytes_left, song_bad ? effect_length() : 0u);
        EXPECT_EQ(observed.key_waits[3].effect_bytes_left, song_bad ? effect_length() : 0u);
        machine_set_audio_sink(AudioSink{nullptr, nullptr});
        size_t sounding = 0;
        for (size_t i = 0; i < played.count; ++i) sounding += played.bytes[i] != 128;
        if (song_bad) {
            EXPECT_EQ(player_state.channel_count, 0) << "the player ran without a song";
            // Only the two effects were heard: at most twice the sound's length.
            EXPECT_GT(sounding, 0u);
            EXPECT_LE(sounding, 2 * (size_t)effect_length());
        } else {
            EXPECT_GT(sounding, played.count / 2) << "the music played";
        }
    }
}

// A card on another DMA channel than the one BLASTER's D names takes no data: the demo says so in
// one line, before the screen changes and with nothing on standard output, and ends with 1.
void card_on_channel_1() {
    sb_dsp_reset(SbDspSetup{0x220, 7, 7, 1, 0, SB_TYPE_DEFAULT});
}

TEST_F(Demo, ACardThatTakesNoDataIsSaidAndEndsTheDemo) {
    setenv("BLASTER", "A220 I7 D3", 1);
    testing::internal::CaptureStderr();
    const int status = run("x\x1b", "A220 I7 D3", card_on_channel_1);
    const std::string said = testing::internal::GetCapturedStderr();
    unsetenv("BLASTER");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(said, "demo: the card takes no data on DMA channel 3: check D in BLASTER\n");
    EXPECT_EQ(observed.output, "");
    EXPECT_TRUE(observed.key_waits.empty());
    EXPECT_EQ(vga_mode(), 0x03) << "the screen mode never changed";
    EXPECT_EQ(output_state.is_open, 0);
    EXPECT_EQ(machine_record_differences(before_, machine_record()), "");
    // The verdict came after about a second of waiting, not sooner.
    uint32_t waited = 0;
    for (uint32_t ms : observed.start_waits) waited += ms;
    EXPECT_GE(waited, 1000u);
    EXPECT_LE(waited, 1200u);
}

// Without a card, or with one whose interrupt line detection cannot find, the demo goes on
// silently, saying why in one line.
TEST_F(Demo, WithoutACardGoesOnSilentlyAndNeverTouchesTheTimer) {
    const struct {
        const char *blaster;
        const char *said;
    } cases[] = {
        {"", "demo: no Sound Blaster found, going on without sound\n"},
        {"A220 I11 D1", "demo: the Sound Blaster at 220h raised no interrupt, going on without sound\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.blaster);
        testing::internal::CaptureStderr();
        ASSERT_EQ(run("x\x1b", c.blaster), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(observed.output, EXPECTED_OUTPUT);
        EXPECT_EQ(err, c.said);
        EXPECT_EQ(output_state.is_open, 0);
        EXPECT_EQ(machine_record_differences(before_, machine_record()), "");
        EXPECT_EQ(observed.fade_waits.size(), 193u);
        EXPECT_TRUE(observed.start_waits.empty()) << "nothing to watch";
    }
}

}  // namespace
