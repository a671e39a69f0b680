// The block renderer against the modelled 8237: which half it renders and when, where the ticks
// fall, and the bytes the DMA controller then hands out. Plus the two lookup tables and tempo.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/device.h"
#include "output/output_state.h"
#include "platform/host/arena.h"
#include "platform/host/dma8237.h"
#include "platform/host/port_bus.h"
#include "tests/support/render_setup.h"

namespace {

constexpr uint8_t CHANNEL = 1;
constexpr uint32_t BLOCK_PHYSICAL = 0x31230;  // like a DOS block: 16-aligned, not 256-aligned

// What the tick handlers saw: the output sample each tick fell on, read from voice 0, which
// steps exactly one byte per sample through `ramp`.
std::vector<int8_t> ramp(16384);
std::vector<int32_t> tick_samples;
int32_t tick_sample_now() { return (int32_t)(voice_table.voice_position[0] - ramp.data()); }
void recording_tick() { tick_samples.push_back(tick_sample_now()); }
void tempo_changing_tick() {
    recording_tick();
    if (tick_samples.size() == 2) set_tempo(250);
}

int8_t ramp_byte(size_t i) { return (int8_t)(uint8_t)(i * 3 + 1); }

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        memset(&voice_table, 0, sizeof voice_table);
        for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = ramp_byte(i);
        tick_samples.clear();
        render_setup_by_hand(BLOCK_PHYSICAL, 1, CHANNEL);
    }
    void TearDown() override { port_bus_detach_all(); }

    void play_ramp() {
        voice_table.voice_position[0] = ramp.data();
        voice_table.voice_end[0] = voice_table.voice_loop[0] = ramp.data() + ramp.size();
        voice_table.voice_step[0] = 0x10000;
        voice_table.voice_volume[0] = 64;
    }

    // Lets the controller hand `n` bytes to the DSP.
    void advance(int n) {
        for (int i = 0; i < n; ++i) {
            uint8_t byte;
            ASSERT_TRUE(dma8237_transfer_byte(CHANNEL, &byte));
            played.push_back(byte);
        }
    }
    // Until the byte it takes next is `offset` in the buffer.
    void advance_to(int offset) { advance((offset - (int)(played.size() % 1024) + 1024) % 1024); }

    // Moves the controller just into the half that is not due, then calls the renderer.
    void render_next_block() {
        advance_to(output_state.render_half == 0 ? 512 : 0);
        mixer_render_block();
    }

    static bool buffer_is_silent(int from, int to) {
        for (int i = from; i < to; ++i)
            if (output_state.dma_buffer[i] != 0x80) return false;
        return true;
    }

    std::vector<uint8_t> played;
};

// ---- Which half, and when --------------------------------------------------------------------

struct HalfCase {
    int next_byte;         // the buffer offset the controller takes next
    uint32_t render_half;  // the half due
    bool renders;
};

class RenderHalfTest : public RenderTest, public ::testing::WithParamInterface<HalfCase> {};

TEST_P(RenderHalfTest, RendersOnlyTheHalfTheControllerIsNotIn) {
    const HalfCase &c = GetParam();
    play_ramp();
    output_state.render_half = c.render_half;
    output_state.tick_handler = recording_tick;
    advance_to(c.next_byte);
    mixer_render_block();

    const int due = (int)c.render_half, other = 512 - due;
    if (c.renders) {
        EXPECT_EQ(output_state.render_half, c.render_half ^ 512);
        EXPECT_EQ(tick_samples.size(), 2u);  // at 0 and 256, as 256 samples per tick
        EXPECT_EQ(output_state.samples_to_tick, 0);
        EXPECT_EQ(tick_sample_now(), 512);
        EXPECT_EQ(output_state.dma_buffer[due], 128);  // ramp byte 1
        EXPECT_EQ(output_state.dma_buffer[due + 1], 130);
    } else {
        EXPECT_EQ(output_state.render_half, c.render_half);
        EXPECT_TRUE(tick_samples.empty());
        EXPECT_EQ(output_state.samples_to_tick, 0);
        EXPECT_EQ(tick_sample_now(), 0);
        EXPECT_TRUE(buffer_is_silent(due, due + 512));
    }
    EXPECT_TRUE(buffer_is_silent(other, other + 512));
}

// dma_position is bytes taken plus one: at count 512 the controller still has byte 511 of the
// first half to take, so the first half is not yet free.
INSTANTIATE_TEST_SUITE_P(Positions, RenderHalfTest,
                         ::testing::Values(HalfCase{0, 0, false}, HalfCase{300, 0, false},
                                           HalfCase{511, 0, false}, HalfCase{512, 0, true},
                                           HalfCase{1023, 0, true}, HalfCase{0, 512, true},
                                           HalfCase{511, 512, true}, HalfCase{512, 512, false},
                                           HalfCase{1023, 512, false}));

TEST_F(RenderTest, StartUpWaitsForTheSecondHalfThenAlternatesOncePerHalf) {
    play_ramp();
    int blocks = 0;
    auto render = [&] {
        const uint32_t before = output_state.render_half;
        mixer_render_block();
        if (output_state.render_half != before) ++blocks;
    };
    render();
    advance_to(511);
    render();
    EXPECT_EQ(blocks, 0) << "the controller has not yet left the first half";
    advance(1);
    render();
    render();
    EXPECT_EQ(blocks, 1) << "twice in the same half renders once";
    advance_to(1023);
    render();
    EXPECT_EQ(blocks, 1);
    advance(1);  // reload: back to the first byte
    render();
    render();
    EXPECT_EQ(blocks, 2);
    EXPECT_EQ(output_state.render_half, 0u);
}

// Whatever the moments the renderer is called at, as long as it is called once per half, the
// controller hands out 1024 bytes of silence and then the blocks in order, byte for byte.
class RenderStreamTest : public RenderTest, public ::testing::WithParamInterface<int> {};

TEST_P(RenderStreamTest, ControllerPlaysSilenceThenEveryBlockInOrder) {
    const int interval = GetParam();
    play_ramp();
    mixer_render_block();
    while (played.size() < 1024 + 8 * 512) {
        advance(interval);
        mixer_render_block();
    }
    for (size_t i = 0; i < played.size(); ++i) {
        const uint8_t expected =
            i < 1024 ? 0x80 : (uint8_t)(128 + (ramp_byte(i - 1024) >> 1));
        ASSERT_EQ(played[i], expected) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(CallIntervals, RenderStreamTest, ::testing::Values(1, 317, 500, 511));

// ---- Ticks -------------------------------------------------------------------------------------

// Tick k is due at exact time T(k) = k * samples_per_tick and is called at the first multiple of
// 64 at or after it.
std::vector<int32_t> expected_ticks(int32_t per_tick, int32_t samples) {
    std::vector<int32_t> ticks;
    for (int64_t exact = 0;; exact += per_tick) {
        const int64_t call = (exact + 63) / 64 * 64;
        if (call >= samples) break;
        ticks.push_back((int32_t)call);
    }
    return ticks;
}

struct TickCase {
    int32_t samples_per_tick;
    int blocks;
    std::vector<int32_t> first_ticks;   // the first of the expected ticks, written out
    int32_t samples_to_tick_after_one;  // after the first block
};

class RenderTickTest : public RenderTest, public ::testing::WithParamInterface<TickCase> {};

TEST_P(RenderTickTest, TicksFallOnTheFirst64SampleBoundaryAtOrAfterTheirTime) {
    const TickCase &c = GetParam();
    play_ramp();
    output_state.tick_handler = recording_tick;
    output_state.samples_per_tick = c.samples_per_tick;
    for (int block = 0; block < c.blocks; ++block) {
        render_next_block();
        if (block == 0) {
            EXPECT_EQ(output_state.samples_to_tick, c.samples_to_tick_after_one);
        }
        EXPECT_GE(output_state.samples_to_tick, -63);
    }
    const std::vector<int32_t> expected = expected_ticks(c.samples_per_tick, c.blocks * 512);
    EXPECT_EQ(tick_samples, expected);
    ASSERT_GE(expected.size(), c.first_ticks.size());
    EXPECT_EQ(std::vector<int32_t>(expected.begin(), expected.begin() + (long)c.first_ticks.size()),
              c.first_ticks);
}

INSTANTIATE_TEST_SUITE_P(
    Tempos, RenderTickTest,
    ::testing::Values(TickCase{444, 4, {0, 448, 896, 1344, 1792}, 376},
                      TickCase{40, 2, {0, 64, 128, 128, 192, 256, 256}, -32},
                      TickCase{1, 1, {0, 64, 64, 64}, -63},
                      TickCase{64, 2, {0, 64, 128}, 0},
                      TickCase{65, 3, {0, 128, 192, 256}, -57},
                      TickCase{512, 3, {0, 512, 1024}, 0},
                      TickCase{513, 3, {0, 576, 1088}, 1},
                      TickCase{1736, 8, {0, 1792, 3520}, 1224}));

TEST_F(RenderTest, TempoSetInsideTheTickHandlerAppliesFromThatTick) {
    play_ramp();
    set_tempo(125);
    EXPECT_EQ(output_state.samples_per_tick, 444);
    output_state.tick_handler = tempo_changing_tick;
    for (int block = 0; block < 4; ++block) render_next_block();
    // Tick 1 at 448 (exact 444) sets 222 samples per tick: exact 666, 888, 1110, ...
    EXPECT_EQ(tick_samples, (std::vector<int32_t>{0, 448, 704, 896, 1152, 1344, 1600, 1792}));
    EXPECT_EQ(output_state.samples_per_tick, 222);
}

TEST_F(RenderTest, VoiceChangesAtATickStartWithTheNextRun) {
    play_ramp();
    output_state.samples_per_tick = 100;
    output_state.tick_handler = [] { voice_table.voice_volume[0] ^= 64; };  // 0 <-> 64
    voice_table.voice_volume[0] = 0;
    render_next_block();
    // Each tick toggles the volume: 64 from the tick at 0, 0 from 128 (exact 100), and so on.
    const int32_t boundaries[] = {0, 128, 256, 320, 448, 512};  // exact 0,100,200,300,400,500
    for (int segment = 0; segment < 5; ++segment) {
        const bool loud = segment % 2 == 0;
        for (int i = boundaries[segment]; i < boundaries[segment + 1]; ++i) {
            const uint8_t expected = loud ? (uint8_t)(128 + (ramp_byte((size_t)i) >> 1)) : 128;
            ASSERT_EQ(output_state.dma_buffer[i], expected) << "sample " << i;
        }
    }
}

TEST_F(RenderTest, TickHandlerInstallation) {
    set_tick_handler(recording_tick);
    EXPECT_EQ(output_state.tick_handler, &recording_tick);
    clear_tick_handler();
    EXPECT_EQ(output_state.tick_handler, &empty_tick_handler);
    set_tick_handler(recording_tick);
    set_tick_handler(nullptr);  // a null handler would be called at the next tick
    EXPECT_EQ(output_state.tick_handler, &empty_tick_handler);
    render_next_block();
    EXPECT_TRUE(tick_samples.empty());
}

TEST(SetTempo, SamplesPerTickFromRateAndTempo) {
    const struct {
        uint16_t rate;
        uint8_t tempo;
        int32_t samples_per_tick;
    } cases[] = {
        {22222, 125, 444}, {22222, 32, 1736}, {22222, 255, 217}, {8000, 255, 78},
        // Counted at the rate the card plays: 35714 Hz for 35000, 11111 Hz for 11025.
        {35000, 125, 714}, {11025, 125, 222}, {16000, 32, 1260},
        // Rates the driver does not play are taken as they are.
        {44100, 125, 882}, {65535, 32, 5119},
        {65535, 1, 0xFFFF},  // the 16-bit quotient would overflow: held to 65535
        {0, 125, 1},         // never fewer than one sample per tick
    };
    for (const auto &c : cases) {
        output_state = OutputState{};
        output_state.mix_rate = c.rate;
        set_tempo(c.tempo);
        EXPECT_EQ(output_state.samples_per_tick, c.samples_per_tick)
            << c.rate << " Hz, tempo " << (int)c.tempo;
    }
    set_tempo(0);  // no such tempo: nothing changes
    EXPECT_EQ(output_state.samples_per_tick, 1);
}

// ---- Output conversion ----------------------------------------------------------------------

TEST_F(RenderTest, EightFullVoicesGiveTheExtremeBytes) {
    std::vector<int8_t> bytes(1024);
    const struct {
        int8_t byte;
        uint8_t output;
    } cases[] = {{-128, 0}, {127, 255}, {0, 128}, {-1, 124}, {1, 132}};
    output_state.voice_count = 8;
    for (const auto &c : cases) {
        memset(bytes.data(), (uint8_t)c.byte, bytes.size());
        for (int v = 0; v < 8; ++v) {
            voice_table.voice_position[v] = bytes.data();
            voice_table.voice_end[v] = bytes.data() + bytes.size();
            voice_table.voice_loop[v] = bytes.data();
            voice_table.voice_step[v] = 0x8000u * (uint32_t)(v + 1);
            voice_table.voice_volume[v] = 64;
        }
        const int half = (int)output_state.render_half;
        render_next_block();
        for (int i = half; i < half + 512; ++i)
            ASSERT_EQ(output_state.dma_buffer[i], c.output) << "byte " << (int)c.byte;
    }
}

TEST(VolumeTable, ProductsRoundTowardMinusInfinity) {
    alignas(256) static int8_t table[VOLUME_TABLE_BYTES];
    memset(table, 0x55, sizeof table);
    volume_table_build(table);
    const struct {
        int volume;
        int byte;
        int8_t value;
    } points[] = {{32, 0x80, -64}, {32, 0x7F, 63}, {1, 0xFF, -1}, {64, 0x80, -128},
                  {64, 0x7F, 127}, {0, 0x80, 0},   {1, 0x01, 0},  {63, 0x81, -126},
                  {33, 0xFF, -1},  {48, 0x03, 2}};
    for (const auto &p : points)
        EXPECT_EQ(table[p.volume * 256 + p.byte], p.value) << p.volume << " " << p.byte;
    for (int v = 0; v <= 64; ++v) {
        for (int s = 0; s < 256; ++s) {
            const int product = (int8_t)s * v;
            const int floor_quotient = product >= 0 ? product / 64 : -((-product + 63) / 64);
            ASSERT_EQ(table[v * 256 + s], floor_quotient) << v << " " << s;
        }
    }
}

TEST(OutputTable, HalvesBiasesAndClipsTheSum) {
    uint8_t table[OUTPUT_TABLE_BYTES + 1];
    table[OUTPUT_TABLE_BYTES] = 0xA5;
    output_table_build(table);
    EXPECT_EQ(table[OUTPUT_TABLE_BYTES], 0xA5) << "writes only its 2048 bytes";
    const struct {
        int sum;
        uint8_t byte;
    } points[] = {{-1024, 0}, {-257, 0}, {-256, 0}, {-255, 0}, {-254, 1}, {-1, 127},
                  {0, 128},   {1, 128},  {2, 129},  {254, 255}, {255, 255}, {256, 255},
                  {1016, 255}, {1023, 255}};
    for (const auto &p : points) EXPECT_EQ(table[p.sum + 1024], p.byte) << "sum " << p.sum;
    for (int sum = -1024; sum < 1024; ++sum) {
        int expected = 128 + (sum >= 0 ? sum / 2 : -((-sum + 1) / 2));
        expected = expected < 0 ? 0 : expected > 255 ? 255 : expected;
        ASSERT_EQ(table[sum + 1024], expected) << "sum " << sum;
    }
}

// The renderer's conversion gives the OutputTable's byte for every sum the table covers (which
// includes all that eight voices reach), with each sum in every position of a group of 16, and
// writes exactly count bytes.
TEST(OutputTable, ConversionGivesTheTablesByteForEverySum) {
    static uint8_t table[OUTPUT_TABLE_BYTES];
    output_table_build(table);
    output_state.output_table = table;
    constexpr int COUNT = OUTPUT_TABLE_BYTES;
    for (int shift = 0; shift < 16; ++shift) {
        // i -> 7i + shift permutes 0 .. 2047: every sum once, in another lane at each shift.
        std::vector<int32_t> sums(COUNT);
        for (int i = 0; i < COUNT; ++i) sums[(size_t)i] = (i * 7 + shift) % COUNT - 1024;
        std::vector<uint8_t> bytes(COUNT + 32, 0xA5);
        mixer_convert_sums(sums.data(), COUNT, bytes.data() + 16);
        for (int i = 0; i < COUNT; ++i)
            ASSERT_EQ(bytes[(size_t)i + 16], table[sums[(size_t)i] + 1024])
                << "sum " << sums[(size_t)i] << " at " << i;
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(bytes[(size_t)i], 0xA5) << "before the block";
            ASSERT_EQ(bytes[(size_t)(COUNT + 16 + i)], 0xA5) << "after the block";
        }
    }
    // Less than the whole table: only the bytes of the sums given.
    std::vector<int32_t> sums(32, 300);
    std::vector<uint8_t> bytes(48, 0xA5);
    mixer_convert_sums(sums.data(), 16, bytes.data());
    for (int i = 0; i < 48; ++i) ASSERT_EQ(bytes[(size_t)i], i < 16 ? 255 : 0xA5) << i;
}

}  // namespace
