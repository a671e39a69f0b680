// The modelled 8259 pair through their ports: masks, requests, in-service state, end of interrupt,
// priority, the cascade and delivery through the vector table. Interrupts are raised by the
// modelled DSP (command 0xF2) and the 8254, through their ports.
#include <gtest/gtest.h>

#include <stdint.h>

#include "platform/host/cpu.h"
#include "platform/host/dos_extender.h"
#include "platform/host/machine.h"
#include "platform/platform.h"
#include "tests/support/machine_support.h"

namespace {

// Drives both interrupt controllers by port writes and checks when a handler gets called. A test
// resets the machine with a given card setting, hooks a vector with the counting handler, opens
// the line's mask and raises a request. It then compares the call count with the request and
// in-service bits. Delivery happens inside the port write, gate change or time step that makes it
// possible, so each expectation can follow directly. Many tests make the handler skip its end of
// interrupt, to hold a line in service and send the command by hand.
constexpr uint16_t BASE = 0x220;

// Raises the DSP's interrupt after acknowledging any earlier one (reading base + 0xE).
void dsp_interrupt() {
    port_in(BASE + 0xE);
    dsp_send(BASE, {0xF2});
}

void unmask(uint8_t line) {
    if (line < 8)
        port_out(0x21, (uint8_t)(port_in(0x21) & ~(1u << line)));
    else
        port_out(0xA1, (uint8_t)(port_in(0xA1) & ~(1u << (line - 8))));
}

class PicTest : public ::testing::Test {
protected:
    void card_on(const char *blaster) {
        ASSERT_TRUE(machine_reset(blaster));
        ASSERT_EQ(dsp_reset_handshake(BASE), 0xAA);
    }
    void TearDown() override { machine_reset(""); }
};

TEST_F(PicTest, BiosLeavesBasesMasksAndHandlers) {
    card_on(nullptr);
    uint8_t master = 0, slave = 0;
    pic_base_vectors(&master, &slave);
    EXPECT_EQ(master, 0x08);
    EXPECT_EQ(slave, 0x70);
    EXPECT_EQ(pic_masks(), 0x9DB8);
    EXPECT_EQ(pic_in_service(false), 0);
    EXPECT_EQ(pic_in_service(true), 0);
    // The counter is an int because a uint8_t could never reach 256 and the loop would not end.
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(interrupt_vector_get((uint8_t)v).selector, HOST_CODE_SELECTOR) << v;
}

TEST_F(PicTest, MaskRegistersReadBackWhatWasWritten) {
    card_on(nullptr);
    for (uint8_t value : {0x00, 0xFF, 0x5A, 0xA5}) {
        port_out(0x21, value);
        // The slave gets the complement, so a register shared by the two ports would show up at
        // once.
        port_out(0xA1, (uint8_t)~value);
        EXPECT_EQ(port_in(0x21), value);
        EXPECT_EQ(port_in(0xA1), (uint8_t)~value);
    }
}

TEST_F(PicTest, InServiceLineBlocksItselfUntilEndOfInterrupt) {
    card_on("A220 I5 D1");
    CountingHandler::reset(false, /*eoi=*/false);
    interrupt_vector_set(0x0D, isr_entry(CountingHandler::body, nullptr));
    unmask(5);

    dsp_interrupt();
    EXPECT_EQ(CountingHandler::calls, 1);
    EXPECT_EQ(pic_in_service(false), 1u << 5);
    dsp_interrupt();
    EXPECT_EQ(CountingHandler::calls, 1) << "line 5 still in service";
    EXPECT_EQ(pic_requests(false) & (1u << 5), 1u << 5) << "but the request is latched";

    port_out(0x20, 0x20);  // the end of interrupt lets the latched request in at once
    EXPECT_EQ(CountingHandler::calls, 2);
    EXPECT_EQ(pic_requests(false) & (1u << 5), 0);
}

TEST_F(PicTest, SpecificEndOfInterruptClearsOnlyItsLine) {
    card_on("A220 I5 D1");
    CountingHandler::reset(false, false);
    interrupt_vector_set(0x0D, isr_entry(CountingHandler::body, nullptr));
    interrupt_vector_set(0x08, isr_entry(CountingHandler::body, nullptr));
    unmask(5);
    dsp_interrupt();
    machine_advance_pit_ticks(65536);  // the timer outranks line 5 and gets in
    ASSERT_EQ(CountingHandler::calls, 2);
    ASSERT_EQ(pic_in_service(false), (1u << 5) | 1u);
    port_out(0x20, 0x65);
    EXPECT_EQ(pic_in_service(false), 1u);
    port_out(0x20, 0x20);
    EXPECT_EQ(pic_in_service(false), 0);
}

TEST_F(PicTest, HigherPriorityLineInterruptsLowerButNotTheOtherWay) {
    card_on(nullptr);  // the card on line 7
    CountingHandler::reset(false, false);
    interrupt_vector_set(0x08, isr_entry(CountingHandler::body, nullptr));
    interrupt_vector_set(0x0F, isr_entry(CountingHandler::body, nullptr));
    unmask(7);

    machine_advance_pit_ticks(65536);
    ASSERT_EQ(CountingHandler::calls, 1);
    dsp_interrupt();
    EXPECT_EQ(CountingHandler::calls, 1) << "line 7 waits while line 0 is in service";
    port_out(0x20, 0x20);
    EXPECT_EQ(CountingHandler::calls, 2);
    EXPECT_EQ(pic_in_service(false), 1u << 7);
    machine_advance_pit_ticks(65536);
    EXPECT_EQ(CountingHandler::calls, 3) << "line 0 outranks line 7 in service";
    EXPECT_EQ(pic_in_service(false), (1u << 7) | 1u);
}

TEST_F(PicTest, MaskedRequestIsTakenWhenUnmasked) {
    card_on(nullptr);
    CountingHandler::reset();
    interrupt_vector_set(0x0F, isr_entry(CountingHandler::body, nullptr));
    dsp_interrupt();  // line 7 is masked as the BIOS left it
    EXPECT_EQ(CountingHandler::calls, 0);
    EXPECT_EQ(pic_requests(false) & 0x80, 0x80);
    // The request was latched while masked, so opening the mask is enough; the card does not raise
    // it again.
    unmask(7);
    EXPECT_EQ(CountingHandler::calls, 1);
}

TEST_F(PicTest, ClosedGateHoldsInterruptsUntilItOpens) {
    card_on(nullptr);
    CountingHandler::reset();
    interrupt_vector_set(0x0F, isr_entry(CountingHandler::body, nullptr));
    unmask(7);
    interrupts_disable();
    dsp_interrupt();
    // The three timer periods go to the BIOS handler at vector 0x08, so they do not add to the
    // count. The card's single latched request gives the one call once the gate opens.
    machine_advance_pit_ticks(65536 * 3);
    EXPECT_EQ(CountingHandler::calls, 0);
    interrupts_enable();
    EXPECT_EQ(CountingHandler::calls, 1);
}

TEST_F(PicTest, SlaveLineNeedsEndOfInterruptAtBothControllers) {
    card_on("A220 I10 D1");
    CountingHandler::reset(false, false);
    interrupt_vector_set(0x72, isr_entry(CountingHandler::body, nullptr));
    unmask(10);

    dsp_interrupt();
    ASSERT_EQ(CountingHandler::calls, 1);
    EXPECT_EQ(pic_in_service(false), 1u << 2) << "the cascade line, on the master";
    EXPECT_EQ(pic_in_service(true), 1u << 2) << "line 10 is the slave's line 2";

    // Frees only the cascade line on the master. The second request stays blocked by the slave's
    // own in-service bit until port 0xA0 gets its command too.
    port_out(0x20, 0x20);
    dsp_interrupt();
    EXPECT_EQ(CountingHandler::calls, 1) << "still in service at the slave";
    port_out(0xA0, 0x20);
    EXPECT_EQ(CountingHandler::calls, 2);
}

TEST_F(PicTest, CardOnIrq2ArrivesThroughIrq9AndTheBiosRedirection) {
    card_on("A220 I2 D1");
    CountingHandler::reset();  // ends at the master only, as a handler for IRQ 2 does
    interrupt_vector_set(0x0A, isr_entry(CountingHandler::body, nullptr));
    dsp_interrupt();
    EXPECT_EQ(CountingHandler::calls, 1);
    // The interrupt arrives at vector 0x71, whose BIOS handler ends it at the slave and passes it
    // on to vector 0x0A.
    EXPECT_EQ(interrupts_taken(0x71), 1u);
    EXPECT_EQ(pic_in_service(false), 0);
    EXPECT_EQ(pic_in_service(true), 0) << "the BIOS ended it at the slave";
}

TEST_F(PicTest, BiosEndsInterruptsNobodyHooked) {
    for (const char *blaster : {"A220 I5 D1", "A220 I10 D1"}) {
        SCOPED_TRACE(blaster);
        card_on(blaster);
        unmask(5);
        unmask(10);
        dsp_interrupt();
        EXPECT_EQ(pic_in_service(false), 0);
        EXPECT_EQ(pic_in_service(true), 0);
        EXPECT_EQ(interrupt_faults(), 0u);
    }
}

TEST_F(PicTest, VectorWithoutHostCodeIsAFaultNotACrash) {
    card_on(nullptr);
    interrupt_vector_set(0x0F, FarPointer{0x1234, 0x0777});
    unmask(7);
    dsp_interrupt();
    // The bad entry is counted and abandoned, and the CPU must not be left marked as inside a
    // handler.
    EXPECT_EQ(interrupt_faults(), 1u);
    EXPECT_FALSE(cpu_in_handler());
}

}  // namespace
