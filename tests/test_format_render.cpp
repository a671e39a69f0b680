// The library's renderer of the chosen formats: the modelled cards play byte for byte what it
// renders directly, pitch and tempo follow the rate each card plays, channels sit where the Amiga
// puts them under the separation, linear interpolation gives the values a reference computed here
// gives, sums saturate, and voices above a song's channels play a game's sounds in the middle.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "mixer/format_render.h"
#include "mixer/panning.h"
#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/device.h"
#include "output/dsp_rate.h"
#include "output/interrupts.h"
#include "output/output_format.h"
#include "output/output_state.h"
#include "platform/host/audio_sink.h"
#include "platform/host/machine.h"
#include "player/failure.h"
#include "player/music.h"
#include "player/pitch_tables.h"
#include "player/sequencer.h"
#include "player/sound.h"
#include "player/voice_control.h"
#include "player/volume_scale.h"
#include "tests/support/card_stream.h"
#include "tests/support/machine_support.h"
#include "tests/support/song_fixture.h"

namespace {

constexpr uint32_t HALF_FRAMES = OUTPUT_FORMAT_HALF_FRAMES;
constexpr uint64_t TIMER_PERIOD_TICKS = 17000;

struct SoundDeleter {
    void operator()(Sound *sound) const { sound_free(sound); }
};
using SoundPtr = std::unique_ptr<Sound, SoundDeleter>;

struct VoiceSound {
    uint32_t half;  // started before this half is rendered
    int voice;
    const Sound *sound;
};

void start_sounds(const std::vector<VoiceSound> &sounds, uint32_t half) {
    for (const VoiceSound &s : sounds)
        if (s.half == half) voice_play(s.voice, s.sound);
}

uint32_t frame_bytes(const OutputFormat &f) { return (uint32_t)f.channels * f.bits / 8; }

// The renderer alone: the sequencer started as player_start starts it on an output of the format
// at rate_played, half after half into memory. Result: the silence a format's open writes (two
// halves), then `halves` halves.
std::vector<uint8_t> render_directly(Song *song, const OutputFormat &f, uint16_t mix_rate,
                                     uint16_t rate_played, uint8_t voices, uint32_t halves,
                                     const std::vector<VoiceSound> &sounds = {}) {
    output_state = OutputState{};
    output_state.voice_count = voices;
    output_state.mix_rate = mix_rate;
    output_state.samples_per_tick = 256;
    output_state.tick_handler = empty_tick_handler;
    memset(&voice_table, 0, sizeof voice_table);
    voice_pan_start(nullptr);
    render_clock_reset_halves(HALF_FRAMES);
    output_rate_set_format(rate_played);
    const FormatMix mix = {f.channels, f.bits, f.interpolation, f.separation};
    format_render_start(&mix);
    if (song) player_start_sequencer(song, mix_rate);
    const uint32_t half_bytes = HALF_FRAMES * frame_bytes(f);
    std::vector<uint8_t> stream(2 * half_bytes, f.bits == 8 ? 0x80 : 0);
    std::vector<uint8_t> half(half_bytes);
    for (uint32_t h = 0; h < halves; ++h) {
        start_sounds(sounds, h);
        format_render(half.data(), HALF_FRAMES);
        render_clock_advance(h & 1);
        stream.insert(stream.end(), half.begin(), half.end());
    }
    clear_tick_handler();
    player_state.song = nullptr;
    output_rate_set_format(0);
    memset(&voice_table, 0, sizeof voice_table);
    return stream;
}

// The same through a modelled card, timer-driven: sounds start after the half before theirs has
// been rendered. *rate_played: what the card plays for the format.
std::vector<uint8_t> play_through_card(Song *song, const char *blaster, const OutputFormat &f,
                                       uint16_t mix_rate, uint8_t voices, uint64_t bytes,
                                       const std::vector<VoiceSound> &sounds, uint32_t *rate_played) {
    std::vector<uint8_t> stream;
    EXPECT_TRUE(machine_reset(blaster));
    output_state = OutputState{};
    MemorySink sink{};
    machine_set_audio_sink(memory_sink(&sink));
    EXPECT_EQ(player_set_output_format(&f), 0);
    const MachineCard card = machine_card();
    if (player_start(song, voices, mix_rate, card.port, card.irq, card.dma_channel, 0) == 0) {
        *rate_played = output_format_state.rate_played;
        uint32_t rendered = 0;
        uint32_t half = output_format_state.render_half;
        start_sounds(sounds, 0);
        while (machine_samples_played() < bytes) {
            machine_advance_pit_ticks(TIMER_PERIOD_TICKS);
            if (output_format_state.render_half != half) {
                half = output_format_state.render_half;
                start_sounds(sounds, ++rendered);
            }
        }
        player_stop();
    } else {
        ADD_FAILURE() << "the start failed: " << (int)player_last_failure();
    }
    player_set_output_format(nullptr);
    machine_set_audio_sink(AudioSink{nullptr, nullptr});
    stream.assign(sink.bytes, sink.bytes + (sink.count < bytes ? sink.count : (size_t)bytes));
    memory_sink_free(&sink);
    machine_reset("");
    return stream;
}

// The frames of a rendered stream as signed 16-bit values (8-bit ones times 256), left first.
std::vector<int32_t> samples_of(const std::vector<uint8_t> &bytes, const OutputFormat &f) {
    std::vector<int32_t> out;
    if (f.bits == 8) {
        for (uint8_t b : bytes) out.push_back((b - 128) * 256);
    } else {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back((int16_t)(bytes[i] | bytes[i + 1] << 8));
    }
    return out;
}

// ---- the card plays what the renderer renders --------------------------------------------------

struct EqualityCase {
    const char *name;
    const char *blaster;
    OutputFormat format;
    uint16_t rate;
    uint8_t voices;
};
void PrintTo(const EqualityCase &c, std::ostream *out) { *out << c.name; }

class FormatCardEquality : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(FormatCardEquality, TheCardPlaysByteForByteWhatTheRendererRenders) {
    const EqualityCase &c = GetParam();
    SongPtr song = load_mod_song(card_test_song());
    ASSERT_TRUE(song);
    SoundPtr zap(card_test_sound(6000, 11025)), blip(card_test_sound(900, 22050));
    ASSERT_TRUE(zap && blip);
    const int sound_voice = c.voices - 1;
    const std::vector<VoiceSound> sounds = {
        {40, sound_voice, zap.get()}, {41, c.voices > 8 ? 8 : sound_voice, blip.get()}, {90, sound_voice, zap.get()}};
    constexpr uint32_t HALVES = 120;
    const uint64_t bytes = (uint64_t)(HALVES + 2) * HALF_FRAMES * frame_bytes(c.format);

    uint32_t rate_played = 0;
    const std::vector<uint8_t> played =
        play_through_card(song.get(), c.blaster, c.format, c.rate, c.voices, bytes, sounds, &rate_played);
    ASSERT_NE(rate_played, 0u);
    const std::vector<uint8_t> direct =
        render_directly(song.get(), c.format, c.rate, (uint16_t)rate_played, c.voices, HALVES, sounds);
    ASSERT_EQ(direct.size(), bytes);
    ASSERT_EQ(played.size(), bytes);
    // The Pro's stereo plays one silent byte before the transfer (output/output_format.cpp).
    const size_t skip = c.format.channels == 2 && strstr(c.blaster, "T4") ? 1 : 0;
    EXPECT_EQ(played[0], c.format.bits == 8 ? 0x80 : 0);
    size_t at = 0;
    while (at + skip < bytes && direct[at] == played[at + skip]) ++at;
    at += skip;
    EXPECT_EQ(at, bytes) << "first difference at frame " << at / frame_bytes(c.format);

    // Music and the sounds: the stream is not silence, and the sounds change it from their half on.
    const std::vector<uint8_t> music =
        render_directly(song.get(), c.format, c.rate, (uint16_t)rate_played, c.voices, HALVES);
    const size_t half_bytes = (size_t)HALF_FRAMES * frame_bytes(c.format);
    size_t differs = 0;
    while (differs < bytes && music[differs] == direct[differs]) ++differs;
    EXPECT_GE(differs, (40 + 2) * half_bytes);
    EXPECT_LT(differs, (41 + 2) * half_bytes);
    const uint8_t silence = c.format.bits == 8 ? 0x80 : 0;
    size_t sounding = 0;
    for (size_t i = 2 * half_bytes; i < bytes; ++i) sounding += music[i] != silence;
    EXPECT_GT(sounding, (bytes - 2 * half_bytes) / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatCardEquality,
    ::testing::Values(
        EqualityCase{"Sb16Stereo16Linear44100", "A220 I5 D1 H5 T6", {2, 16, 0, OUTPUT_INTERPOLATION_LINEAR}, 44100, 8},
        EqualityCase{"Sb16Mono16Nearest22050", "A220 I5 D1 H5 T6", {1, 16, 0}, 22050, 8},
        EqualityCase{"Sb16Stereo8HardNearest44100", "A220 I5 D1 H6 T6", {2, 8, 0, OUTPUT_INTERPOLATION_NEAREST, 100}, 44100, 8},
        EqualityCase{"Sb16Stereo16TwelveVoices32000", "A220 I5 D1 H7 T6", {2, 16, 0, OUTPUT_INTERPOLATION_LINEAR, 70}, 32000, 12},
        EqualityCase{"ProStereo8Linear22050", "A220 I5 D1 T4", {2, 8, 0, OUTPUT_INTERPOLATION_LINEAR, 0}, 22050, 8},
        EqualityCase{"TwoMono8Linear44100", "A220 I7 D1", {1, 8, 0, OUTPUT_INTERPOLATION_LINEAR}, 44100, 16},
        EqualityCase{"TwoMono8Linear22222", "A220 I7 D1", {1, 8, 0, OUTPUT_INTERPOLATION_LINEAR}, 22222, 8}));

// ---- pitch and tempo at the rate the card plays --------------------------------------------------

struct RateCase {
    const char *blaster;
    OutputFormat format;
    uint16_t rate;
    uint32_t played;
};

TEST(FormatPitchAndTempo, StepsAndTicksFollowTheRateTheCardPlays) {
    const RateCase cases[] = {
        {"A220 I5 D1 H5 T6", {2, 16, 0}, 44100, 44100},
        {"A220 I5 D1 H5 T6", {1, 16, 0}, 8000, 8000},
        {"A220 I5 D1 T4", {2, 8, 0}, 22050, 1000000 / 22 / 2},  // the Pro's time constant: 22727
        {"A220 I7 D1", {1, 8, 0, OUTPUT_INTERPOLATION_LINEAR}, 32000, 1000000 / 31},
    };
    ModSong mod;
    mod.samples[0] = square_sample(100);
    const int pattern = mod.add_pattern();
    mod.cell(pattern, 0, 0) = mod_note(37, 1);  // C-3: period 428
    mod.cell(pattern, 1, 0) = mod_note(37, 1, 0xC, 32);
    SongPtr song = load_mod_song(mod);
    ASSERT_TRUE(song);
    for (const RateCase &c : cases) {
        SCOPED_TRACE(c.rate);
        ASSERT_TRUE(machine_reset(c.blaster));
        output_state = OutputState{};
        ASSERT_EQ(player_set_output_format(&c.format), 0);
        const MachineCard card = machine_card();
        ASSERT_EQ(player_start(song.get(), 8, c.rate, card.port, card.irq, card.dma_channel, 0), 0);
        EXPECT_EQ(output_format_state.rate_played, c.played);
        EXPECT_EQ(output_format_state.interpolation, c.format.interpolation);
        EXPECT_EQ(output_format_state.separation, OUTPUT_SEPARATION_DEFAULT);
        EXPECT_EQ(StepTable[428], step_numerator((uint16_t)c.played) / 429) << "pitch for the rate played";
        EXPECT_EQ(output_state.samples_per_tick, (int32_t)tick_samples((uint16_t)c.played, 125));
        player_stop();
        player_set_output_format(nullptr);
        EXPECT_EQ(output_rate_played(c.rate), dsp_rate_played(c.rate)) << "the fixed format's again";
        machine_reset("");

        // In the frames rendered: the square's cycle is 64 bytes over the step, and row 1 (half
        // the volume) starts exactly six ticks in.
        const OutputFormat mono = {1, 16, 0};
        const std::vector<int32_t> out =
            samples_of(render_directly(song.get(), mono, c.rate, (uint16_t)c.played, 8, 40), mono);
        const uint32_t tick = tick_samples((uint16_t)c.played, 125), row = 6 * tick;
        const size_t first = 2 * HALF_FRAMES;  // after the open's silence
        ASSERT_GT(out.size(), first + row + 2 * tick);
        // 100 x 256 x the share (volume x 64), over 2^13; the volumes under the master volume.
        const int32_t full = 100 * 2 * volume_scaled(64, 255), half = 100 * 2 * volume_scaled(32, 255);
        EXPECT_EQ(abs(out[first + row - 1]), full);
        EXPECT_EQ(abs(out[first + row]), half) << "volume 32 from the row's first frame";
        int crossings = 0;
        size_t first_rise = 0, last_rise = 0;
        for (size_t i = first + 1; i < first + row; ++i)
            if (out[i - 1] < 0 && out[i] > 0) {
                if (!crossings++) first_rise = i;
                last_rise = i;
            }
        ASSERT_GE(crossings, 3);
        const double cycle = (double)(last_rise - first_rise) / (crossings - 1);
        const double expected = 64.0 * 65536 / StepTable[428];
        EXPECT_NEAR(cycle, expected, 1.0 / (crossings - 1) + 0.01);
    }
}

// ---- where the channels stand ------------------------------------------------------------------

struct Loudness {
    double left, right;
};

// One channel of a song of `channels` sounding alone (a square of 100 at volume 64), rendered
// in 16-bit stereo at the separation: the sum of each side's magnitudes.
Loudness channel_alone(int channels, int channel, uint8_t separation, int pan_param = -1,
                       int other_param = -1) {
    ModSong mod;
    mod.channels = channels;
    mod.tag = channels == 4 ? "M.K." : channels == 6 ? "6CHN" : "8CHN";
    mod.samples[0] = square_sample(100);
    const int pattern = mod.add_pattern();
    mod.cell(pattern, 0, channel) = pan_param >= 0 ? mod_note(37, 1, 0x8, pan_param) : mod_note(37, 1);
    // Another 8xx of the song, on a silent channel after the note: it changes how the song's are read.
    if (other_param >= 0) mod.cell(pattern, 1, channel ^ 1) = mod_effect(0x8, other_param);
    SongPtr song = load_mod_song(mod);
    EXPECT_TRUE(song);
    if (!song) return {0, 0};
    const OutputFormat f = {2, 16, 0, OUTPUT_INTERPOLATION_NEAREST, separation};
    const std::vector<int32_t> out = samples_of(render_directly(song.get(), f, 44100, 44100, 8, 8), f);
    Loudness l = {0, 0};
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
        l.left += abs(out[i]);
        l.right += abs(out[i + 1]);
    }
    return l;
}

TEST(FormatPanning, ChannelsStandLeftRightRightLeftAsTheAmigaPlaysThem) {
    for (int channels : {4, 6, 8}) {
        for (int channel = 0; channel < channels; ++channel) {
            SCOPED_TRACE(testing::Message() << channels << " channels, channel " << channel);
            const bool left = channel % 4 == 0 || channel % 4 == 3;
            const Loudness hard = channel_alone(channels, channel, 100);
            ASSERT_GT(hard.left + hard.right, 0);
            EXPECT_EQ(left ? hard.right : hard.left, 0) << "separation 100: one side only";
            const Loudness half = channel_alone(channels, channel, 50);
            EXPECT_NEAR((left ? half.left : half.right) / (left ? half.right : half.left), 3.0, 0.01)
                << "separation 50: three quarters on its own side";
            const Loudness none = channel_alone(channels, channel, 0);
            EXPECT_EQ(none.left, none.right) << "separation 0: both alike";
            EXPECT_NEAR(none.left * 2, hard.left + hard.right, 1e-6 * hard.left) << "half each side";
        }
    }
}

TEST(FormatPanning, EightXxPansWhereTheSongsEightXxAreLargeAndNotWhereTheyAreMarks) {
    struct Case {
        int param, other;   // the channel's 8xx, and another of the song's (-1: none)
        double left_share;  // of the channel's sound, at separation 100 (channel 1: right)
    } cases[] = {
        {0x01, -1, 0.0}, {0x2F, -1, 0.0}, {0x10, 0x20, 0.0},  // marks: the channel stays right
        {0x30, -1, 1.0 - 0x60 / 256.0},                       // halves: 30 is 60 of 256
        {0x40, -1, 0.5}, {0x80, -1, 0.0}, {0x10, 0x40, 1.0 - 0x20 / 256.0},
        {0xA4, 0x40, 0.5}, {0x40, 0xA4, 0.5},                 // 7-bit surround: the middle
        {0xA4, -1, 0.0},                                      // alone it is no panning
        {0xC0, -1, 1.0 - 0xC0 / 256.0},                       // whole bytes
        {0xFF, -1, 1.0 - 0xFF / 256.0}, {0x40, 0x81, 1.0 - 0x40 / 256.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.param << " beside " << c.other);
        const Loudness l = channel_alone(4, 1, 100, c.param, c.other);
        ASSERT_GT(l.left + l.right, 0);
        EXPECT_NEAR(l.left / (l.left + l.right), c.left_share, 0.005);
    }
}

TEST(FormatPanning, EightXxStillRaisesTheMarkerCueInStereo) {
    ModSong mod;
    mod.samples[0] = square_sample(60);
    const int pattern = mod.add_pattern();
    mod.cell(pattern, 0, 0) = mod_note(37, 1);
    mod.cell(pattern, 4, 2) = mod_effect(0x8, 0xC0);  // a pan, and a mark
    SongPtr song = load_mod_song(mod);
    ASSERT_TRUE(song);
    ASSERT_TRUE(machine_reset("A220 I5 D1 H5 T6"));
    output_state = OutputState{};
    const OutputFormat f = {2, 16, 0};
    ASSERT_EQ(player_set_output_format(&f), 0);
    const MachineCard card = machine_card();
    ASSERT_EQ(player_start(song.get(), 8, 44100, card.port, card.irq, card.dma_channel, 0), 0);
    ASSERT_GE(music_cue_add(MUSIC_CUE_MARKER, MUSIC_ANY, MUSIC_ANY), 0);
    const uint64_t row_4 = 4 * 6 * 882;  // frames: ticks of 882 at 44100 Hz, on their exact frame
    MusicCue cue{};
    bool got = false;
    uint64_t heard_when_got = 0;
    for (int step = 0; step < 200 && !got; ++step) {
        machine_advance_pit_ticks(TIMER_PERIOD_TICKS);
        got = music_cue_poll(&cue) == 1;
        MusicPosition position;
        ASSERT_EQ(music_position(&position), 0);
        heard_when_got = position.samples_played;
        // The card's samples, two a frame, the first two halves the open's silence: what it has
        // played of the stream, no more, no less.
        const int64_t stream_played = (int64_t)(machine_samples_played() / 2) - 2 * HALF_FRAMES;
        if (stream_played > 0) {
            EXPECT_LE((int64_t)position.samples_played, stream_played) << "never ahead of the card";
            EXPECT_GE((int64_t)position.samples_played + 1, stream_played) << "nor behind it";
        }
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(cue.kind, MUSIC_CUE_MARKER);
    EXPECT_EQ(cue.row, 4);
    EXPECT_EQ(cue.channel, 2);
    EXPECT_EQ(cue.value, 0xC0);
    EXPECT_EQ(cue.sample, row_4);
    EXPECT_GE(heard_when_got, row_4);
    EXPECT_LT(heard_when_got, row_4 + 44100 / 35) << "taken within a timer period of being heard";
    EXPECT_EQ(voice_pan[2], 0xC0);
    player_stop();
    player_set_output_format(nullptr);
    machine_reset("");
}

// ---- values ------------------------------------------------------------------------------------

// One voice alone rendered in a format: the voice table set by the caller, no song.
std::vector<int32_t> voice_alone(const OutputFormat &f, uint32_t frames, uint8_t voices = 1) {
    output_state = OutputState{};
    output_state.voice_count = voices;
    output_state.samples_per_tick = 100000;
    output_state.samples_to_tick = 100000;
    output_state.tick_handler = empty_tick_handler;
    render_clock_reset_halves(HALF_FRAMES);
    const FormatMix mix = {f.channels, f.bits, f.interpolation, f.separation};
    format_render_start(&mix);
    std::vector<uint8_t> bytes(frames * frame_bytes(f));
    format_render(bytes.data(), frames);
    return samples_of(bytes, f);
}

TEST(FormatValues, LinearInterpolationGivesTheReferencesValues) {
    struct Case {
        uint32_t step;
        uint32_t loop_start;  // 64: no loop
        uint8_t volume;
    } cases[] = {{0x5A3C, 0, 40}, {0x1234, 16, 64}, {0x1C000, 64, 33}, {0x8001, 0, 1}, {0x3FFFF, 10, 64}};
    int8_t data[64];
    uint32_t x = 7;
    for (int8_t &b : data) b = (int8_t)((x = x * 1103515245u + 12345u) >> 24);
    const OutputFormat f = {1, 16, 0, OUTPUT_INTERPOLATION_LINEAR};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        memset(&voice_table, 0, sizeof voice_table);
        voice_table.voice_position[0] = data;
        voice_table.voice_end[0] = data + 64;
        voice_table.voice_loop[0] = data + c.loop_start;
        voice_table.voice_step[0] = c.step;
        voice_table.voice_volume[0] = c.volume;
        const uint32_t frames = 3000;
        const std::vector<int32_t> got = voice_alone(f, frames);
        // The reference: the position in 16.16 from the sample's start, through the loop; the byte
        // after the last is the loop's first (or silence without a loop); weights in 1/256ths.
        uint64_t position = 0;
        bool ended = false;
        for (uint32_t i = 0; i < frames; ++i) {
            int32_t expected = 0;
            if (!ended) {
                const uint32_t at = (uint32_t)(position >> 16);
                const int32_t s0 = data[at];
                const int32_t s1 = at + 1 < 64 ? data[at + 1] : c.loop_start < 64 ? data[c.loop_start] : 0;
                const int32_t value = s0 * 256 + (s1 - s0) * (int32_t)((position >> 8) & 0xFF);
                expected = (int32_t)(((int64_t)value * (c.volume * 64)) >> 13);
            }
            ASSERT_EQ(got[i], expected) << "frame " << i;
            position += c.step;
            if (position >> 16 >= 64) {
                if (c.loop_start >= 64) {
                    ended = true;
                } else {
                    position -= (uint64_t)(64 - c.loop_start) << 16;
                }
            }
        }
    }
}

TEST(FormatValues, NearestReadsTheByteUnderTheWhole16Dot16Position) {
    int8_t data[256];
    for (int i = 0; i < 256; ++i) data[i] = (int8_t)(i - 128);
    memset(&voice_table, 0, sizeof voice_table);
    voice_table.voice_position[0] = voice_table.voice_loop[0] = data;
    voice_table.voice_end[0] = data + 256;
    voice_table.voice_step[0] = 0x00FF;  // under 1/256 of a byte: the fixed format's mixer stands still
    voice_table.voice_volume[0] = 64;
    const OutputFormat f = {1, 16, 0};
    const std::vector<int32_t> got = voice_alone(f, 3000);
    for (uint32_t i = 0; i < 3000; ++i) ASSERT_EQ(got[i], data[(i * 0xFF) >> 16] * 128) << i;
}

TEST(FormatValues, SixteenLoudVoicesSaturateInEveryFormat) {
    static int8_t high[64], low[64];
    memset(high, 127, sizeof high);
    memset(low, -128, sizeof low);
    struct Case {
        OutputFormat format;
        int32_t top, bottom;  // as samples_of gives them
    } cases[] = {
        {{1, 16, 0}, 32767, -32768},
        {{2, 16, 0, OUTPUT_INTERPOLATION_LINEAR, 100}, 32767, -32768},
        {{2, 8, 0}, 127 * 256, -128 * 256},
        {{1, 8, 0, OUTPUT_INTERPOLATION_LINEAR}, 127 * 256, -128 * 256},
    };
    for (const Case &c : cases) {
        for (const int8_t *data : {(const int8_t *)high, (const int8_t *)low}) {
            SCOPED_TRACE(testing::Message() << (int)c.format.channels << "x" << (int)c.format.bits << " "
                                            << (data == high ? "high" : "low"));
            memset(&voice_table, 0, sizeof voice_table);
            voice_pan_start(nullptr);
            for (int v = 0; v < VOICE_COUNT_MAX; ++v) {
                voice_table.voice_position[v] = voice_table.voice_loop[v] = data;
                voice_table.voice_end[v] = data + 64;
                voice_table.voice_step[v] = 0x10000 + (uint32_t)v * 0x1111;
                voice_table.voice_volume[v] = 64;
            }
            const std::vector<int32_t> got = voice_alone(c.format, 2000, VOICE_COUNT_MAX);
            for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], data == high ? c.top : c.bottom) << i;
            // One voice is far from the limits: the level of the fixed format (half the byte).
            memset(&voice_table.voice_volume[1], 0, sizeof voice_table.voice_volume - sizeof voice_table.voice_volume[0]);
            const std::vector<int32_t> one = voice_alone(c.format, 100, VOICE_COUNT_MAX);
            const int32_t level = c.format.channels == 2 ? data[0] * 64 : data[0] * 128;
            EXPECT_EQ(one[10], c.format.bits == 16 ? level : (level >> 8) * 256);
        }
    }
}

TEST(FormatVoices, VoicesAboveAnEightChannelSongPlaySoundsInTheMiddle) {
    SongPtr song = load_mod_song(card_test_song());
    ASSERT_TRUE(song);
    SoundPtr zap(card_test_sound(6000, 11025));
    ASSERT_TRUE(zap);
    const OutputFormat f = {2, 16, 0, OUTPUT_INTERPOLATION_LINEAR, 100};
    const std::vector<int32_t> music = samples_of(render_directly(song.get(), f, 44100, 44100, 16, 30), f);
    for (int voice : {8, 11, 15}) {
        SCOPED_TRACE(voice);
        const std::vector<int32_t> both =
            samples_of(render_directly(song.get(), f, 44100, 44100, 16, 30, {{10, voice, zap.get()}}), f);
        ASSERT_EQ(both.size(), music.size());
        size_t differing = 0;
        for (size_t i = 0; i + 1 < both.size(); i += 2) {
            const int32_t left = both[i] - music[i], right = both[i + 1] - music[i + 1];
            if (left || right) ++differing;
            // Unclipped, the sound adds the same to both sides (within the two sides' rounding).
            bool clipped = false;
            for (size_t k = i; k < i + 2; ++k) clipped |= abs(both[k]) >= 32767 || abs(music[k]) >= 32767;
            if (!clipped) {
                ASSERT_NEAR(left, right, 1) << "frame " << i / 2;
            }
        }
        EXPECT_GT(differing, 5000u) << "the sound is heard";
    }
    // Voice 16 is beyond the voices: nothing to play it on.
    const std::vector<int32_t> beyond =
        samples_of(render_directly(song.get(), f, 44100, 44100, 16, 30, {{10, VOICE_COUNT_MAX, zap.get()}}), f);
    EXPECT_EQ(beyond, music);
}

}  // namespace

namespace {

// The 16-frames-at-a-time kernels give the one-at-a-time kernels' sums: the card test song (loops,
// ends, silences, pitch changes) and its sounds, in each format, both ways.
TEST(FormatKernels, BothWaysGiveTheSameFrames) {
    const bool vectors = format_allow_vector_kernels(true);
    if (!vectors) GTEST_SKIP() << "the processor has no AVX-512 VBMI: one way only";
    SongPtr song = load_mod_song(card_test_song());
    ASSERT_TRUE(song);
    SoundPtr zap(card_test_sound(6000, 11025));
    ASSERT_TRUE(zap);
    const OutputFormat formats[] = {
        {2, 16, 0, OUTPUT_INTERPOLATION_LINEAR, 100}, {2, 16, 0, OUTPUT_INTERPOLATION_NEAREST, 30},
        {1, 16, 0, OUTPUT_INTERPOLATION_LINEAR}, {1, 8, 0}, {2, 8, 0, OUTPUT_INTERPOLATION_LINEAR}};
    for (const OutputFormat &f : formats) {
        SCOPED_TRACE(testing::Message() << (int)f.channels << "x" << (int)f.bits << " " << (int)f.interpolation);
        for (uint16_t rate : {8000, 22050, 44100}) {
            SCOPED_TRACE(rate);
            const std::vector<VoiceSound> sounds = {{5, 9, zap.get()}};
            format_allow_vector_kernels(true);
            const std::vector<uint8_t> fast = render_directly(song.get(), f, rate, rate, 12, 40, sounds);
            format_allow_vector_kernels(false);
            const std::vector<uint8_t> plain = render_directly(song.get(), f, rate, rate, 12, 40, sounds);
            format_allow_vector_kernels(true);
            EXPECT_TRUE(fast == plain);
        }
    }
}

}  // namespace

namespace {

// The fixed format takes up to 16 voices too: its bytes then follow the OutputTable's law,
// 128 + floor(sum / 2), clipped where the table would have been read past its ends.
TEST(FixedFormatVoices, SixteenVoicesClipByTheTablesLaw) {
    static int8_t high[64], low[64];
    memset(high, 127, sizeof high);
    memset(low, -128, sizeof low);
    for (const int8_t *data : {(const int8_t *)high, (const int8_t *)low}) {
        ASSERT_TRUE(machine_reset(nullptr));
        output_state = OutputState{};
        ASSERT_TRUE(output_open(VOICE_COUNT_MAX, 22222, 0x220, 7, 1, 1));
        for (int v = 0; v < VOICE_COUNT_MAX; ++v) {
            voice_table.voice_position[v] = voice_table.voice_loop[v] = data;
            voice_table.voice_end[v] = data + 64;
            voice_table.voice_step[v] = 0x10000;
            voice_table.voice_volume[v] = 64;
        }
        dma_set_count(output_state.dma_channel, 1023 - 600);  // the controller in the second half
        player_poll();
        for (int i = 0; i < HALF_BUFFER_SAMPLES; ++i)
            ASSERT_EQ(output_state.dma_buffer[i], data == high ? 255 : 0) << i;
        output_close();
        machine_reset("");
    }
}

}  // namespace
