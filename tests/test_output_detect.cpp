// card_detect on the modelled PC: the port search from 0x210 up, the interrupt probe on lines 2,
// 3, 5, 7 and 10, the reported values, and every vector and mask put back as it was.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include "output/detect.h"
#include "output/device.h"
#include "output/output_state.h"
#include "platform/host/bios.h"
#include "platform/host/dos_extender.h"
#include "platform/host/machine.h"
#include "platform/platform.h"
#include "tests/support/machine_support.h"

namespace {

// One row: the card settings given to machine_reset, then what card_detect must return and store.
// The stored values are compared on failure too, so a row with -1 also fixes what is left in the
// three variables.
struct DetectCase {
    const char *blaster;
    int32_t result;
    uint16_t port;
    uint8_t irq;
    uint8_t dma;
};
void PrintTo(const DetectCase &c, std::ostream *out) { *out << '"' << c.blaster << '"'; }

class DetectTest : public ::testing::TestWithParam<DetectCase> {
protected:
    // Each test resets the machine itself, because the card differs. output_state is cleared here
    // since card_detect refuses to run while an output counts as open.
    void SetUp() override { output_state = OutputState{}; }
    void TearDown() override {
        output_close();
        machine_reset("");
    }
};

TEST_P(DetectTest, ReportsWhatItFoundAndPutsEverythingBack) {
    const DetectCase &c = GetParam();
    ASSERT_TRUE(machine_reset(c.blaster));
    const MachineRecord before = machine_record();
    // No row expects 0xEEEE or 0xEE, so a variable that card_detect leaves unwritten fails the
    // comparison, even in the rows that expect 0.
    uint16_t port = 0xEEEE;
    uint8_t irq = 0xEE, dma = 0xEE;
    EXPECT_EQ(card_detect(&port, &irq, &dma), c.result);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(irq, c.irq);
    EXPECT_EQ(dma, c.dma);
    EXPECT_EQ(machine_record_differences(before, machine_record()), "");
    // An interrupt taken without an end-of-interrupt would leave its bit in service, and an 8259
    // then holds back that line and those of lower priority.
    EXPECT_EQ(pic_in_service(false), 0);
    EXPECT_EQ(pic_in_service(true), 0);
    EXPECT_EQ(interrupt_faults(), 0u);
    EXPECT_EQ(output_state.is_open, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, DetectTest,
    ::testing::Values(DetectCase{"A220 I7 D1", 0, 0x220, 7, 1},
                      DetectCase{"A240 I10 D1", 0, 0x240, 10, 1},
                      DetectCase{"A210 I5 D3", 0, 0x210, 5, 1},  // the DMA channel is always 1
                      DetectCase{"A260 I3 D0", 0, 0x260, 3, 1},
                      DetectCase{"A230 I2 D1", 0, 0x230, 2, 1},   // through IRQ 9 on the AT
                      DetectCase{"", -1, 0, 0, 0},                // no card
                      DetectCase{"A280 I7 D1", -1, 0, 0, 0},      // not a candidate port
                      DetectCase{"A220 I11 D1", -1, 0x220, 0, 1},  // not a candidate line
                      // Every type of card is found the same way.
                      DetectCase{"A220 I7 D1 T1", 0, 0x220, 7, 1},
                      DetectCase{"A220 I5 D1 T2", 0, 0x220, 5, 1},
                      DetectCase{"A240 I7 D1 T3", 0, 0x240, 7, 1},
                      DetectCase{"A220 I10 D3 T4", 0, 0x220, 10, 1},
                      DetectCase{"A260 I5 D1 T5", 0, 0x260, 5, 1},
                      DetectCase{"A220 I5 D1 H5 T6", 0, 0x220, 5, 1},
                      DetectCase{"A220 I2 D0 H7 T6", 0, 0x220, 2, 1}
                      ));

TEST_F(DetectTest, PortsAreTriedFrom0x210WithEveryResetAttempt) {
    ASSERT_TRUE(machine_reset(nullptr));
    PortLog log;
    uint16_t port;
    uint8_t irq, dma;
    ASSERT_EQ(card_detect(&port, &irq, &dma), 0);
    EXPECT_EQ(log.count(0x216, 1, true), 64u) << "0x210 took all 64 attempts";
    EXPECT_EQ(log.count(0x226, 1, true), 1u) << "0x220 answered the first";
    EXPECT_EQ(log.count(0x236, 1, true), 0u) << "nothing tried after it";
    // 0xF2 asks the DSP to raise its interrupt. The whole list is compared, so a single request
    // has to serve for all five lines.
    EXPECT_EQ(log.writes_to(0x22C), std::vector<uint8_t>{0xF2});

    // Lines unmasked in the order 2, 3, 5, 7, 10 (2, the cascade, is open already), then set back
    // in the order 10, 7, 5, 3, 2: the masks written by each of the ten calls, master then slave.
    static const uint8_t expected[10][2] = {{0xB8, 0x9D}, {0xB0, 0x9D}, {0x90, 0x9D}, {0x10, 0x9D},
                                            {0x10, 0x99}, {0x10, 0x9D}, {0x90, 0x9D}, {0xB0, 0x9D},
                                            {0xB8, 0x9D}, {0xB8, 0x9D}};
    const std::vector<PortAccess> masks = log.writes_to_any({0x21, 0xA1});
    ASSERT_EQ(masks.size(), 20u);
    for (int call = 0; call < 10; ++call) {
        EXPECT_EQ(masks[2 * call], (PortAccess{0x21, expected[call][0], true, true})) << call;
        EXPECT_EQ(masks[2 * call + 1], (PortAccess{0xA1, expected[call][1], true, true})) << call;
    }
}

TEST_F(DetectTest, WorksWhileTimePassesAndTheTimerRunsDuringPortAccesses) {
    ASSERT_TRUE(machine_reset("A250 I10 D1"));
    // Port accesses now move the clock on, so timer interrupts fall in the middle of the search.
    machine_set_port_access_time(SIM_UNITS_PER_MICROSECOND);  // about an ISA access
    const MachineRecord before = machine_record();
    uint16_t port;
    uint8_t irq, dma;
    EXPECT_EQ(card_detect(&port, &irq, &dma), 0);
    EXPECT_EQ(port, 0x250);
    EXPECT_EQ(irq, 10);
    // Four silent ports of 64 attempts of 260 accesses: 67 ms, with the BIOS timer running on.
    EXPECT_GE(machine_time(), 66560 * SIM_UNITS_PER_MICROSECOND);
    EXPECT_GE(bios_tick_count(), 1u);
    // Equality rather than a minimum: a tick is due every 65536 PIT ticks, so one lost during the
    // search would show here.
    EXPECT_EQ(bios_tick_count(), machine_time() / (65536 * SIM_UNITS_PER_PIT_TICK));
    EXPECT_EQ(machine_record_differences(before, machine_record()), "");
}

TEST_F(DetectTest, RefusedWhileTheOutputIsOpen) {
    ASSERT_TRUE(machine_reset(nullptr));
    ASSERT_TRUE(output_open(8, 22222, 0x220, 7, 1, 0));
    const MachineRecord before = machine_record();
    uint16_t port = 0x1111;
    uint8_t irq = 0x22, dma = 0x33;
    // Started after output_open, so that only accesses made by card_detect can appear in it.
    PortLog log;
    EXPECT_EQ(card_detect(&port, &irq, &dma), -1);
    EXPECT_TRUE(log.accesses.empty());
    EXPECT_EQ(port, 0x1111);
    EXPECT_EQ(irq, 0x22);
    EXPECT_EQ(dma, 0x33);
    EXPECT_EQ(output_state.port, 0x220);
    EXPECT_EQ(output_state.irq, 7);
    EXPECT_EQ(machine_record_differences(before, machine_record()), "");
}

TEST_F(DetectTest, NullVariablesAreRefused) {
    ASSERT_TRUE(machine_reset(nullptr));
    uint16_t port;
    uint8_t irq, dma;
    PortLog log;
    EXPECT_EQ(card_detect(nullptr, &irq, &dma), -1);
    EXPECT_EQ(card_detect(&port, nullptr, &dma), -1);
    EXPECT_EQ(card_detect(&port, &irq, nullptr), -1);
    // One log spans all three calls, so each null has to be noticed before the first port access.
    EXPECT_TRUE(log.accesses.empty());
}

TEST_F(DetectTest, FoundSettingsOpenTheOutput) {
    ASSERT_TRUE(machine_reset("A240 I10 D1"));
    uint16_t port;
    uint8_t irq, dma;
    ASSERT_EQ(card_detect(&port, &irq, &dma), 0);
    EXPECT_TRUE(output_open(8, 22222, port, irq, dma, 0));
    // A DSP block is 65536 samples, so 70000 are reached only if the card's interrupt arrives on
    // the detected line and another block is started.
    machine_advance_samples(70000);
    EXPECT_EQ(machine_samples_played(), 70000u) << "the block restarted through the found line";
}

}  // namespace
