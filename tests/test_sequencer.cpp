// The tick sequencer, driven tick by tick: the place in the song, row reading, notes and
// instruments, and what ends up in the voice table.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/device.h"
#include "output/output_state.h"
#include "platform/host/arena.h"
#include "platform/host/dma8237.h"
#include "platform/host/port_bus.h"
#include "player/pitch_tables.h"
#include "player/sequencer.h"
#include "player/voice_control.h"
#include "tests/support/render_setup.h"
#include "tests/support/sequencer_harness.h"
#include "tests/support/song_fixture.h"

namespace {

// 64 under the master volume 255.
constexpr uint32_t FULL = 63;

uint32_t step_of_note(int note) { return StepTable[NotePeriodTable[note]]; }

class Sequencer : public SequencerTest {
protected:
    void SetUp() override {
        SequencerTest::SetUp();
        mod.samples[0] = test_sample(64, 64);            // 1: no loop, full volume
        mod.samples[1] = test_sample(128, 32, 32, 64, 1);  // 2: loops over bytes 32 .. 95
        mod.samples[2] = test_sample(0, 50);             // 3: empty, its volume is not taken
        mod.add_pattern();
    }
};

TEST_F(Sequencer, StartPreparesStateAndInstallsTheTickHandler) {
    mod.song_length = 3;
    player_state.music_volume = 7;
    player_state.channels[5].porta_speed = 9;
    start();
    EXPECT_EQ(player_state.song, song.get());
    EXPECT_EQ(player_state.song_length, 3);
    EXPECT_EQ(player_state.channel_count, 4);
    EXPECT_EQ(player_state.speed, 6);
    EXPECT_EQ(player_state.tempo, 125);
    EXPECT_EQ(player_state.order_position, 0);
    EXPECT_EQ(player_state.tick_counter, 0);
    EXPECT_EQ(player_state.row, 64);
    EXPECT_EQ(player_state.music_volume, 255);
    EXPECT_EQ(player_state.sound_volume, 255);
    const ChannelState zero{};
    for (const ChannelState &channel : player_state.channels)
        EXPECT_EQ(memcmp(&channel, &zero, sizeof zero), 0);
    EXPECT_EQ(StepTable[428], 24606u);  // built for 22222 Hz
    EXPECT_EQ(output_state.tick_handler, &player_tick);
    EXPECT_EQ(output_state.samples_per_tick, 444);  // tempo 125 at 22222 Hz
}

TEST_F(Sequencer, StartWithoutSongLeavesEverythingToSounds) {
    player_state.channel_count = 4;
    player_state.sound_volume = 3;
    output_state.samples_per_tick = 1234;
    player_start_sequencer(nullptr, 11025);
    EXPECT_EQ(player_state.song, nullptr);
    EXPECT_EQ(player_state.channel_count, 0);
    EXPECT_EQ(player_state.sound_volume, 255);
    EXPECT_EQ(StepTable[0], step_numerator(11111)) << "built for the rate the card plays for 11025";
    EXPECT_EQ(output_state.tick_handler, &empty_tick_handler);
    EXPECT_EQ(output_state.samples_per_tick, 1234);
    // A stray tick without a song reads nothing and writes nothing.
    player_tick();
    EXPECT_EQ(voice_snapshot(0), VoiceSnapshot{});
}

TEST_F(Sequencer, FirstTickReadsRowZeroOfTheFirstOrder) {
    mod.song_length = 3;
    mod.orders[0] = 2;
    mod.orders[1] = 0;
    mod.orders[2] = 1;
    mod.add_pattern();
    mod.add_pattern();
    mod.cell(2, 0, 0) = mod_note(37, 1);
    mod.cell(2, 0, 2) = mod_note(49, 2);
    mod.cell(0, 0, 0) = mod_note(1, 1);  // would sound if order 0 were not followed
    start();

    player_tick();
    EXPECT_EQ(player_state.order_position, 1);
    EXPECT_EQ(player_state.row, 1);
    EXPECT_EQ(player_state.tick_counter, 6);
    EXPECT_EQ(player_state.row_pointer, song->patterns[2] + 4);
    EXPECT_EQ(voice_snapshot(0), sample_voice(song.get(), 1, StepTable[428], FULL));
    EXPECT_EQ(voice_snapshot(2), sample_voice(song.get(), 2, StepTable[214], 31));
    EXPECT_EQ(voice_snapshot(1), VoiceSnapshot{});
    EXPECT_EQ(player_state.channels[0].note, 37);
    EXPECT_EQ(player_state.channels[0].period, 428);
    EXPECT_EQ(player_state.channels[2].instrument, 2);
    EXPECT_EQ(player_state.channels[2].volume, 32);
}

// A different note in every row; the speed is set by 0xF in row 0, which already shapes row 0.
class SequencerSpeed : public Sequencer, public ::testing::WithParamInterface<int> {};

TEST_P(SequencerSpeed, EveryRowLastsSpeedTicks) {
    const int speed = GetParam();
    for (int row = 0; row < 64; ++row) mod.cell(0, row, 0) = mod_note(row + 1, row == 0 ? 1 : 0);
    if (speed != 6) mod.cell(0, 0, 3) = mod_effect(0xF, speed);
    start();

    for (int tick = 0; tick < 64 * speed; ++tick) {
        SCOPED_TRACE(testing::Message() << "tick " << tick + 1);
        player_tick();
        const int row = tick / speed;
        const int into_row = tick % speed;
        EXPECT_EQ(player_state.row, row + 1);
        EXPECT_EQ(player_state.tick_counter, speed - into_row);
        EXPECT_EQ(player_state.row_pointer, song->patterns[0] + 4 * (row + 1));
        EXPECT_EQ(voice_table.voice_step[0], step_of_note(row + 1));
    }
    EXPECT_EQ(player_state.speed, speed);
}

INSTANTIATE_TEST_SUITE_P(Speeds, SequencerSpeed, ::testing::Values(6, 1, 3, 31));

struct OrderCase {
    const char *name;
    uint8_t song_length;
    std::vector<uint8_t> orders;
    std::vector<int> patterns_played;  // the pattern of each of the first pattern starts
    std::vector<int> order_positions;  // order_position after each of those starts
};

class SequencerOrders : public Sequencer, public ::testing::WithParamInterface<OrderCase> {};

// Speed 1 in every pattern, and a marker note in row 0 that names the pattern.
TEST_P(SequencerOrders, PatternStartsFollowTheOrderTable) {
    const OrderCase &c = GetParam();
    mod.song_length = c.song_length;
    std::copy(c.orders.begin(), c.orders.end(), mod.orders.begin());
    for (int p = 0; p < 3; ++p) {
        if (p > 0) mod.add_pattern();
        mod.cell(p, 0, 0) = mod_note(10 + p, 1);
        mod.cell(p, 0, 3) = mod_effect(0xF, 1);
    }
    start();

    for (size_t start_index = 0; start_index < c.patterns_played.size(); ++start_index) {
        SCOPED_TRACE(testing::Message() << "pattern start " << start_index);
        player_tick();
        const int pattern = c.patterns_played[start_index];
        EXPECT_EQ(player_state.row_pointer, song->patterns[pattern] + 4);
        EXPECT_EQ(player_state.order_position, c.order_positions[start_index]);
        EXPECT_EQ(voice_table.voice_step[0], step_of_note(10 + pattern));
        ticks(63);
        EXPECT_EQ(player_state.row, 64);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SequencerOrders,
    ::testing::Values(OrderCase{"WrapsAfterTheLastOrder", 3, {1, 0, 2}, {1, 0, 2, 1, 0}, {1, 2, 3, 1, 2}},
                      OrderCase{"OrdersBeyondTheLengthAreNotPlayed", 2, {0, 2, 1}, {0, 2, 0, 2}, {1, 2, 1, 2}},
                      OrderCase{"LengthZeroRepeatsOrderZero", 0, {1, 2, 0}, {1, 1, 1}, {1, 1, 1}}),
    [](const testing::TestParamInfo<OrderCase> &param_info) { return std::string(param_info.param.name); });

TEST_F(Sequencer, NoteWithTonePortamentoIsOnlyStored) {
    mod.cell(0, 0, 0) = mod_note(37, 1);
    mod.cell(0, 1, 0) = mod_note(49, 0, 0x3, 0x10);
    start();
    ticks(6);
    voice_table.voice_position[0] = song->sample_start[1] + 10;  // as if the mixer had played on
    const VoiceSnapshot before = voice_snapshot(0);

    player_tick();
    EXPECT_EQ(voice_snapshot(0), before);
    EXPECT_EQ(player_state.channels[0].note, 49);
    EXPECT_EQ(player_state.channels[0].period, 428);
    EXPECT_EQ(player_state.channels[0].porta_target, 214);
}

TEST_F(Sequencer, InstrumentWithoutNoteChangesOnlyTheVolume) {
    mod.cell(0, 0, 0) = mod_note(37, 1);
    mod.cell(0, 1, 0) = ModCell{0, 2, 0, 0};  // instrument 2 alone
    mod.cell(0, 2, 0) = mod_note(40);         // the next note plays instrument 2
    start();
    ticks(6);
    voice_table.voice_position[0] = song->sample_start[1] + 5;

    player_tick();
    VoiceSnapshot expected = sample_voice(song.get(), 1, step_of_note(37), 31);
    expected.position = song->sample_start[1] + 5;
    EXPECT_EQ(voice_snapshot(0), expected);
    EXPECT_EQ(player_state.channels[0].instrument, 2);
    EXPECT_EQ(player_state.channels[0].volume, 32);

    ticks(6);
    EXPECT_EQ(voice_snapshot(0), sample_voice(song.get(), 2, step_of_note(40), 31));
}

TEST_F(Sequencer, NoteWithoutInstrumentRestartsAtTheChannelVolume) {
    mod.cell(0, 0, 0) = mod_note(37, 1, 0xC, 0x10);
    mod.cell(0, 1, 0) = mod_note(49);
    start();
    ticks(6);
    voice_table.voice_position[0] = song->sample_start[1] + 40;

    player_tick();
    EXPECT_EQ(voice_snapshot(0), sample_voice(song.get(), 1, step_of_note(49), 15));  // 16 * 255 >> 8
    EXPECT_EQ(player_state.channels[0].volume, 16);
}

// Instrument 0 and an empty sample both have null pointers and volume 0: the voice is silent.
class SequencerSilentInstrument : public Sequencer, public ::testing::WithParamInterface<int> {};

TEST_P(SequencerSilentInstrument, NotePlaysNullPointersAtVolumeZero) {
    mod.cell(0, 0, 0) = mod_note(37, GetParam());
    start();
    voice_table.voice_volume[0] = 40;  // left from an earlier sound
    player_tick();
    const uint32_t volume = GetParam() == 0 ? 40 : 0;  // instrument 0 leaves the volume alone
    EXPECT_EQ(voice_snapshot(0), (VoiceSnapshot{step_of_note(37), volume, nullptr, nullptr, nullptr}));
    EXPECT_EQ(player_state.channels[0].volume, 0);
}

INSTANTIATE_TEST_SUITE_P(Instruments, SequencerSilentInstrument, ::testing::Values(0, 3));

TEST_F(Sequencer, MusicVolumeScalesEveryVolumeWrite) {
    struct Case {
        uint8_t music_volume;
        uint8_t sample_volume;
        uint32_t voice_volume;
    };
    const Case cases[] = {{255, 64, 63}, {192, 64, 48}, {0, 64, 0}, {128, 33, 16}, {255, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "music " << (int)c.music_volume << ", sample "
                                        << (int)c.sample_volume);
        mod.samples[0].volume = c.sample_volume;
        mod.cell(0, 0, 0) = mod_note(37, 1);
        start();
        player_state.music_volume = c.music_volume;
        player_tick();
        EXPECT_EQ(voice_table.voice_volume[0], c.voice_volume);
    }
}

// With eight channels voice 7 is a song channel: a sound put there lasts until channel 7 writes.
TEST_F(Sequencer, EightChannelSongTakesVoiceSevenBack) {
    mod.channels = 8;
    mod.tag = "8CHN";
    mod.patterns.clear();
    mod.add_pattern();
    mod.cell(0, 1, 7) = ModCell{0, 2, 0, 0};        // instrument only: volume
    mod.cell(0, 2, 7) = mod_effect(0x2, 8);         // portamento down: pitch at other ticks
    mod.cell(0, 3, 7) = mod_note(37, 0);            // a note: the sample replaces the sound
    start();
    EXPECT_EQ(player_state.channel_count, 8);
    std::vector<int8_t> data(1000, 1);
    const Sound sound{214, 64, 1000, data.data()};

    player_tick();
    voice_play(7, &sound);
    const VoiceSnapshot playing{StepTable[214], FULL, data.data(), data.data() + 1000, data.data() + 1000};
    ticks(5);
    EXPECT_EQ(voice_snapshot(7), playing);

    player_tick();  // row 1: the instrument's volume replaces the sound's
    VoiceSnapshot expected = playing;
    expected.volume = 31;
    EXPECT_EQ(voice_snapshot(7), expected);
    ticks(5);
    EXPECT_EQ(voice_snapshot(7), expected);

    player_tick();  // row 2, row tick: portamento down does nothing yet
    EXPECT_EQ(voice_snapshot(7), expected);
    player_tick();  // first other tick: the period rises from 0 by 8
    expected.step = StepTable[8];
    EXPECT_EQ(voice_snapshot(7), expected);
    ticks(4);

    player_tick();  // row 3: the note restarts instrument 2
    EXPECT_EQ(voice_snapshot(7), sample_voice(song.get(), 2, step_of_note(37), 31));
}

// With four channels the sequencer never touches voices 4 .. 7, however busy the song is.
TEST_F(Sequencer, FourChannelSongLeavesTheSoundVoicesAlone) {
    for (int row = 0; row < 64; ++row)
        for (int channel = 0; channel < 4; ++channel)
            mod.cell(0, row, channel) = mod_note(1 + (row * 4 + channel) % 84, 1 + channel % 2,
                                                 row % 16, 0x11 * (row % 15 + 1));
    mod.cell(0, 0, 0) = mod_note(37, 1, 0xF, 2);
    start();
    for (int v = 4; v < 8; ++v) {
        voice_table.voice_step[v] = 1000u + v;
        voice_table.voice_volume[v] = 10u + v;
    }
    for (int tick = 0; tick < 3 * 64 * 2; ++tick) {
        player_tick();
        for (int v = 4; v < 8; ++v) {
            ASSERT_EQ(voice_snapshot(v), (VoiceSnapshot{1000u + v, 10u + v, nullptr, nullptr, nullptr}))
                << "voice " << v << " at tick " << tick + 1;
        }
    }
}

TEST_F(Sequencer, RestartClearsEveryChannel) {
    for (int row = 0; row < 8; ++row) mod.cell(0, row, 1) = mod_note(30 + row, 2, 0x4, 0x37);
    start();
    ticks(40);
    ASSERT_NE(player_state.channels[1].vibrato_position, 0);
    player_state.music_volume = 20;
    player_start_sequencer(song.get(), 22222);
    const ChannelState zero{};
    for (const ChannelState &channel : player_state.channels)
        EXPECT_EQ(memcmp(&channel, &zero, sizeof zero), 0);
    EXPECT_EQ(player_state.music_volume, 255);
    EXPECT_EQ(player_state.row, 64);
    EXPECT_EQ(player_state.order_position, 0);
}

}  // namespace

// ---- A whole song through the renderer and the modelled DMA controller ---------------------------

namespace {

constexpr uint8_t DMA_CHANNEL = 1;
constexpr uint32_t BLOCK_PHYSICAL = 0x40000;  // the driver's block, placed by hand
// 20 bytes of +100, 20 of -100, looped whole; 40 does not divide 64, so a restart at a tick
// shifts the phase against the wave that was playing.
constexpr int SQUARE_BYTES = 40;
constexpr int SQUARE_HALF = SQUARE_BYTES / 2;
constexpr int SQUARE_NOTE = 54;               // period 160: StepTable 65565, exactly 1.0 in 16.8

int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The byte the card plays for one voice's sample byte at a voice volume: the VolumeTable product
// floor(s * v / 64), then the OutputTable's 128 + floor(sum / 2).
int output_byte(int sample, int voice_volume) {
    return 128 + floor_div(floor_div(sample * voice_volume, 64), 2);
}

}  // namespace

// One looping square wave on channel 0. Row 0 strikes the note at volume 64, row 4 sets volume
// 32, row 8 strikes it again and sets tempo 64, row 12 sets volume 0, row 13 breaks back to row 0
// of the only order. Expected: ticks at the first multiple of 64 samples at or after their exact
// time (444 samples per tick at tempo 125, 868 at tempo 64), each change audible from its tick's
// sample on, the wave's phase restarting at each note, and 1024 bytes of silence first.
TEST_F(Sequencer, WholeSongThroughTheRendererPlaysTheExpectedBytes) {
    mod.samples[0].data.assign(SQUARE_BYTES, 0);
    for (int i = 0; i < SQUARE_BYTES; ++i) mod.samples[0].data[i] = (int8_t)(i < SQUARE_HALF ? 100 : -100);
    mod.samples[0].loop_start = 0;
    mod.samples[0].loop_length = SQUARE_BYTES;
    mod.cell(0, 0, 0) = mod_note(SQUARE_NOTE, 1, 0xC, 0x40);
    mod.cell(0, 4, 0) = mod_effect(0xC, 0x20);
    mod.cell(0, 8, 0) = mod_note(SQUARE_NOTE, 1, 0xF, 0x40);
    mod.cell(0, 12, 0) = mod_effect(0xC, 0x00);
    mod.cell(0, 13, 0) = mod_effect(0xD, 0x00);

    // The state output_open leaves: the block laid out, tables built, buffer silent, DMA running.
    render_setup_by_hand(BLOCK_PHYSICAL, 8, DMA_CHANNEL);
    start();
    ASSERT_EQ(StepTable[160] >> 8, 0x100u);

    // Three seconds: the controller moves just into the other half, then the renderer runs.
    std::vector<uint8_t> played;
    const int total = 3 * 22222 + DMA_BUFFER_BYTES;
    while ((int)played.size() < total) {
        const int target = output_state.render_half == 0 ? 512 : 0;
        while ((int)(played.size() % DMA_BUFFER_BYTES) != target) {
            uint8_t byte;
            ASSERT_TRUE(dma8237_transfer_byte(DMA_CHANNEL, &byte));
            played.push_back(byte);
        }
        mixer_render_block();
    }
    port_bus_detach_all();

    for (int i = 0; i < DMA_BUFFER_BYTES; ++i) ASSERT_EQ(played[i], 0x80) << "byte " << i;

    // The tick schedule and the song's events, worked out tick by tick.
    const int rendered = total - DMA_BUFFER_BYTES;
    std::vector<int> expected(rendered);
    int exact = 0, volume = 0, restart = 0, samples_per_tick = 444;
    for (int tick = 0;; ++tick) {
        const int at = (exact + 63) / 64 * 64;
        if (at >= rendered) break;
        if (tick % 6 == 0) {
            switch ((tick / 6) % 14) {
                case 0: volume = 63, restart = at; break;
                case 4: volume = 31; break;
                case 8: volume = 63, restart = at, samples_per_tick = 868; break;
                case 12: volume = 0; break;
            }
        }
        exact += samples_per_tick;
        const int next = (exact + 63) / 64 * 64;
        for (int n = at; n < next && n < rendered; ++n) {
            const int phase = (n - restart) % SQUARE_BYTES;
            expected[n] = output_byte(phase < SQUARE_HALF ? 100 : -100, volume);
        }
    }
    EXPECT_EQ(expected[0], 177);   // 100 at voice volume 63
    EXPECT_EQ(expected[SQUARE_HALF], 78);   // -100 at voice volume 63
    for (int n = 0; n < rendered; ++n)
        ASSERT_EQ(played[DMA_BUFFER_BYTES + n], expected[n]) << "output sample " << n;
    EXPECT_EQ(player_state.tempo, 64);
    EXPECT_EQ(output_state.samples_per_tick, 868);
}
