// The simulated clock: DSP bytes and timer edges interleave at their exact instants, repeatably;
// interrupts are taken at port accesses and when the gate opens; the port-access time hook.
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "platform/host/audio_sink.h"
#include "platform/host/machine.h"
#include "platform/platform.h"
#include "tests/support/machine_support.h"

namespace {

constexpr uint16_t BASE = 0x220;
constexpr uint32_t BUFFER = 0x30000;
constexpr uint64_t BYTE_TIME = 45 * SIM_UNITS_PER_MICROSECOND;

std::vector<uint64_t> bytes_at_timer;

int record_timer() {
    bytes_at_timer.push_back(machine_samples_played());
    port_out(0x20, 0x20);
    return 0;
}

// Starts a 65536-byte block at time constant 211 and the timer at `divisor`, both at instant 0.
void start(uint16_t divisor) {
    ASSERT_TRUE(dsp_start_playback(BASE, BUFFER, 0xFFFF));
    interrupt_vector_set(0x08, isr_entry(record_timer, nullptr));
    port_out(0x43, 0x36);
    port_out(0x40, (uint8_t)divisor);
    port_out(0x40, (uint8_t)(divisor >> 8));
}

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(machine_reset(nullptr));
        bytes_at_timer.clear();
        uint8_t *buffer = (uint8_t *)flat_pointer(BUFFER);
        for (int i = 0; i < 1024; ++i) buffer[i] = (uint8_t)(i ^ (i >> 3));
    }
    void TearDown() override { machine_reset(""); }
};

TEST_F(ClockTest, TimerSeesExactlyTheBytesPlayedBeforeItsEdge) {
    // 17000 ticks = 14247.3 us; a byte every 45 us. Byte n plays at n * 45 us, edge k at k * 17000
    // ticks: both exact integers of the clock unit, compared without rounding.
    start(17000);
    machine_advance_pit_ticks(17000ull * 200);  // 2.85 s, within the 65536-byte block
    ASSERT_EQ(bytes_at_timer.size(), 200u);
    for (uint64_t k = 1; k <= 200; ++k) {
        const uint64_t edge = k * 17000 * SIM_UNITS_PER_PIT_TICK;
        ASSERT_EQ(bytes_at_timer[k - 1], edge / BYTE_TIME) << "edge " << k;
    }
}

TEST_F(ClockTest, AtEqualInstantsTheDspsByteComesBeforeTheTimerEdge) {
    // At divisor 1 and time constant 206 (50 us), edge 596591 and byte 10000 both fall at 0.5 s.
    start(1);
    dsp_send(BASE, {0x40, 206, 0x14, 0xFF, 0xFF});
    machine_advance(SIM_UNITS_PER_SECOND / 2);
    ASSERT_EQ(bytes_at_timer.size(), 596591u);
    EXPECT_EQ(bytes_at_timer[596589], 9999u) << "one tick before 0.5 s";
    EXPECT_EQ(bytes_at_timer[596590], 10000u) << "at 0.5 s";
    EXPECT_EQ(machine_samples_played(), 10000u) << "the byte due at the end of the advance is played";
}

TEST_F(ClockTest, SameStepsGiveTheSameStreamAndTheSameInterrupts) {
    std::vector<uint8_t> streams[2];
    std::vector<uint64_t> timers[2];
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(machine_reset(nullptr));
        uint8_t *buffer = (uint8_t *)flat_pointer(BUFFER);
        for (int i = 0; i < 1024; ++i) buffer[i] = (uint8_t)(i * 37);
        MemorySink sink{};
        machine_set_audio_sink(memory_sink(&sink));
        bytes_at_timer.clear();
        start(12345);
        for (int step = 1; step < 300; ++step) {
            machine_advance((uint64_t)step * 7919 * SIM_UNITS_PER_MICROSECOND);
            buffer[step % 1024] = (uint8_t)step;  // the foreground writes between steps
        }
        streams[run].assign(sink.bytes, sink.bytes + sink.count);
        timers[run] = bytes_at_timer;
        machine_set_audio_sink(AudioSink{nullptr, nullptr});
        memory_sink_free(&sink);
    }
    EXPECT_GT(streams[0].size(), 60000u);
    EXPECT_EQ(streams[0], streams[1]);
    EXPECT_EQ(timers[0], timers[1]);
}

TEST_F(ClockTest, AdvancingBySamplesUsesTheTimeConstant) {
    start(0);
    machine_advance_samples(1000);
    EXPECT_EQ(machine_samples_played(), 1000u);
    EXPECT_EQ(machine_time(), 1000 * BYTE_TIME);
}

TEST_F(ClockTest, PortAccessesTakeNoTimeUnlessTheHookSaysSo) {
    start(0);
    for (int i = 0; i < 1000; ++i) port_in(BASE + 0xE);
    EXPECT_EQ(machine_time(), 0u);
    EXPECT_EQ(machine_samples_played(), 0u);

    machine_set_port_access_time(SIM_UNITS_PER_MICROSECOND);
    for (int i = 0; i < 450; ++i) port_in(BASE + 0xE);
    EXPECT_EQ(machine_time(), 450 * SIM_UNITS_PER_MICROSECOND);
    EXPECT_EQ(machine_samples_played(), 10u);
}

}  // namespace
