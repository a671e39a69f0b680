// modplay's output formats as a user asks for them: -o's WAV in each format (its header read as
// a WAV reader reads it, its data the card's), the channels panned where the Amiga puts them, the
// refusals of a card that cannot play a format, and --best on each card.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "authoring/mod_writer.h"
#include "tests/support/program_run.h"
#include "tests/support/song_fixture.h"
#include "tests/support/test_files.h"

namespace {

const std::string MODPLAY = std::string(MODPLAYER_BINARY_DIR) + "/modplay";

ProgramRun run_modplay(const std::string &blaster, const std::string &arguments) {
    return run_program("env BLASTER='" + blaster + "' " + MODPLAY + " " + arguments);
}

uint16_t le16(const std::vector<uint8_t> &bytes, size_t at) {
    return (uint16_t)(bytes[at] | bytes[at + 1] << 8);
}

// A canonical PCM WAV's header fields, or channels 0 when it is not one.
struct WavHeader {
    uint16_t channels = 0, bits = 0, block_align = 0;
    uint32_t rate = 0, byte_rate = 0, data_bytes = 0;
};

WavHeader read_header(const std::vector<uint8_t> &wav) {
    WavHeader h;
    if (wav.size() < 44 || std::string(wav.begin(), wav.begin() + 4) != "RIFF" ||
        std::string(wav.begin() + 8, wav.begin() + 16) != "WAVEfmt " || le32(wav, 16) != 16 ||
        le16(wav, 20) != 1 || std::string(wav.begin() + 36, wav.begin() + 40) != "data")
        return h;
    // The RIFF size covers the whole file after its first 8 bytes, the pad byte of odd data too.
    if (le32(wav, 4) != wav.size() - 8 || le32(wav, 40) + 44 + (le32(wav, 40) & 1) != wav.size()) return h;
    h.channels = le16(wav, 22);
    h.rate = le32(wav, 24);
    h.byte_rate = le32(wav, 28);
    h.block_align = le16(wav, 32);
    h.bits = le16(wav, 34);
    h.data_bytes = le32(wav, 40);
    return h;
}

// Channel `channel` of the frames as signed values around 0 (8-bit samples are unsigned).
std::vector<int> channel_of(const std::vector<uint8_t> &wav, const WavHeader &h, int channel) {
    std::vector<int> values;
    const size_t frames = h.data_bytes / h.block_align;
    for (size_t f = 0; f < frames; ++f) {
        const size_t at = 44 + f * h.block_align + (size_t)channel * h.bits / 8;
        values.push_back(h.bits == 16 ? (int)(int16_t)le16(wav, at) : (int)wav[at] - 128);
    }
    return values;
}

double loudness(const std::vector<int> &values) {
    double sum = 0;
    for (int v : values) sum += (double)v * v;
    return values.empty() ? 0 : sum / (double)values.size();
}

// One pattern: a looping square wave struck on row 0 of `channel`, then 63 empty rows.
std::string one_note_song(int channel) {
    ModSong song;
    song.add_pattern();
    song.samples[0] = square_sample(100);
    song.cell(0, 0, channel) = mod_note(25, 1);
    return write_song_file(song);
}

TEST(ModplayFormats, EachFormatIsAStandardWavOfWhatTheCardPlayed) {
    const struct {
        const char *blaster;
        const char *arguments;
        uint16_t channels, bits;
        uint32_t rate;  // the rate the card plays
    } cases[] = {
        {"A220 I7 D1 T6", "--stereo --bits 16 -r 44100 --interpolate linear", 2, 16, 44100},
        {"A220 I7 D1 T6", "--best", 2, 16, 44100},
        {"A220 I7 D1 H7 T6", "--bits 16 -r 32000", 1, 16, 32000},
        {"A220 I7 D1 T6", "--stereo -r 11025", 2, 8, 11025},
        // The Pro's time constant counts bytes of both channels: 22050 Hz stereo is 45454 bytes.
        {"A220 I7 D1 T2", "--stereo -r 22050", 2, 8, 22727},
        {"A220 I7 D1 T2", "--best", 2, 8, 22727},
        // The 2.0's high-speed mode; and linear reading at a fixed rate goes through a format.
        {"A220 I7 D1", "-r 44100", 1, 8, 45454},
        {"A220 I7 D1", "--best", 1, 8, 45454},
        {"A220 I7 D1", "--interpolate linear", 1, 8, 22222},
        // A Sound Blaster 1.x plays the fixed format alone, which --best then is.
        {"A220 I7 D1 T1", "--best", 1, 8, 22222},
    };
    const std::string song = one_note_song(0);
    const std::string out = temp_file_path(".wav");
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.blaster) + ": " + c.arguments);
        const ProgramRun run = run_modplay(c.blaster, std::string(c.arguments) + " -t 2 -o " + out + " " + song);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<uint8_t> wav = read_bytes(out);
        const WavHeader h = read_header(wav);
        ASSERT_EQ(h.channels, c.channels);
        EXPECT_EQ(h.bits, c.bits);
        EXPECT_EQ(h.rate, c.rate);
        EXPECT_EQ(h.block_align, c.channels * c.bits / 8);
        EXPECT_EQ(h.byte_rate, c.rate * h.block_align);
        // -t 2: two seconds of frames at the rate played.
        EXPECT_EQ(h.data_bytes, 2 * c.rate * h.block_align);
        EXPECT_GT(loudness(channel_of(wav, h, 0)), 100.0 * (c.bits == 16 ? 65536 : 1)) << "the tone is heard";
    }
    remove(out.c_str());
    remove(song.c_str());
}

// --polling renders from modplay's own loop: in a format, as with the fixed one, the card plays
// the timer's bytes.
TEST(ModplayFormats, PollingPlaysTheTimersBytesInAFormat) {
    const std::string song = one_note_song(1);
    const std::string timer = temp_file_path(".wav"), polled = temp_file_path(".wav");
    for (const char *format : {"--best", "--stereo -r 32000"}) {
        SCOPED_TRACE(format);
        const std::string asked = std::string(format) + " -t 3 --volume 200 ";
        ASSERT_EQ(run_modplay("A220 I7 D1 T6", asked + "-o " + timer + " " + song).status, 0);
        ASSERT_EQ(run_modplay("A220 I7 D1 T6", asked + "--polling -o " + polled + " " + song).status, 0);
        const std::vector<uint8_t> a = read_bytes(timer), b = read_bytes(polled);
        ASSERT_GT(read_header(a).data_bytes, 3 * 32000u);
        EXPECT_TRUE(a == b);
    }
    for (const std::string &path : {song, timer, polled}) remove(path.c_str());
}

// The frames from the first that is not silent on (4 bytes each: 16-bit stereo), from `skip`.
std::vector<uint8_t> after_silent_frames(const std::vector<uint8_t> &bytes, size_t skip) {
    size_t at = skip;
    while (at + 4 <= bytes.size() && !(bytes[at] | bytes[at + 1] | bytes[at + 2] | bytes[at + 3])) at += 4;
    return std::vector<uint8_t>(bytes.begin() + (long)std::min(at, bytes.size()), bytes.end());
}

// Live, the audio device is opened in the format and hears what -o writes, frame for frame, the
// whole pass and nothing of a second one.
TEST(ModplayFormats, LiveSoundIsTheRenderInTheFormat) {
    const std::string song = write_song_file(quick_song(3));
    const std::string capture = temp_file_path(".raw"), rendered = temp_file_path(".wav");
    const ProgramRun live = run_program("env BLASTER='A220 I7 D1 T6' MODPLAYER_AUDIO_LEAD_MS=300 SDL_AUDIODRIVER=disk "
                                        "SDL_DISKAUDIOFILE=" + capture + " " + MODPLAY + " --best --stats " + song);
    ASSERT_EQ(live.status, 0) << live.err;
    EXPECT_NE(live.err.find("underruns: 0\n"), std::string::npos) << live.err;
    ASSERT_EQ(run_modplay("A220 I7 D1 T6", "--best -o " + rendered + " " + song).status, 0);
    const std::vector<uint8_t> heard = after_silent_frames(read_bytes(capture), 0);
    const std::vector<uint8_t> expected = after_silent_frames(read_bytes(rendered), 44);
    ASSERT_GT(expected.size(), 4u * 22050);
    size_t pass_sound = expected.size();
    while (pass_sound > 0 && !expected[pass_sound - 1]) --pass_sound;
    ASSERT_GE(heard.size(), pass_sound);
    const size_t common = std::min(heard.size(), expected.size());
    EXPECT_TRUE(std::equal(heard.begin(), heard.begin() + (long)common, expected.begin()));
    EXPECT_TRUE(std::all_of(heard.begin() + (long)common, heard.end(), [](uint8_t b) { return b == 0; }));
    for (const std::string &path : {song, capture, rendered}) remove(path.c_str());
}

// A note on one channel comes out where the Amiga plays that channel (1 and 4 left, 2 and 3
// right), fully apart at separation 100, in the middle at 0, and in between by default: on the
// 16, and on the Pro, whose first-byte fault swaps the channels unless its silent byte is played
// while the start waits for it.
TEST(ModplayFormats, EachChannelIsPannedWhereTheAmigaPutsIt) {
    const std::string out = temp_file_path(".wav");
    const struct {
        const char *blaster, *format;
        double heard;  // the near side's least mean square
    } cards[] = {{"A220 I7 D1 T6", "--stereo --bits 16 -r 44100", 1e5}, {"A220 I7 D1 T4", "--stereo -r 22050", 1}};
    for (const auto &card : cards)
    for (int channel = 0; channel < 4; ++channel) {
        const bool left = channel == 0 || channel == 3;
        const std::string song = one_note_song(channel);
        for (const char *separation : {"100", "0", ""}) {
            SCOPED_TRACE(std::string(card.blaster) + ", channel " + std::to_string(channel) + ", separation '" +
                         separation + "'");
            const std::string asked = *separation ? std::string(" --separation ") + separation : "";
            const ProgramRun run =
                run_modplay(card.blaster, std::string(card.format) + " -t 1" + asked + " -o " + out + " " + song);
            ASSERT_EQ(run.status, 0) << run.err;
            const std::vector<uint8_t> wav = read_bytes(out);
            const WavHeader h = read_header(wav);
            ASSERT_EQ(h.channels, 2);
            const double l = loudness(channel_of(wav, h, 0)), r = loudness(channel_of(wav, h, 1));
            const double near = left ? l : r, far = left ? r : l;
            ASSERT_GT(near, card.heard);
            if (!strcmp(separation, "100"))
                EXPECT_EQ(far, 0.0);
            else if (!strcmp(separation, "0"))
                EXPECT_NEAR(far / near, 1.0, 1e-6);
            else
                EXPECT_TRUE(far > 0.01 * near && far < 0.5 * near) << far / near;
        }
        remove(song.c_str());
    }
    remove(out.c_str());
}

// The tone's frequency from its rising crossings of the middle, each placed between its two
// samples: over two seconds, to a few parts in 100000.
double tone_hz(const std::vector<int> &values, uint32_t rate) {
    std::vector<double> rises;
    for (size_t i = 1; i < values.size(); ++i)
        if (values[i - 1] < 0 && values[i] >= 0)
            rises.push_back((double)(i - 1) + (double)-values[i - 1] / (double)(values[i] - values[i - 1]));
    if (rises.size() < 2) return 0;
    return (double)(rises.size() - 1) / (rises.back() - rises.front()) * rate;
}

// A note's pitch in a format, in either mode, at each rate and reading: the period at the mode's
// clock (ProTracker mode's the PAL Amiga's, the default mode's 3579364 Hz over period + 1), as
// libxmp and libopenmpt play ProTracker mode's.
TEST(ModplayFormats, ANoteSoundsAtItsPitchInEveryFormat) {
    ModSong mod;
    mod.add_pattern();
    mod.samples[0] = square_sample(100);
    mod.cell(0, 0, 0) = mod_note(37, 1);  // C-2, period 428: 64-byte cycles
    const std::string song = write_song_file(mod);
    const std::string out = temp_file_path(".wav");
    const double protracker_hz = 3546895.0 / 428 / 64, default_hz = 3579364.0 / 429 / 64;
    const struct {
        const char *arguments;
        double hz;
    } cases[] = {
        {"-p --bits 16 -r 22222", protracker_hz},
        {"-p --bits 16 -r 44100", protracker_hz},
        {"-p --stereo --bits 16 -r 44100 --interpolate linear", protracker_hz},
        {"-p --stereo -r 32000 --interpolate linear", protracker_hz},
        {"--bits 16 -r 44100", default_hz},
        {"--stereo --bits 16 -r 22222 --interpolate linear", default_hz},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        const ProgramRun run = run_modplay("A220 I7 D1 T6", std::string(c.arguments) + " -t 3 -o " + out + " " + song);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<uint8_t> wav = read_bytes(out);
        const WavHeader h = read_header(wav);
        ASSERT_GT(h.channels, 0);
        std::vector<int> left = channel_of(wav, h, 0);
        left.erase(left.begin(), left.begin() + h.rate / 2);  // the buffer's silence and the attack
        EXPECT_NEAR(tone_hz(left, h.rate) / c.hz, 1.0, 0.0005) << tone_hz(left, h.rate) << " Hz for " << c.hz;
    }
    remove(out.c_str());
    remove(song.c_str());
}

// A card that cannot play what is asked: one line on stderr naming what it plays, exit 1, no file.
TEST(ModplayFormats, ARefusedFormatNamesWhatTheCardPlays) {
    const struct {
        const char *blaster;
        const char *arguments;
        const char *error;
    } cases[] = {
        {"A220 I7 D1 T1", "--stereo",
         "modplay: the card plays 8-bit mono up to 35000 Hz only, without linear interpolation, not 8-bit stereo at "
         "22222 Hz (--best plays the best it can)\n"},
        {"A220 I7 D1 T1", "-r 44100",
         "modplay: the card plays 8-bit mono up to 35000 Hz only, without linear interpolation, not 8-bit mono at "
         "44100 Hz (--best plays the best it can)\n"},
        {"A220 I7 D1 T1", "--interpolate linear",
         "modplay: the card plays 8-bit mono up to 35000 Hz only, without linear interpolation, not 8-bit mono at "
         "22222 Hz with linear interpolation (--best plays the best it can)\n"},
        {"A220 I7 D1 T1", "--best --interpolate linear",
         "modplay: the card plays 8-bit mono up to 35000 Hz only, without linear interpolation, not 8-bit mono at "
         "22222 Hz with linear interpolation (--best plays the best it can)\n"},
        {"A220 I7 D1", "--bits 16",
         "modplay: the card plays 8-bit mono up to 44100 Hz only, not 16-bit mono at 22222 Hz (--best plays the best "
         "it can)\n"},
        {"A220 I7 D1 T2", "--stereo -r 44100",
         "modplay: the card plays 8-bit mono up to 44100 Hz and 8-bit stereo up to 22050 Hz, not 8-bit stereo at "
         "44100 Hz (--best plays the best it can)\n"},
        {"A220 I7 D1 T6", "--stereo --bits 16 -r 4000",
         "modplay: the card plays 8- or 16-bit, mono or stereo, up to 44100 Hz, not 16-bit stereo at 4000 Hz "
         "(--best plays the best it can)\n"},
    };
    const std::string song = one_note_song(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.blaster) + ": " + c.arguments);
        TempFolder folder;
        const ProgramRun run = run_modplay(c.blaster, std::string(c.arguments) + " -o " + folder.file("x.wav") + " " + song);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.error);
        EXPECT_FALSE(path_exists(folder.file("x.wav")));
    }
    remove(song.c_str());
}

}  // namespace
