// Mixing rates other than 22222 Hz: the card plays 1000000 / (a whole number of microseconds), so
// 35000 Hz comes out as 35714 Hz and 11025 as 11111. Pitch and tempo must follow the rate played:
// a tone sounds at the same frequency, and a pass lasts as long, at every rate the card plays.
// Rates it cannot play are refused with their reason.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/detect.h"
#include "output/device.h"
#include "output/dsp_rate.h"
#include "output/output_state.h"
#include "output/pc_ports.h"
#include "platform/host/host_pc.h"
#include "platform/host/machine.h"
#include "platform/host/sim_clock.h"
#include "platform/platform.h"
#include "player/failure.h"
#include "player/music.h"
#include "player/pitch_tables.h"
#include "player/replay_mode.h"
#include "player/sequencer.h"
#include "player/song_info.h"
#include "player/song_length.h"
#include "tests/support/program_run.h"
#include "tests/support/real_songs.h"
#include "tests/support/song_fixture.h"
#include "tests/support/test_files.h"

namespace {

const std::string MODPLAY = std::string(MODPLAYER_BINARY_DIR) + "/modplay";
constexpr uint16_t REFERENCE_RATE = 22222;
// Rates whose played rate differs from the one asked for by 0.4 % to 2 %.
const uint16_t OTHER_RATES[] = {11025, 16000, 30000, 35000};
constexpr double PITCH_TOLERANCE = 0.001;
// A tick is a whole number of samples, so a pass can differ by the rounding of each tick length.
constexpr double LENGTH_TOLERANCE = 0.003;
constexpr size_t WAV_HEADER = 44;

// The rate the card really plays, as the hardware has it: 1000000 / (256 - time constant).
double true_rate(uint16_t mix_rate) { return 1e6 / (256.0 - dsp_time_constant(mix_rate)); }

double relative_difference(double value, double reference) { return fabs(value / reference - 1.0); }

// A square wave for the whole pattern, at speed 2: 128 ticks a pass. The mixer steps in 1/256 of
// a byte (the low byte of the 16.16 step takes no part), which at a small step is a pitch error
// of its own that differs from rate to rate: 1.4 % at period 428 and 35714 Hz. At note 72 (period
// 56) the steps are large and that error stays within 0.04 % at every rate tested.
constexpr int TONE_NOTE = 72;
constexpr double TONE_SOURCE_RATE = 3579364.0 / (56 + 1);  // StepTable divides by period + 1

ModSong tone_song() {
    ModSong song;
    song.add_pattern();
    song.samples[0] = square_sample(100);
    song.cell(0, 0, 0) = mod_note(TONE_NOTE, 1);
    song.cell(0, 0, 1) = mod_effect(0xF, 2);
    return song;
}

// The frequency of a square wave around 128, in cycles per second of `rate`: rising crossings
// from the first to the last, interpolated between the samples that straddle them.
double tone_frequency(const uint8_t *bytes, size_t count, double rate) {
    double first = -1, last = -1;
    int cycles = -1;
    for (size_t i = 1; i < count; ++i) {
        if (bytes[i - 1] >= 128 || bytes[i] < 128) continue;
        const double at = (double)(i - 1) + (128.0 - bytes[i - 1]) / (double)(bytes[i] - bytes[i - 1]);
        if (first < 0) first = at;
        last = at;
        ++cycles;
    }
    return cycles > 0 ? cycles * rate / (last - first) : 0;
}

struct Played {
    uint32_t wav_rate;          // the WAV header's rate: the rate the card played
    std::vector<uint8_t> pass;  // the bytes of the first pass, from the first one rendered
    double pass_seconds;        // when the pass-end cue was heard, at the card's true rate
};

// Plays a song through the modelled card into a WAV file, for a while past its first pass.
Played play_song(Song *song, uint16_t mix_rate, uint32_t milliseconds) {
    Played played = {};
    const std::string wav = temp_file_path(".wav");
    if (!host_pc_start_wav(wav.c_str(), mix_rate)) {
        ADD_FAILURE() << host_pc_message();
        return played;
    }
    uint16_t port;
    uint8_t irq, dma;
    EXPECT_EQ(card_detect(&port, &irq, &dma), 0);
    EXPECT_EQ(player_start(song, 8, mix_rate, port, irq, dma, 0), 0);
    EXPECT_GE(music_cue_add(MUSIC_CUE_PASS_END, MUSIC_ANY, MUSIC_ANY), 0);
    uint64_t pass_samples = 0;
    for (uint32_t ms = 0; ms < milliseconds; ms += 10) {
        console_wait_ms(10);
        MusicCue cue;
        while (music_cue_poll(&cue))
            if (cue.kind == MUSIC_CUE_PASS_END && !pass_samples) pass_samples = cue.sample;
    }
    player_stop();
    EXPECT_TRUE(host_pc_stop()) << host_pc_message();
    const std::vector<uint8_t> bytes = read_bytes(wav);
    remove(wav.c_str());
    // The stream's sample 0 follows the silence the DSP starts with.
    const size_t first = WAV_HEADER + DMA_BUFFER_BYTES;
    if (!pass_samples || bytes.size() < first + pass_samples) {
        ADD_FAILURE() << "no whole pass played";
        return played;
    }
    played.wav_rate = le32(bytes, 24);
    played.pass.assign(bytes.begin() + (long)first, bytes.begin() + (long)(first + pass_samples));
    played.pass_seconds = (double)pass_samples / true_rate(mix_rate);
    return played;
}

TEST(Rates, ATonePlaysAtTheSamePitchAndPaceAtEveryRate) {
    SongPtr song = load_mod_song(tone_song());
    ASSERT_TRUE(song);
    auto frequency = [](const Played &played, uint16_t rate) {
        return tone_frequency(played.pass.data(), played.pass.size(), true_rate(rate));
    };
    const Played reference = play_song(song.get(), REFERENCE_RATE, 3000);
    EXPECT_EQ(reference.wav_rate, 22222u);
    const double reference_frequency = frequency(reference, REFERENCE_RATE);
    EXPECT_LT(relative_difference(reference_frequency, TONE_SOURCE_RATE / 64), PITCH_TOLERANCE)
        << reference_frequency;
    // 128 ticks of 2.5 / 125 seconds.
    EXPECT_LT(relative_difference(reference.pass_seconds, 2.56), LENGTH_TOLERANCE) << reference.pass_seconds;
    for (const uint16_t rate : OTHER_RATES) {
        SCOPED_TRACE(rate);
        const Played played = play_song(song.get(), rate, 3000);
        EXPECT_EQ(played.wav_rate, dsp_rate_played(rate)) << "the WAV holds the rate the card played";
        EXPECT_LT(relative_difference(frequency(played, rate), reference_frequency), PITCH_TOLERANCE)
            << frequency(played, rate) << " Hz against " << reference_frequency;
        EXPECT_LT(relative_difference(played.pass_seconds, reference.pass_seconds), LENGTH_TOLERANCE)
            << played.pass_seconds << " s against " << reference.pass_seconds;
    }
}

// Every note of a real song: the step each voice is given, at the card's true rate, is the same
// number of source bytes a second as at 22222 Hz; and the song-length walk gives the same time.
TEST(Rates, RealSongsKeepTheirPitchAndLengthAtEveryRate) {
    const std::vector<std::string> songs = real_song_files();
    if (songs.empty()) GTEST_SKIP() << "no game data package with MOD files is installed";
    constexpr int TICKS = 3000;
    // Source bytes a second of each voice at each tick; 0 where the voice is silent.
    auto voice_speeds = [](Song *song, uint16_t rate) {
        std::vector<double> speeds;
        output_state = OutputState{};
        output_state.mix_rate = rate;
        memset(&voice_table, 0, sizeof voice_table);
        player_start_sequencer(song, rate);
        for (int tick = 0; tick < TICKS; ++tick) {
            player_tick();
            for (int v = 0; v < song->channel_count; ++v)
                speeds.push_back(voice_table.voice_position[v] ? voice_table.voice_step[v] / 65536.0 * true_rate(rate)
                                                               : 0.0);
        }
        clear_tick_handler();
        return speeds;
    };
    for (const std::string &path : songs) {
        SCOPED_TRACE(path);
        SongInfo info;
        Song *song = song_load_with_info(path.c_str(), SONG_FORMATS_EXTENDED, &info);
        ASSERT_NE(song, nullptr);
        const std::vector<double> reference = voice_speeds(song, REFERENCE_RATE);
        SongLength reference_length[2];
        for (uint8_t mode : {REPLAY_MODE_DEFAULT, REPLAY_MODE_PROTRACKER})
            ASSERT_EQ(song_length_walk(song, mode, REFERENCE_RATE, &reference_length[mode]), 0);
        for (const uint16_t rate : OTHER_RATES) {
            SCOPED_TRACE(rate);
            const std::vector<double> speeds = voice_speeds(song, rate);
            ASSERT_EQ(speeds.size(), reference.size());
            size_t off_pitch = 0, first = 0;
            for (size_t i = 0; i < speeds.size(); ++i) {
                // Steps are truncated to 1/65536 of a byte: the slowest notes at the lowest
                // rate round by as much as 0.02 %.
                if (reference[i] > 0 && relative_difference(speeds[i], reference[i]) >= PITCH_TOLERANCE) {
                    if (!off_pitch) first = i;
                    ++off_pitch;
                }
            }
            EXPECT_EQ(off_pitch, 0u) << "first at tick " << first / song->channel_count << ": "
                                     << speeds[first] << " against " << reference[first];
            for (uint8_t mode : {REPLAY_MODE_DEFAULT, REPLAY_MODE_PROTRACKER}) {
                SongLength length;
                ASSERT_EQ(song_length_walk(song, mode, rate, &length), 0);
                EXPECT_EQ(length.ticks, reference_length[mode].ticks);
                EXPECT_LT(relative_difference(length.samples / true_rate(rate),
                                              reference_length[mode].samples / true_rate(REFERENCE_RATE)),
                          LENGTH_TOLERANCE)
                    << "mode " << (int)mode;
            }
        }
        song_free(song);
    }
}

// The shortest of the real songs, played through the card at every rate: its pass is heard to
// end at the same time.
TEST(Rates, ARealSongPassEndsAtTheSameTimeThroughTheCard) {
    const std::vector<std::string> songs = real_song_files();
    if (songs.empty()) GTEST_SKIP() << "no game data package with MOD files is installed";
    Song *shortest = nullptr;
    uint64_t shortest_samples = UINT64_MAX;
    for (const std::string &path : songs) {
        SongInfo info;
        Song *song = song_load_with_info(path.c_str(), SONG_FORMATS_EXTENDED, &info);
        SongLength length;
        if (song && song_length_walk(song, REPLAY_MODE_DEFAULT, REFERENCE_RATE, &length) == 0 &&
            length.samples < shortest_samples) {
            song_free(shortest);
            shortest = song;
            shortest_samples = length.samples;
        } else {
            song_free(song);
        }
    }
    ASSERT_NE(shortest, nullptr);
    const uint32_t milliseconds = (uint32_t)(shortest_samples * 1000 / REFERENCE_RATE) + 1000;
    const Played reference = play_song(shortest, REFERENCE_RATE, milliseconds);
    EXPECT_EQ((uint64_t)reference.pass.size(), shortest_samples) << "the walk and the card agree";
    for (const uint16_t rate : OTHER_RATES) {
        SCOPED_TRACE(rate);
        const Played played = play_song(shortest, rate, milliseconds);
        EXPECT_LT(relative_difference(played.pass_seconds, reference.pass_seconds), LENGTH_TOLERANCE)
            << played.pass_seconds << " s against " << reference.pass_seconds;
    }
    song_free(shortest);
}

// modplay --info gives a song the same duration at every rate, and -o writes the rate played.
TEST(Rates, ModplayInfoAndRendersFollowTheRatePlayed) {
    std::vector<std::string> songs = real_song_files();
    const std::string tone = write_song_file(tone_song());
    if (!songs.empty()) songs.resize(1);
    songs.push_back(tone);
    auto duration = [](const std::string &song, const std::string &rate) {
        const std::string info = temp_file_path(".txt");
        EXPECT_EQ(run_shell(MODPLAY + " --info -r " + rate + " " + song + " >" + info + " </dev/null").status, 0);
        const std::string text = read_text(info);
        remove(info.c_str());
        const size_t at = text.find("duration:");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    for (const std::string &song : songs) {
        SCOPED_TRACE(song);
        const std::string reference = duration(song, "22222");
        ASSERT_NE(reference, "");
        for (const uint16_t rate : OTHER_RATES) EXPECT_EQ(duration(song, std::to_string(rate)), reference) << rate;
    }
    const std::string wav = temp_file_path(".wav");
    ASSERT_EQ(run_program(MODPLAY + " -r 35000 -o " + wav + " " + tone).status, 0);
    EXPECT_EQ(le32(read_bytes(wav), 24), 35714u);
    remove(wav.c_str());
    remove(tone.c_str());
}

// The rates the card plays are 3892 .. 35714 Hz; outside them player_start fails with the reason
// "rate" and the host's start with a message, and the rates inside start.
TEST(Rates, RatesTheCardCannotPlayAreRefusedWithTheirReason) {
    machine_reset(nullptr);
    SongPtr song = load_mod_song(tone_song());
    ASSERT_TRUE(song);
    const struct {
        uint16_t rate;
        bool plays;
    } cases[] = {
        {3891, false}, {3892, true},    {22222, true},  {35714, true},
        {35715, false}, {37037, false}, {44100, false}, {65535, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        player_set_failure(PLAYER_FAILURE_BUSY);
        EXPECT_EQ(player_start(song.get(), 8, c.rate, 0x220, 7, 1, 0), c.plays ? 0 : -1);
        EXPECT_EQ(player_last_failure(), c.plays ? PLAYER_FAILURE_NONE : PLAYER_FAILURE_RATE);
        EXPECT_EQ(output_state.is_open, c.plays ? 1 : 0);
        player_stop();
        EXPECT_EQ(dsp_rate_playable(c.rate), c.plays);
        EXPECT_EQ(host_pc_dsp_rate(c.rate), c.plays ? dsp_rate_played(c.rate) : 0u);
    }
    EXPECT_STREQ(player_failure_text(PLAYER_FAILURE_RATE), "a mixing rate the card cannot play");
    machine_reset("");
}

// Why 35714 Hz is the limit: at 28 microseconds a byte the 70.2 Hz timer comes round within
// every half of the DMA buffer and each half is refilled while the other plays, so the renderer
// keeps up with the card; told 27 microseconds (37037 Hz) instead, the card comes back to halves
// the timer has not refilled yet, plays them again, and the renderer falls behind by a half at
// each of them.
TEST(Rates, AtTheFastestRateEveryHalfIsRefilledInTime) {
    SongPtr song = load_mod_song(tone_song());
    ASSERT_TRUE(song);
    for (const uint8_t time_constant : {228, 229}) {
        SCOPED_TRACE((int)time_constant);
        machine_reset(nullptr);
        ASSERT_EQ(player_start(song.get(), 8, DSP_RATE_MAX, 0x220, 7, 1, 0), 0);
        EXPECT_EQ(dsp_time_constant(DSP_RATE_MAX), 228);
        dsp_write(DSP_TIME_CONSTANT);
        dsp_write(time_constant);
        const uint64_t start = machine_samples_played();
        machine_advance(3 * SIM_UNITS_PER_SECOND);
        const uint64_t played = machine_samples_played() - start;
        interrupts_disable();
        const uint64_t rendered = render_clock.rendered;
        interrupts_enable();
        // The silence of the open, and the half under way, are played without being rendered.
        const uint64_t behind = machine_samples_played() - rendered;
        if (time_constant == 228)
            EXPECT_LE(behind, (uint64_t)DMA_BUFFER_BYTES + HALF_BUFFER_SAMPLES) << played << " played";
        else
            EXPECT_GT(behind, (uint64_t)DMA_BUFFER_BYTES + 8 * HALF_BUFFER_SAMPLES) << played << " played";
        player_stop();
    }
    machine_reset("");
}

// At 22222 Hz the card plays 22222.2 Hz: the tables are those of 22222 exactly, so every render at
// the default rate stays byte for byte what it was.
TEST(Rates, TheDefaultRateIsPlayedAsItIs) {
    EXPECT_EQ(dsp_rate_played(22222), 22222);
    EXPECT_EQ(dsp_rate_played(35000), 35714);
    EXPECT_EQ(dsp_rate_played(11025), 11111);
    EXPECT_EQ(dsp_rate_played(30000), 30303);
    EXPECT_EQ(dsp_rate_played(16000), 16129);
    EXPECT_EQ(dsp_rate_played(8000), 8000);
    output_state = OutputState{};
    output_state.mix_rate = 22222;
    player_start_sequencer(nullptr, 22222);
    EXPECT_EQ(StepTable[0], 10556079u);
    EXPECT_EQ(StepTable[428], 24606u);
    player_start_sequencer(nullptr, 35000);
    EXPECT_EQ(StepTable[0], step_numerator(35714));
}

}  // namespace
