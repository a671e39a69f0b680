// timer_isr, card_isr and player_poll on the modelled PC in simulated time: passing timer
// interrupts on to the BIOS at its own rate, ending interrupts at the right controllers, restarting
// the DSP at the end of each block, and polling.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "mixer/render.h"
#include "output/device.h"
#include "output/interrupts.h"
#include "output/output_state.h"
#include "platform/host/audio_sink.h"
#include "platform/host/bios.h"
#include "platform/host/dos_extender.h"
#include "platform/host/machine.h"
#include "platform/platform.h"
#include "tests/support/machine_support.h"

namespace {

// Drives the timer interrupt, the card's interrupt and the polling call by moving the simulated
// clock to chosen points, then checks the driver's counters, the port log and the bytes played.
// The timer and the poll render a half of the 1024-byte buffer once the controller has left it;
// the card's interrupt only restarts the DSP. Tests of the card's interrupt open with polling so
// that timer writes stay out of the log. Port logs start after the open, leaving its own writes
// out.
constexpr uint64_t TIMER_PERIOD = 17000;  // PIT ticks
// The DSP is given one less, 0xFFFF, which is the largest length that fits its two bytes.
constexpr uint32_t BLOCK = 65536;          // DSP bytes per block

class OutputInterruptTest : public ::testing::Test {
protected:
    void SetUp() override { power_on(nullptr); }
    // The output closes while the machine still runs, and the sink is detached before its memory
    // is freed so that nothing can be written there afterwards.
    void TearDown() override {
        output_close();
        machine_set_audio_sink(AudioSink{nullptr, nullptr});
        memory_sink_free(&played);
        machine_reset("");
    }
    void power_on(const char *blaster) {
        ASSERT_TRUE(machine_reset(blaster));
        output_state = OutputState{};
        machine_set_audio_sink(memory_sink(&played));
    }
    static bool open(uint8_t polling) {
        const MachineCard card = machine_card();
        return output_open(8, 22222, card.port, card.irq, card.dma_channel, polling);
    }
    MemorySink played{};
};

// The count adds 17000 per interrupt and the BIOS is called when it passes 65536: 4 * 17000 =
// 68000, which leaves 2464. The remainder is kept, or the BIOS clock would run slow.
TEST_F(OutputInterruptTest, FourthTimerInterruptIsPassedOnLeaving2464) {
    ASSERT_TRUE(open(0));
    PortLog log;
    for (int interrupt = 1; interrupt <= 3; ++interrupt) {
        machine_advance_pit_ticks(TIMER_PERIOD);
        EXPECT_EQ(output_state.timer_chain_count, 17000u * interrupt);
        EXPECT_EQ(bios_tick_count(), 0u) << interrupt;
        // While the BIOS is not called, the driver has to end the interrupt itself.
        EXPECT_EQ(log.count(0x20, 0x20, true), (size_t)interrupt) << "its own end of interrupt";
    }
    machine_advance_pit_ticks(TIMER_PERIOD);
    EXPECT_EQ(output_state.timer_chain_count, 2464u);
    EXPECT_EQ(bios_tick_count(), 1u) << "the BIOS handler ran";
    EXPECT_EQ(log.count(0x20, 0x20, true), 4u) << "and ended the interrupt: no second EOI";
    EXPECT_EQ(pic_in_service(false), 0);
}

TEST_F(OutputInterruptTest, BiosGets4409Of17000TimerInterrupts) {
    ASSERT_TRUE(open(0));
    machine_advance_pit_ticks(TIMER_PERIOD * 17000);  // about 242 s
    EXPECT_EQ(bios_tick_count(), 4409u);              // 17000 * 17000 / 65536
    // 17000 * 17000 is 289000000, that is 4409 times 65536 with 51776 left over, so no tick was
    // lost in the whole run.
    EXPECT_EQ(output_state.timer_chain_count, (uint16_t)(17000u * 17000u));
    EXPECT_EQ(interrupt_faults(), 0u);
    EXPECT_EQ(pic_in_service(false), 0);
}

TEST_F(OutputInterruptTest, TimerInterruptRendersTheHalfJustLeft) {
    ASSERT_TRUE(open(0));
    // Byte 512 is taken at 23.04 ms; timer interrupts come at 14.25 and 28.5 ms.
    machine_advance_pit_ticks(TIMER_PERIOD);
    // render_half is the offset of the half to be rendered next, 0 or 512. It moves only when the
    // controller has left that half.
    EXPECT_EQ(output_state.render_half, 0u) << "still in the first half";
    machine_advance_pit_ticks(TIMER_PERIOD);
    EXPECT_EQ(output_state.render_half, 512u) << "the first half was rendered";
}

struct EoiCase {
    const char *blaster;
    // In the order they must be written.
    std::vector<PortAccess> eois;
};
void PrintTo(const EoiCase &c, std::ostream *out) { *out << c.blaster; }

class CardIsrTest : public OutputInterruptTest, public ::testing::WithParamInterface<EoiCase> {};

TEST_P(CardIsrTest, EndsTheInterruptAcknowledgesAndRestartsTheBlock) {
    // Replaces the machine that SetUp powered on with the case's card.
    power_on(GetParam().blaster);
    const uint16_t port = machine_card().port;
    ASSERT_TRUE(open(1));  // polling: no timer interrupts in the log
    // Stops one byte short, so the log opened next holds nothing but what the interrupt causes.
    machine_advance_samples(BLOCK - 1);
    PortLog log;
    machine_advance_samples(1);  // the block's last byte: the card's interrupt
    EXPECT_EQ(log.writes_to_any({0x20, 0xA0}), GetParam().eois);
    EXPECT_EQ(log.count((uint16_t)(port + 0xE), 0x7F, false), 1u) << "acknowledged once";
    EXPECT_EQ(log.writes_to((uint16_t)(port + 0xC)), (std::vector<uint8_t>{0x14, 0xFF, 0xFF}));
    // The channel keeps cycling through the buffer by itself; setting it up again would break the
    // position.
    EXPECT_TRUE(log.writes_to_any({0x0A, 0x0B, 0x0C}).empty()) << "the DMA channel is not touched";
    EXPECT_EQ(pic_in_service(false), 0);
    EXPECT_EQ(pic_in_service(true), 0);

    // The next block follows at the same rate, with no gap and the buffer's bytes going on.
    machine_advance_samples(BLOCK + 10);
    EXPECT_EQ(played.count, 2u * BLOCK + 10);
    // 2 * 65536 + 10 leaves 10 in a buffer of 1024, and positions count from 1, so 11 is expected.
    EXPECT_EQ(dma_position(), (int32_t)((2 * BLOCK + 10) % 1024) + 1);
}

// Interrupt 10 sits on the second controller, so that one is ended first and then the first,
// through which it is cascaded. Interrupts 5 and 7 need the first alone.
INSTANTIATE_TEST_SUITE_P(
    Lines, CardIsrTest,
    ::testing::Values(EoiCase{"A220 I10 D1", {{0xA0, 0x20, true, false}, {0x20, 0x20, true, false}}},
                      EoiCase{"A220 I5 D1", {{0x20, 0x20, true, false}}},
                      EoiCase{"A240 I7 D3", {{0x20, 0x20, true, false}}}));

TEST_F(OutputInterruptTest, PollingRendersWhenDueAndOnlyThen) {
    ASSERT_TRUE(open(1));
    player_poll();
    EXPECT_EQ(output_state.render_half, 0u) << "the controller is still in the first half";
    machine_advance_samples(600);
    player_poll();
    EXPECT_EQ(output_state.render_half, 512u);
    player_poll();
    EXPECT_EQ(output_state.render_half, 512u) << "one half per change of half";
    // 600 + 512 = 1112 bytes is 88 into the buffer's second pass, so the second half has now been
    // left.
    machine_advance_samples(512);
    player_poll();
    EXPECT_EQ(output_state.render_half, 0u);
}

TEST_F(OutputInterruptTest, PollChangesNothingWhenTimerDrivenOrClosed) {
    ASSERT_TRUE(open(0));
    // 555 samples take 24.98 ms, after the crossing at 23.04 and before the timer at 28.5. A half
    // is therefore due, and a poll that ignored the mode would render it.
    machine_advance_samples(555);  // past the middle of the buffer, before the second timer edge
    ASSERT_EQ(output_state.render_half, 0u);
    const OutputState before = output_state;
    std::vector<uint8_t> buffer(output_state.dma_buffer, output_state.dma_buffer + DMA_BUFFER_BYTES);
    player_poll();
    EXPECT_EQ(memcmp(&before, &output_state, sizeof before), 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(output_state.dma_buffer,
                                           output_state.dma_buffer + DMA_BUFFER_BYTES));

    output_close();
    // Set by hand so that only the closed state can keep the poll from acting.
    output_state.polling = 1;
    const OutputState closed = output_state;
    PortLog log;
    player_poll();
    EXPECT_TRUE(log.accesses.empty());
    EXPECT_EQ(memcmp(&closed, &output_state, sizeof closed), 0);
}

}  // namespace
