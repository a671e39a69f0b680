// The modelled Sound Blaster DSP driven only through its ports (and the 8237's and 8259s' ports),
// with time passing on the simulated clock.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/host/audio_sink.h"
#include "platform/host/dos_extender.h"
#include "platform/host/machine.h"
#include "platform/platform.h"
#include "tests/support/machine_support.h"

namespace {

constexpr uint16_t BASE = 0x220;
constexpr uint32_t BUFFER = 0x23000;        // page 2
constexpr uint64_t BYTE_TIME = 45 * SIM_UNITS_PER_MICROSECOND;  // time constant 211

// A null setting gives the default card, at port 0x220 with IRQ 7 and DMA channel 1, and the tests
// below rely on those numbers. Each one starts from a fresh machine and compares what reached
// `played` with what lay in `buffer`.
class DspTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(machine_reset(nullptr));
        machine_set_audio_sink(memory_sink(&played));
        buffer = (uint8_t *)flat_pointer(BUFFER);
        // Since 13 is odd, 256 neighbouring bytes all differ, so a lost or repeated byte shows as
        // a mismatch.
        for (int i = 0; i < 1024; ++i) buffer[i] = (uint8_t)(i * 13 + 1);
    }
    void TearDown() override {
        // The machine goes back to having no card before the memory its sink writes to is freed.
        machine_reset("");
        memory_sink_free(&played);
    }

    void start_playback(uint16_t block_length_minus_1) {
        ASSERT_TRUE(dsp_start_playback(BASE, BUFFER, block_length_minus_1));
    }

    std::vector<uint8_t> played_bytes() const {
        return std::vector<uint8_t>(played.bytes, played.bytes + played.count);
    }
    // The bytes an auto-initialised channel would deliver, starting over at the buffer's beginning
    // after 1024.
    std::vector<uint8_t> buffer_bytes(size_t from, size_t count) const {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < count; ++i) bytes.push_back(buffer[(from + i) % 1024]);
        return bytes;
    }

    MemorySink played{};
    uint8_t *buffer = nullptr;
};

// The answer comes when the reset port goes from 1 back to 0, not while it is at 1, and a single
// read takes it.
TEST_F(DspTest, ResetHandshakeAnswersAaWithStatusBit) {
    EXPECT_EQ(port_in(BASE + 0xE) & 0x80, 0) << "nothing waiting before a reset";
    port_out(BASE + 6, 1);
    EXPECT_EQ(port_in(BASE + 0xE) & 0x80, 0) << "no answer while held in reset";
    port_out(BASE + 6, 0);
    EXPECT_NE(port_in(BASE + 0xE) & 0x80, 0);
    EXPECT_EQ(port_in(BASE + 0xA), 0xAA);
    EXPECT_EQ(port_in(BASE + 0xE) & 0x80, 0) << "the answer is taken by the read";
    EXPECT_EQ(port_in(BASE + 0xC) & 0x80, 0) << "ready for a command";
}

TEST_F(DspTest, HalfAResetGivesNoAnswer) {
    port_out(BASE + 6, 0);  // 0 without a 1 before it
    EXPECT_NE(port_in(BASE + 0xA), 0xAA);
    port_out(BASE + 6, 1);  // 1 without the 0 that ends it
    EXPECT_NE(port_in(BASE + 0xA), 0xAA);
}

struct BlasterCase {
    const char *setting;
    // Whether the setting was accepted is kept apart from whether a card is there: an empty string
    // is accepted and means no card, while a faulty one is refused and also leaves none.
    bool understood;
    bool present;
    uint16_t port;
    uint8_t irq;
    uint8_t dma;
};
void PrintTo(const BlasterCase &c, std::ostream *out) {
    *out << (c.setting ? '"' + std::string(c.setting) + '"' : std::string("null"));
}

class BlasterTest : public ::testing::TestWithParam<BlasterCase> {
protected:
    void TearDown() override { machine_reset(""); }
};

// Tries the reset handshake at sixteen bases from 0x200 to 0x2F0, so a card that answers at a
// wrong or second address fails as surely as one that is missing. This part runs for settings
// without a card too.
TEST_P(BlasterTest, PlacesTheCardWhereTheSettingSays) {
    const BlasterCase &c = GetParam();
    EXPECT_EQ(machine_reset(c.setting), c.understood);
    const MachineCard card = machine_card();
    ASSERT_EQ(card.present, c.present);
    for (uint16_t base = 0x200; base <= 0x2F0; base += 0x10) {
        const bool answers = dsp_reset_handshake(base) == 0xAA;
        EXPECT_EQ(answers, c.present && base == c.port) << std::hex << base;
    }
    if (!c.present) return;
    EXPECT_EQ(card.port, c.port);
    EXPECT_EQ(card.irq, c.irq);
    EXPECT_EQ(card.dma_channel, c.dma);
}

// A null setting means the default card. The refused ones include IRQ 16, DMA channel 4, port 225,
// which is not a multiple of 0x10, a missing D and a second A. Lower case is accepted, and so is a
// P field between H and T.
INSTANTIATE_TEST_SUITE_P(
    Settings, BlasterTest,
    ::testing::Values(BlasterCase{nullptr, true, true, 0x220, 7, 1},
                      BlasterCase{"A220 I7 D1", true, true, 0x220, 7, 1},
                      BlasterCase{"A240 I10 D3 T4", true, true, 0x240, 10, 3},
                      BlasterCase{"a280 i5 d0", true, true, 0x280, 5, 0},
                      BlasterCase{"", true, false, 0, 0, 0},
                      BlasterCase{"A220 I7", false, false, 0, 0, 0},
                      BlasterCase{"A22G I7 D1", false, false, 0, 0, 0},
                      BlasterCase{"A220 I16 D1", false, false, 0, 0, 0},
                      BlasterCase{"A220 I7 D4", false, false, 0, 0, 0},
                      BlasterCase{"A225 I7 D1", false, false, 0, 0, 0},
                      BlasterCase{"A220 A230 I7 D1", false, false, 0, 0, 0},
                      BlasterCase{"A220 I7x D1", false, false, 0, 0, 0},
                      BlasterCase{"A220 I5 D1 H5 P330 T6", true, true, 0x220, 5, 1},
                      // A stray word, or the fields in another order, is not what a PC sets.
                      BlasterCase{"A220 I7 D1 garbage", false, false, 0, 0, 0},
                      BlasterCase{"I7 D1 A220", false, false, 0, 0, 0},
                      BlasterCase{"A220 I7 D1 T6 T6", false, false, 0, 0, 0}));

TEST_F(DspTest, PlaysOneByteEveryTimeConstantAndCountsDownTheDmaChannel) {
    start_playback(99);  // a block of 100 bytes
    EXPECT_EQ(dma_channel_count(1), 1023);
    // One clock unit short of the fiftieth byte gives 49, and the next unit plays it: a byte due
    // exactly at the end of an advance counts as played.
    machine_advance(BYTE_TIME * 50 - 1);
    EXPECT_EQ(played.count, 49u);
    machine_advance(1);
    EXPECT_EQ(played.count, 50u);
    EXPECT_EQ(dma_channel_count(1), 1023 - 50);
    EXPECT_EQ(pic_requests(false) & 0x80, 0) << "no interrupt before the block ends";

    machine_advance(BYTE_TIME * 60);
    EXPECT_EQ(played.count, 100u) << "the block ends after its 100 bytes";
    EXPECT_EQ(played_bytes(), buffer_bytes(0, 100));
    EXPECT_EQ(dma_channel_count(1), 1023 - 100);
    EXPECT_NE(pic_requests(false) & 0x80, 0) << "the end of the block raised IRQ 7";
}

// The DSP's block (2058 bytes) is longer than the DMA buffer (1024), so the channel reloads twice
// within it. After 1030 bytes it is 6 into the second round, and the block stops the output at
// 2058 although time for 3030 passes.
TEST_F(DspTest, AutoInitialisedChannelFeedsTheBufferRoundAndRound) {
    start_playback(2 * 1024 + 9);
    machine_advance(BYTE_TIME * 1030);
    EXPECT_EQ(dma_channel_count(1), 1023 - 6) << "reloaded at the end of the buffer, 6 bytes on";
    machine_advance(BYTE_TIME * 2000);
    EXPECT_EQ(played_bytes(), buffer_bytes(0, 2 * 1024 + 10));
}

TEST_F(DspTest, SingleCycleChannelStopsTheDspAtItsTerminalCount) {
    ASSERT_EQ(dsp_reset_handshake(BASE), 0xAA);
    dma_program_playback(1, BUFFER, 99);
    // Rewrites just the mode of the channel already programmed, so that its 100 bytes are not
    // repeated. The DSP asks for 200 and gets half of them.
    port_out(0x0B, 0x49);  // single transfer, read, no auto-initialise
    dsp_send(BASE, {0xD1, 0x40, 211, 0x14, 199, 0});
    machine_advance(BYTE_TIME * 300);
    EXPECT_EQ(played_bytes(), buffer_bytes(0, 100)) << "the DSP waits for bytes that never come";
    EXPECT_EQ(pic_requests(false) & 0x80, 0) << "its block of 200 has not ended";
}

// From 0x2FFF0 there are 16 bytes to the end of the page, and the other 48 of the 64 must come
// from 0x20000. Adding i >> 8 makes each 256-byte stretch of the pattern differ from its
// neighbour.
TEST_F(DspTest, ChannelAddressWrapsWithinItsPage) {
    uint8_t *page = (uint8_t *)flat_pointer(0x20000);
    for (int i = 0; i < 0x10000; ++i) page[i] = (uint8_t)(i * 5 + (i >> 8));
    ASSERT_EQ(dsp_reset_handshake(BASE), 0xAA);
    dma_program_playback(1, 0x2FFF0, 63);
    dsp_send(BASE, {0xD1, 0x40, 211, 0x14, 63, 0});
    machine_advance(BYTE_TIME * 64);
    std::vector<uint8_t> expected(page + 0xFFF0, page + 0x10000);
    expected.insert(expected.end(), page, page + 48);
    EXPECT_EQ(played_bytes(), expected) << "the page register does not advance";
}

TEST_F(DspTest, SpeakerOffPlaysSilenceButTakesTheBytes) {
    ASSERT_EQ(dsp_reset_handshake(BASE), 0xAA);
    dma_program_playback(1, BUFFER, 1023);
    dsp_send(BASE, {0x40, 211, 0x14, 9, 0});  // no 0xD1: the reset left the speaker off
    machine_advance(BYTE_TIME * 10);
    EXPECT_EQ(played_bytes(), std::vector<uint8_t>(10, 0x80));
    EXPECT_EQ(dma_channel_count(1), 1023 - 10);
}

TEST_F(DspTest, WaitsWhileTheChannelIsMaskedAndGoesOnAfterwards) {
    start_playback(19);
    machine_advance(BYTE_TIME * 5);
    // Channel number plus 4 masks the channel, and the number alone below unmasks it. The DSP's
    // block stays open meanwhile, so the remaining 15 bytes follow once requests are let through.
    port_out(0x0A, 1 | 4);
    machine_advance(BYTE_TIME * 100);
    EXPECT_EQ(played.count, 5u);
    port_out(0x0A, 1);
    machine_advance(BYTE_TIME * 100);
    EXPECT_EQ(played_bytes(), buffer_bytes(0, 20)) << "no byte lost or repeated";
}

TEST_F(DspTest, ResetEndsATransferInProgress) {
    start_playback(999);
    machine_advance(BYTE_TIME * 10);
    ASSERT_EQ(dsp_reset_handshake(BASE), 0xAA);
    machine_advance(BYTE_TIME * 100);
    EXPECT_EQ(played.count, 10u);
    EXPECT_EQ(pic_requests(false) & 0x80, 0);
}

// IRQ 7 arrives at vector 0x0F once bit 7 of the mask at port 0x21 is cleared. The second 0xF2
// finds the line already high and is lost; reading BASE + 0xE lowers it, so the third one makes a
// fresh edge.
TEST_F(DspTest, InterruptCommandRaisesOnceUntilAcknowledged) {
    CountingHandler::reset();
    interrupt_vector_set(0x0F, isr_entry(CountingHandler::body, nullptr));
    port_out(0x21, (uint8_t)(port_in(0x21) & ~0x80));
    ASSERT_EQ(dsp_reset_handshake(BASE), 0xAA);

    dsp_send(BASE, {0xF2});
    EXPECT_EQ(CountingHandler::calls, 1) << "taken at the port access that raised it";
    dsp_send(BASE, {0xF2});
    EXPECT_EQ(CountingHandler::calls, 1) << "the line is still high: no new edge";
    port_in(BASE + 0xE);
    dsp_send(BASE, {0xF2});
    EXPECT_EQ(CountingHandler::calls, 2);
    EXPECT_EQ(interrupt_faults(), 0u);
}

// The period is 256 less the constant, in microseconds: 150, 100, 45 and 23 for the four values.
// Stopping one unit early and then stepping one unit pins byte 300 to its exact instant, so a
// period even slightly off would fail.
TEST_F(DspTest, TimeConstantSetsTheBytePeriod) {
    for (uint8_t tc : {106, 156, 211, 233}) {
        SCOPED_TRACE(tc);
        // Brings the count back to zero for this pass. The reset that follows ends the previous
        // pass's 65536-byte block, which is still running.
        memory_sink_free(&played);
        ASSERT_EQ(dsp_reset_handshake(BASE), 0xAA);
        dma_program_playback(1, BUFFER, 1023);
        dsp_send(BASE, {0xD1, 0x40, tc, 0x14, 0xFF, 0xFF});
        const uint64_t period = (uint64_t)(256 - tc) * SIM_UNITS_PER_MICROSECOND;
        machine_advance(period * 300 - 1);
        EXPECT_EQ(played.count, 299u);
        machine_advance(1);
        EXPECT_EQ(played.count, 300u);
    }
}

}  // namespace
