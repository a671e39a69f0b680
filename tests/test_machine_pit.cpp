// Counter 0 of the modelled 8254 through its ports: the divisor sets the rate of IRQ 0 exactly,
// in input ticks of 1 / 1193182 s, and the BIOS handler counts its ticks at 18.2 Hz.
#include <gtest/gtest.h>

#include <stdint.h>

#include "platform/host/bios.h"
#include "platform/host/machine.h"
#include "platform/platform.h"
#include "tests/support/machine_support.h"

namespace {

// Programs the timer's divisor and advances simulated time to just before and exactly onto the
// expected interrupt. Tests that count calls replace the BIOS handler at vector 0x08 with the
// counting one, while the first test leaves it in place to read the BIOS tick count. Hooking comes
// before time moves, and the counts are exact, so a period that is off by one tick fails.
class PitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(machine_reset(""));
        CountingHandler::reset();
    }
    void TearDown() override { machine_reset(""); }
    static void hook_timer() { interrupt_vector_set(0x08, isr_entry(CountingHandler::body, nullptr)); }
    static void program(uint16_t divisor) {
        // 0x36 selects counter 0, low byte then high byte, mode 3. The two writes must follow in
        // that order: 17000 is 0x4268, sent as 0x68 and then 0x42.
        port_out(0x43, 0x36);
        port_out(0x40, (uint8_t)divisor);
        port_out(0x40, (uint8_t)(divisor >> 8));
    }
};

TEST_F(PitTest, BiosTimerCountsTicksAtTheStandardRate) {
    // One tick short of five periods gives 4; the next single tick completes the fifth.
    machine_advance_pit_ticks(65536 * 5 - 1);
    EXPECT_EQ(bios_tick_count(), 4u);
    machine_advance_pit_ticks(1);
    EXPECT_EQ(bios_tick_count(), 5u);
    EXPECT_EQ(pic_in_service(false), 0) << "the BIOS handler ends its interrupt";
}

struct DivisorCase {
    uint16_t written;
    // Wider than the register, because a written 0 stands for 65536.
    uint32_t period;
};

class PitDivisorTest : public PitTest, public ::testing::WithParamInterface<DivisorCase> {};

TEST_P(PitDivisorTest, InterruptComesEveryDivisorTicks) {
    const DivisorCase &c = GetParam();
    hook_timer();
    program(c.written);
    machine_advance_pit_ticks((uint64_t)c.period * 4 - 1);
    EXPECT_EQ(CountingHandler::calls, 3);
    machine_advance_pit_ticks(1);
    EXPECT_EQ(CountingHandler::calls, 4);
    // 96 further periods bring the total to 100, so an error that builds up from period to period
    // would show.
    machine_advance_pit_ticks((uint64_t)c.period * 96);
    EXPECT_EQ(CountingHandler::calls, 100);
}

// 0x4268 has two different bytes: swapped, it would be 0x6842, or 26690 ticks.
INSTANTIATE_TEST_SUITE_P(Divisors, PitDivisorTest,
                         ::testing::Values(DivisorCase{17000, 17000}, DivisorCase{0, 65536},
                                           DivisorCase{1, 1}, DivisorCase{0x4268, 17000},
                                           DivisorCase{65535, 65535}));

TEST_F(PitTest, Divisor17000GivesSeventyInterruptsASecond) {
    hook_timer();
    program(17000);
    machine_advance(SIM_UNITS_PER_SECOND);
    EXPECT_EQ(CountingHandler::calls, 70);  // 1193182 / 17000 = 70.19
    // The part of a period left after the first second must carry over. Dropping it each second
    // would give 70 * 100 = 7000 calls, not 7018.
    machine_advance(SIM_UNITS_PER_SECOND * 99);
    EXPECT_EQ(CountingHandler::calls, 7018);  // 100 s: 7018.7
}

TEST_F(PitTest, ControlWordStopsCountingUntilTheCountIsComplete) {
    hook_timer();
    port_out(0x43, 0x36);
    port_out(0x40, 100);
    // Longer than the 65536-tick BIOS period, so the old count would have fired if it were still
    // running.
    machine_advance_pit_ticks(70000);
    EXPECT_EQ(CountingHandler::calls, 0) << "half a count: the counter waits";
    port_out(0x40, 0);
    machine_advance_pit_ticks(100 * 3);
    EXPECT_EQ(CountingHandler::calls, 3);
}

TEST_F(PitTest, CountWithoutControlWordTakesEffectWhenThePeriodEnds) {
    hook_timer();
    program(1000);
    machine_advance_pit_ticks(400);
    port_out(0x40, (uint8_t)100);  // low then high: 100
    port_out(0x40, 0);
    // 400 + 599 = 999 ticks, one short of the running period. The new count of 100 is used only
    // from tick 1000, so the second call comes at 1100.
    machine_advance_pit_ticks(599);
    EXPECT_EQ(CountingHandler::calls, 0) << "the running period of 1000 ends first";
    machine_advance_pit_ticks(1);
    EXPECT_EQ(CountingHandler::calls, 1);
    machine_advance_pit_ticks(100);
    EXPECT_EQ(CountingHandler::calls, 2);
}

TEST_F(PitTest, LowByteOnlyAccess) {
    hook_timer();
    port_out(0x43, 0x16);  // counter 0, low byte only, mode 3
    // A single write completes the count in this mode; no high byte is awaited.
    port_out(0x40, 50);
    machine_advance_pit_ticks(50 * 7);
    EXPECT_EQ(CountingHandler::calls, 7);
}

}  // namespace
