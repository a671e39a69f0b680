// The modelled 8237 through its ports, and the driver's dma_start, dma_stop and dma_position
// against it. Transfers are taken with dma8237_transfer_byte, as the DSP takes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "output/device.h"
#include "output/output_state.h"
#include "platform/host/arena.h"
#include "platform/host/dma8237.h"
#include "platform/host/port_bus.h"
#include "platform/platform.h"
#include "tests/support/machine_support.h"

namespace {

constexpr uint32_t BUFFER_PHYSICAL = 0x23400;  // page 2, offset 0x3400

class Dma8237Test : public ::testing::Test {
protected:
    void SetUp() override {
        port_bus_detach_all();
        dma8237_reset();
        dma8237_attach();
        output_state = OutputState{};
        buffer = (uint8_t *)flat_pointer(BUFFER_PHYSICAL);
        for (int i = 0; i < 1024; ++i) buffer[i] = (uint8_t)(i * 7 + 3);
    }
    void TearDown() override { port_bus_detach_all(); }

    void start(uint8_t channel) {
        output_state.dma_channel = channel;
        output_state.dma_buffer = buffer;
        dma_start();
    }


    static std::vector<uint8_t> take(uint8_t channel, int n) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < n; ++i) {
            uint8_t byte = 0;
            EXPECT_TRUE(dma8237_transfer_byte(channel, &byte)) << "transfer " << i;
            bytes.push_back(byte);
        }
        return bytes;
    }

    uint8_t *buffer = nullptr;
};

// ---- dma_start programs every 8-bit channel -------------------------------------------------

class DmaStartTest : public Dma8237Test, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(DmaStartTest, ProgramsAutoInitialisePlaybackOverTheBuffer) {
    const uint8_t channel = GetParam();
    start(channel);
    const Dma8237Channel &ch = dma8237.channel[channel];
    EXPECT_EQ(ch.mode, 0x58 + channel);
    EXPECT_EQ(ch.base_address, 0x3400);
    EXPECT_EQ(ch.current_address, 0x3400);
    EXPECT_EQ(ch.base_count, 1023);
    EXPECT_EQ(ch.current_count, 1023);
    EXPECT_EQ(ch.page, 0x02);
    EXPECT_FALSE(ch.masked);
    for (uint8_t other = 0; other < 4; ++other) {
        if (other == channel) continue;
        EXPECT_TRUE(dma8237.channel[other].masked) << (int)other;
    }
    EXPECT_EQ(dma_position(), 1);

    // Two passes through the buffer: the same 1024 bytes, in order, twice.
    const std::vector<uint8_t> bytes = take(channel, 2048);
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(bytes[(size_t)i], buffer[i % 1024]) << i;
    EXPECT_EQ(ch.current_count, 1023);
    EXPECT_EQ(ch.current_address, 0x3400);

    dma_stop();
    EXPECT_TRUE(ch.masked);
    uint8_t byte = 0x55;
    EXPECT_FALSE(dma8237_transfer_byte(channel, &byte));
    EXPECT_EQ(byte, 0x55);
}

INSTANTIATE_TEST_SUITE_P(Channels, DmaStartTest, ::testing::Values(0, 1, 2, 3));

TEST_F(Dma8237Test, ChannelsBeyondThreeAreLeftAlone) {
    output_state.dma_channel = 4;
    output_state.dma_buffer = buffer;
    dma_start();
    dma_stop();
    EXPECT_EQ(dma_position(), 0);
    for (const Dma8237Channel &ch : dma8237.channel) EXPECT_TRUE(ch.masked);
    uint8_t byte;
    EXPECT_FALSE(dma8237_transfer_byte(4, &byte));
}

// ---- dma_position against the count ----------------------------------------------------------

TEST_F(Dma8237Test, PositionIsBytesTakenPlusOne) {
    start(1);
    const struct {
        int take;
        int32_t position;
    } steps[] = {{0, 1}, {1, 2}, {510, 512}, {1, 513}, {510, 1023}, {1, 1024}, {1, 1}, {700, 701}};
    for (const auto &step : steps) {
        take(1, step.take);
        EXPECT_EQ(dma_position(), step.position) << "count " << dma8237.channel[1].current_count;
    }
}

// A count register read while the low byte wraps gives a torn value; dma_position reads until
// two successive readings are within 16 of each other and uses the later one.
struct ReadingCase {
    const char *name;
    std::vector<uint16_t> readings;  // the count register's successive values, repeating
    int32_t position;
    size_t readings_taken;
};

std::vector<uint16_t> fake_readings;
size_t fake_reads = 0;
bool fake_high = false;

uint8_t fake_count_read(uint16_t) {
    const uint16_t value = fake_readings[fake_reads % fake_readings.size()];
    const uint8_t byte = fake_high ? (uint8_t)(value >> 8) : (uint8_t)value;
    if (fake_high) ++fake_reads;
    fake_high = !fake_high;
    return byte;
}
void fake_write(uint16_t port, uint8_t) {
    if (port == 0x0C) fake_high = false;
}

class DmaPositionReadingTest : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(DmaPositionReadingTest, RereadsUntilTwoReadingsAgree) {
    const ReadingCase &c = GetParam();
    port_bus_detach_all();
    port_bus_attach(0x0C, 1, nullptr, fake_write);
    port_bus_attach(0x03, 1, fake_count_read, fake_write);
    fake_readings = c.readings;
    fake_reads = 0;
    fake_high = true;  // dma_position must clear the flip-flop first
    output_state = OutputState{};
    output_state.dma_channel = 1;
    EXPECT_EQ(dma_position(), c.position);
    EXPECT_EQ(fake_reads, c.readings_taken);
    port_bus_detach_all();
}

INSTANTIATE_TEST_SUITE_P(
    Readings, DmaPositionReadingTest,
    ::testing::Values(ReadingCase{"Steady", {700, 700}, 324, 2},
                      ReadingCase{"MovingWithin16", {700, 684}, 340, 2},
                      ReadingCase{"MovingUpWithin16", {684, 700}, 324, 2},
                      ReadingCase{"TornThenSteady", {0x2FF, 0x3FF, 0x2FE, 0x2FD}, 1024 - 0x2FD, 4},
                      ReadingCase{"SeventeenApart", {500, 483, 482}, 542, 3},
                      ReadingCase{"AcrossTheReload", {1, 1023, 1022}, 2, 3},
                      ReadingCase{"CountZero", {0, 0}, 1024, 2},
                      ReadingCase{"Count1023", {1023, 1023}, 1, 2},
                      // Wildly alternating readings: the reads are bounded, the last is used.
                      ReadingCase{"NeverAgrees", {0, 0x8000}, (uint16_t)(1024 - 0x8000), 256}),
    [](const ::testing::TestParamInfo<ReadingCase> &param_info) {
        return std::string(param_info.param.name);
    });

// ---- The controller's registers through its ports -------------------------------------------

TEST_F(Dma8237Test, FlipFlopSequencesLowThenHighAcrossPorts) {
    port_out(0x0C, 0);
    port_out(0x04, 0x34);  // channel 2 address low
    port_out(0x05, 0x12);  // the flip-flop is shared: this is channel 2's count high byte
    EXPECT_EQ(dma8237.channel[2].base_address, 0x0034);
    EXPECT_EQ(dma8237.channel[2].base_count, 0x1200);
    port_out(0x0C, 0);
    port_out(0x04, 0xCD);
    port_out(0x04, 0xAB);
    EXPECT_EQ(dma8237.channel[2].base_address, 0xABCD);
    EXPECT_EQ(dma8237.channel[2].current_address, 0xABCD);
    // Read-back gives the current address, low then high, after a flip-flop clear.
    port_out(0x0C, 0);
    EXPECT_EQ(port_in(0x04), 0xCD);
    EXPECT_EQ(port_in(0x04), 0xAB);
    // A read advances the flip-flop too: without a clear the next byte is the low one again.
    EXPECT_EQ(port_in(0x04), 0xCD);
}

TEST_F(Dma8237Test, CountReadsBackTheCurrentCountWhileBaseStays) {
    dma_program(3, 0x58, BUFFER_PHYSICAL, 99);
    take(3, 40);
    EXPECT_EQ(dma_channel_count(3), 59);
    EXPECT_EQ(dma8237.channel[3].base_count, 99);
    port_out(0x0C, 0);
    const uint8_t address_low = port_in(0x06);
    EXPECT_EQ(address_low | port_in(0x06) << 8, 0x3400 + 40);
    // Terminal count: after count + 1 transfers the base values come back, and the status bit.
    take(3, 60);
    EXPECT_EQ(dma_channel_count(3), 99);
    EXPECT_EQ(dma8237.channel[3].current_address, 0x3400);
    EXPECT_EQ(port_in(0x08) & 0x0F, 0x08);
    EXPECT_EQ(port_in(0x08) & 0x0F, 0x00) << "reading the status clears the terminal-count bits";
}

TEST_F(Dma8237Test, PagePortsBelongToTheirChannels) {
    for (uint8_t c = 0; c < 4; ++c) port_out(DMA_PAGE_PORTS[c], (uint8_t)(0x10 + c));
    for (uint8_t c = 0; c < 4; ++c) {
        EXPECT_EQ(dma8237.channel[c].page, 0x10 + c);
        EXPECT_EQ(port_in(DMA_PAGE_PORTS[c]), 0x10 + c);
    }
}

TEST_F(Dma8237Test, AddressWrapsWithinItsPage) {
    uint8_t *page = (uint8_t *)flat_pointer(0x50000);
    page[0xFFFF] = 0xA1;
    page[0x0000] = 0xB2;
    page[0x10000] = 0xEE;  // first byte of the next page: never reached
    dma_program(0, 0x48, 0x5FFFF, 1);  // single, read, no auto-initialise
    const std::vector<uint8_t> bytes = take(0, 2);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xA1, 0xB2}));
    EXPECT_EQ(dma8237.channel[0].page, 0x05);
}

TEST_F(Dma8237Test, WithoutAutoInitialiseTheChannelStopsAtTerminalCount) {
    dma_program(2, 0x48, BUFFER_PHYSICAL, 3);
    take(2, 4);
    EXPECT_EQ(dma_channel_count(2), 0xFFFF);
    EXPECT_TRUE(dma8237.channel[2].masked);
    uint8_t byte;
    EXPECT_FALSE(dma8237_transfer_byte(2, &byte));
}

TEST_F(Dma8237Test, DecrementModeWalksDown) {
    dma_program(1, 0x68, BUFFER_PHYSICAL + 10, 2);  // single, decrement, read
    const std::vector<uint8_t> bytes = take(1, 3);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{buffer[10], buffer[9], buffer[8]}));
}

// Only read-from-memory transfers hand a byte to the device.
TEST_F(Dma8237Test, TransfersNeedAnUnmaskedReadChannel) {
    const struct {
        uint8_t mode;
        bool transfers;
    } cases[] = {{0x58, true}, {0x48, true}, {0x08, true}, {0x88, true},  // auto, single, demand, block
                 {0x54, false},   // write to memory
                 {0x50, false},   // verify
                 {0x5C, false},   // invalid transfer type
                 {0xC8, false}};  // cascade
    for (const auto &c : cases) {
        dma_program(1, c.mode, BUFFER_PHYSICAL, 1023);
        uint8_t byte = 0;
        EXPECT_EQ(dma8237_transfer_byte(1, &byte), c.transfers) << std::hex << (int)c.mode;
        EXPECT_EQ(dma8237.channel[1].current_count, c.transfers ? 1022 : 1023);
    }
    dma_program(1, 0x58, BUFFER_PHYSICAL, 1023);
    port_out(0x0A, 5);
    uint8_t byte;
    EXPECT_FALSE(dma8237_transfer_byte(1, &byte)) << "masked";
}

TEST_F(Dma8237Test, MaskRegisters) {
    port_out(0x0E, 0);  // clear all masks
    for (const Dma8237Channel &ch : dma8237.channel) EXPECT_FALSE(ch.masked);
    port_out(0x0F, 0x0A);  // mask channels 1 and 3
    EXPECT_FALSE(dma8237.channel[0].masked);
    EXPECT_TRUE(dma8237.channel[1].masked);
    EXPECT_FALSE(dma8237.channel[2].masked);
    EXPECT_TRUE(dma8237.channel[3].masked);
    port_out(0x0A, 0x01);  // unmask channel 1 only
    EXPECT_FALSE(dma8237.channel[1].masked);
    EXPECT_TRUE(dma8237.channel[3].masked);
    dma_program(2, 0x58, BUFFER_PHYSICAL, 1023);
    port_out(0x04, 0x77);  // leaves the flip-flop on the high byte
    port_out(0x0D, 0);     // master clear
    for (const Dma8237Channel &ch : dma8237.channel) EXPECT_TRUE(ch.masked);
    EXPECT_FALSE(dma8237.flip_flop_high);
}

}  // namespace

// ---- The second controller: 16-bit channels 4..7 at 0xC0 + 2 x the first's registers ----------

namespace {

class Dma8237SecondTest : public Dma8237Test {
protected:
    static std::vector<uint16_t> take_words(uint8_t channel, uint32_t n) {
        std::vector<uint8_t> bytes(2 * n);
        EXPECT_EQ(dma8237_transfer_words(channel, bytes.data(), n), n);
        std::vector<uint16_t> words;
        for (uint32_t i = 0; i < n; ++i) words.push_back((uint16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8));
        return words;
    }
};

TEST_F(Dma8237SecondTest, RegistersSitOnTheEvenPortsWithTheirOwnFlipFlop) {
    port_out(0xD8, 0);
    port_out(0xC8, 0x34);  // channel 6 address, low then high
    port_out(0xC8, 0x12);
    port_out(0xCA, 0xFF);  // channel 6 count
    port_out(0xCA, 0x01);
    EXPECT_EQ(dma8237_second.channel[2].base_address, 0x1234);
    EXPECT_EQ(dma8237_second.channel[2].base_count, 0x01FF);
    port_out(0x04, 0x77);  // the first controller's flip-flop is another one
    EXPECT_EQ(dma8237.channel[2].base_address, 0x0077);
    port_out(0xC9, 0x55);  // an odd port decodes nothing
    EXPECT_EQ(port_in(0xC9), 0xFF);
    EXPECT_EQ(dma8237_second.channel[2].base_address, 0x1234);
    port_out(0xD8, 0);
    EXPECT_EQ(port_in(0xC8), 0x34);
    EXPECT_EQ(port_in(0xC8), 0x12);
    // Mask, mode and page registers, and the master clear.
    port_out(0xD6, 0x5A);  // channel 6: auto-initialised playback
    port_out(0xD4, 0x02);  // unmask channel 6
    EXPECT_EQ(dma8237_second.channel[2].mode, 0x5A);
    EXPECT_FALSE(dma8237_second.channel[2].masked);
    EXPECT_TRUE(dma8237.channel[2].masked) << "the first controller's channel 2 is another one";
    const struct { uint16_t port; int index; } pages[] = {{0x8F, 0}, {0x8B, 1}, {0x89, 2}, {0x8A, 3}};
    for (const auto &p : pages) port_out(p.port, (uint8_t)(0x20 + p.index));
    for (const auto &p : pages) {
        EXPECT_EQ(dma8237_second.channel[p.index].page, 0x20 + p.index) << std::hex << p.port;
        EXPECT_EQ(port_in(p.port), 0x20 + p.index);
    }
    port_out(0xDA, 0);
    EXPECT_TRUE(dma8237_second.channel[2].masked);
    EXPECT_EQ(dma8237_second.channel[2].base_address, 0);
    EXPECT_EQ(dma8237.channel[2].base_address, 0x0077) << "the first controller keeps its state";
}

TEST_F(Dma8237SecondTest, WordChannelsCountWordsAndWrapInTheir128KiB) {
    uint16_t *block = (uint16_t *)flat_pointer(0x40000);
    for (int i = 0; i < 0x10000; ++i) block[i] = (uint16_t)(i * 3 + 1);
    // Channel 7 at word 0xFFFC of the block 0x40000 (page 0x05: bit 0 is not wired), 8 words.
    port_out(0xD4, 0x07);
    port_out(0xD8, 0);
    port_out(0xD6, 0x5B);
    port_out(0xCC, 0xFC);
    port_out(0xCC, 0xFF);
    port_out(0xCE, 7);
    port_out(0xCE, 0);
    port_out(0x8A, 0x05);
    port_out(0xD4, 0x03);
    const std::vector<uint16_t> got = take_words(7, 10);
    const std::vector<uint16_t> expected = {block[0xFFFC], block[0xFFFD], block[0xFFFE], block[0xFFFF],
                                            block[0],      block[1],      block[2],      block[3],
                                            block[0xFFFC], block[0xFFFD]};
    EXPECT_EQ(got, expected) << "round the 128 KiB block, then reloaded after 8 words";
    port_out(0xD8, 0);
    const uint8_t low = port_in(0xCE);
    EXPECT_EQ(low | port_in(0xCE) << 8, 5) << "the count is in words";
    EXPECT_EQ(port_in(0xD0) & 0x08, 0x08) << "channel 7's terminal count, in the second's status";
}

TEST_F(Dma8237SecondTest, OnlyChannelsFiveToSevenMoveWords) {
    uint8_t bytes[4];
    port_out(0xD4, 0x00);  // even unmasked, channel 4 carries the first controller
    port_out(0xD6, 0x58);
    EXPECT_EQ(dma8237_transfer_words(4, bytes, 2), 0u);
    for (uint8_t c = 0; c < 4; ++c) EXPECT_EQ(dma8237_transfer_words(c, bytes, 2), 0u) << (int)c;
    EXPECT_EQ(dma8237_transfer_words(8, bytes, 2), 0u);
    EXPECT_EQ(dma8237_transfer_words(5, bytes, 2), 0u) << "masked since the reset";
}

}  // namespace
