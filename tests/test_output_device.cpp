// output_open and output_close and the operations under them, on the modelled PC in simulated
// time: the DOS memory block's layout, what reaches the DSP, the DMA channel, the interrupt
// controllers and the timer, and what is left as it was.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/device.h"
#include "output/interrupts.h"
#include "output/output_state.h"
#include "platform/host/audio_sink.h"
#include "platform/host/bios.h"
#include "platform/host/cpu.h"
#include "platform/host/dos_extender.h"
#include "platform/host/machine.h"
#include "platform/platform.h"
#include "tests/support/machine_support.h"

namespace {

// 22016 is 0x5600: 0x800 for the sums, 0x800 for the OutputTable, 0x400 for the DMA buffer, and
// 0x4200 for the VolumeTable with the slack for rounding it up to a multiple of 256. 1376 is the
// same size in 16-byte paragraphs.
constexpr uint32_t BLOCK_BYTES = 22016;
constexpr uint16_t BLOCK_PARAGRAPHS = 1376;

class OutputDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { power_on(nullptr); }
    void TearDown() override {
        output_close();
        machine_reset("");
    }
    void power_on(const char *blaster) {
        // A failed assertion returns from this helper only, and the calling test would run on.
        ASSERT_TRUE(machine_reset(blaster));
        output_state = OutputState{};
    }
    static bool open_default(uint8_t polling = 0) {
        // The settings are read back from the modelled card, so an open succeeds for whichever
        // card power_on was given.
        const MachineCard card = machine_card();
        return output_open(8, 22222, card.port, card.irq, card.dma_channel, polling);
    }
    // Takes DOS memory so that the next block starts at physical address b.
    static void place_next_block_at(uint32_t b) {
        // Counted in paragraphs, so b must be a multiple of 16 and not lie below the first DOS
        // segment, or the unsigned subtraction wraps.
        const uint32_t filler = b / 16 - DOS_MEMORY_FIRST_SEGMENT;
        if (!filler) return;
        uint16_t segment, selector;
        ASSERT_TRUE(dos_memory_alloc((uint16_t)filler, &segment, &selector));
        // The filler must sit at the very bottom of DOS memory; anywhere else, the next block
        // would not begin at b.
        ASSERT_EQ(segment, DOS_MEMORY_FIRST_SEGMENT);
    }
};

struct LayoutCase {
    uint32_t block;           // physical start of the DOS memory block
    uint32_t dma_offset;      // expected offsets from the block's start
    uint32_t volume_offset;
};

// OutputDeviceTest is already a ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class OutputLayoutTest : public OutputDeviceTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(OutputLayoutTest, BlockHoldsSumsTablesAndABufferWithinOnePage) {
    const LayoutCase &c = GetParam();
    place_next_block_at(c.block);
    // Measured after the filler is taken, so the difference is the output's own block.
    const uint16_t free_before = dos_memory_largest_free();
    ASSERT_TRUE(open_default());
    EXPECT_EQ(free_before - dos_memory_largest_free(), BLOCK_PARAGRAPHS);

    const OutputState &os = output_state;
    EXPECT_EQ(physical_address(os.sum_buffer), c.block);
    EXPECT_EQ(physical_address(os.output_table), c.block + 0x800);
    EXPECT_EQ(physical_address(os.dma_buffer), c.block + c.dma_offset);
    EXPECT_EQ(physical_address(os.volume_table), c.block + c.volume_offset);

    const uint32_t dma = physical_address(os.dma_buffer);
    // The 8237 counts through a 16-bit address while the page register stands still, so a buffer
    // crossing a 64 KiB boundary would wrap to the start of its page. For the block at 0x1E7F0 the
    // sum is 0xF7F0 + 0x400 + 0x400 = 0xFFF0, which fits.
    EXPECT_LE((dma & 0xFFFF) + DMA_BUFFER_BYTES + DMA_PAGE_END_ROOM, 0x10000u)
        << "the buffer crosses a 64 KiB page or ends too near its end";
    // The rounding explains the odd offsets: for the block at 0x10010 the buffer ends at 0x11410,
    // the next multiple of 256 is 0x11500, and that is 0x14F0 from the block's start.
    EXPECT_EQ(physical_address(os.volume_table) % 256, 0u);
    EXPECT_LE(physical_address(os.volume_table) + VOLUME_TABLE_BYTES, c.block + BLOCK_BYTES);
    EXPECT_LE(dma + DMA_BUFFER_BYTES, c.block + BLOCK_BYTES);
    // Either one may come first, depending on where the page ends, so both orders count as free of
    // overlap.
    const bool volume_after_dma = physical_address(os.volume_table) >= dma + DMA_BUFFER_BYTES;
    const bool dma_after_volume = dma >= physical_address(os.volume_table) + VOLUME_TABLE_BYTES;
    EXPECT_TRUE(volume_after_dma || dma_after_volume) << "the buffer overlaps the VolumeTable";

    EXPECT_EQ(dma_channel_address(1), dma) << "the 8237 reads where the buffer is";
    // Rows are 256 entries long, one row per volume. Byte 0x80 is the signed sample -128, and at
    // volume 32 of 64 it becomes -64.
    EXPECT_EQ(os.volume_table[32 * 256 + 0x80], -64) << "VolumeTable built";
    // Entry 1024 is the middle of the 0x800 bytes given to the table, and 128 is silence for
    // unsigned 8-bit output.
    EXPECT_EQ(os.output_table[1024], 128) << "OutputTable built";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputLayoutTest,
    ::testing::Values(
        // Low 16 bits of block + 0x1000 at 0xF7F0: the buffer stays first, ending 1040 bytes
        // before the page's end.
        LayoutCase{0x1E7F0, 0x1000, 0x1410},
        // At 0xF800 it would end DMA_PAGE_END_ROOM before it: the table goes first.
        LayoutCase{0x1E800, 0x5200, 0x1000},
        // At 0xFBF0, 16 bytes before the page's end, DOSBox stopped; at 0xFC00 the buffer would
        // end exactly on the boundary.
        LayoutCase{0x1EBF0, 0x5200, 0x1010}, LayoutCase{0x1EC00, 0x5200, 0x1000},
        // The block at a multiple of 256, and at 16 mod 256, in either layout.
        LayoutCase{0x10000, 0x1000, 0x1400}, LayoutCase{0x10010, 0x1000, 0x14F0},
        LayoutCase{0x2EC10, 0x5200, 0x10F0}, LayoutCase{0x2EF00, 0x5200, 0x1000}));

TEST_F(OutputDeviceTest, OpenStartsSilenceThroughTheDspAtTimeConstant211) {
    PortLog log;
    ASSERT_TRUE(open_default());
    // Speaker on (0xD1), time constant (0x40, 211), then 8-bit single-cycle DMA output (0x14) with
    // length 0xFFFF, low byte first. The length is one less than the samples, so a block is 65536
    // of them and has to be restarted when it ends.
    EXPECT_EQ(log.writes_to(0x22C), (std::vector<uint8_t>{0xD1, 0x40, 211, 0x14, 0xFF, 0xFF}));
    EXPECT_EQ(log.writes_to(0x0B), std::vector<uint8_t>{0x59}) << "auto-initialised playback";
    // The 8237 takes the length minus one, low byte first: 0x03FF is 1023 for a buffer of 1024
    // bytes. With auto-initialisation it reloads by itself, independently of the longer DSP block.
    EXPECT_EQ(log.writes_to(0x03), (std::vector<uint8_t>{0xFF, 0x03})) << "count 1023";
    for (int i = 0; i < DMA_BUFFER_BYTES; ++i) ASSERT_EQ(output_state.dma_buffer[i], 0x80) << i;
    EXPECT_EQ(output_state.tick_handler, &empty_tick_handler);
    EXPECT_EQ(output_state.samples_per_tick, 256);
    EXPECT_EQ(output_state.is_open, 1);
}

struct RateCase {
    uint16_t rate;
    uint8_t time_constant;
};

class OutputRateTest : public OutputDeviceTest, public ::testing::WithParamInterface<RateCase> {};

// The division drops the fraction: 1000000 / 11025 is 90, giving 256 - 90 = 166. At 3892 it is
// 256, giving 0, the lowest value a byte can hold.
TEST_P(OutputRateTest, TimeConstantIs256MinusMicrosecondsPerSample) {
    PortLog log;
    ASSERT_TRUE(output_open(8, GetParam().rate, 0x220, 7, 1, 1));
    const std::vector<uint8_t> sent = log.writes_to(0x22C);
    // Guards the indexing below, where sent[0] is the speaker command.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[1], 0x40);
    EXPECT_EQ(sent[2], GetParam().time_constant);
    EXPECT_EQ(dsp_time_constant(GetParam().rate), GetParam().time_constant) << "as modplay asks it";
}

INSTANTIATE_TEST_SUITE_P(Rates, OutputRateTest,
                         ::testing::Values(RateCase{22222, 211}, RateCase{11025, 166},
                                           RateCase{8000, 131}, RateCase{35714, 228},
                                           RateCase{3892, 0}));

// The position is 1024 less the channel's remaining count, so it is never 0: count 1023 gives 1,
// count 0 gives 1024, and the next sample reloads the count.
TEST_F(OutputDeviceTest, PositionRunsFromOneTo1024AndRoundAgain) {
    ASSERT_TRUE(open_default(1));
    EXPECT_EQ(dma_position(), 1) << "count 1023";
    machine_advance_samples(1023);
    EXPECT_EQ(dma_position(), 1024) << "count 0";
    machine_advance_samples(1);
    EXPECT_EQ(dma_position(), 1) << "reloaded";
}

struct MaskCase {
    uint8_t irq;
    uint8_t masked;
    uint16_t before;
    uint16_t after;
};

class IrqMaskTest : public OutputDeviceTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(IrqMaskTest, ChangesOneBitOnly) {
    const MaskCase &c = GetParam();
    // The starting masks are written before the log exists, so the log holds only what
    // irq_set_mask writes.
    port_out(0x21, (uint8_t)c.before);
    port_out(0xA1, (uint8_t)(c.before >> 8));
    PortLog log;
    irq_set_mask(c.irq, c.masked);
    EXPECT_EQ(pic_masks(), c.after);
    EXPECT_EQ(log.writes_to(0x21), std::vector<uint8_t>{(uint8_t)c.after});
    EXPECT_EQ(log.writes_to(0xA1), std::vector<uint8_t>{(uint8_t)(c.after >> 8)});
}

INSTANTIATE_TEST_SUITE_P(Masks, IrqMaskTest,
                         ::testing::Values(MaskCase{5, 0, 0x9DB8, 0x9D98}, MaskCase{5, 0, 0xFFFF, 0xFFDF},
                                           MaskCase{10, 1, 0x9DB8, 0x9DB8}, MaskCase{10, 1, 0x0000, 0x0400},
                                           MaskCase{10, 0, 0xFFFF, 0xFBFF}, MaskCase{0, 1, 0x0000, 0x0001},
                                           MaskCase{15, 1, 0x7FFF, 0xFFFF}));

TEST_F(OutputDeviceTest, TimerIsTakenOverWithTheGateClosedAndGivenBack) {
    const FarPointer bios_timer = interrupt_vector_get(0x08);
    PortLog log;
    ASSERT_TRUE(open_default());
    EXPECT_TRUE(far_pointer_equal(output_state.old_timer_vector, bios_timer));
    // timer_isr is installed together with the place where the old vector is kept, so the old
    // vector has to be saved before the new one goes in.
    EXPECT_TRUE(far_pointer_equal(interrupt_vector_get(0x08), isr_entry(timer_isr, &output_state.old_timer_vector)));
    std::vector<PortAccess> timer = log.writes_to_any({0x40, 0x43});
    ASSERT_EQ(timer.size(), 3u);
    // 0x36 selects channel 0, low byte then high byte, mode 3. The divisor 0x4268 is 17000, about
    // 70 interrupts a second.
    EXPECT_EQ(timer[0], (PortAccess{0x43, 0x36, true, false}));
    EXPECT_EQ(timer[1], (PortAccess{0x40, 0x68, true, false}));
    EXPECT_EQ(timer[2], (PortAccess{0x40, 0x42, true, false}));
    // The divisor goes out in two bytes and belongs with the new vector, so no interrupt may come
    // in between.
    for (const PortAccess &a : timer) EXPECT_FALSE(a.gate_open);
    EXPECT_TRUE(cpu_gate_is_open());

    // Emptied so that the count of three below covers output_close alone.
    log.clear();
    output_close();
    timer = log.writes_to_any({0x40, 0x43});
    ASSERT_EQ(timer.size(), 3u);
    EXPECT_EQ(timer[0], (PortAccess{0x43, 0x36, true, false}));
    // A divisor of 0 means 65536, the BIOS rate of 18.2 Hz.
    EXPECT_EQ(timer[1], (PortAccess{0x40, 0x00, true, false}));
    EXPECT_EQ(timer[2], (PortAccess{0x40, 0x00, true, false}));
    for (const PortAccess &a : timer) EXPECT_FALSE(a.gate_open);
    EXPECT_TRUE(far_pointer_equal(interrupt_vector_get(0x08), bios_timer));
}

TEST_F(OutputDeviceTest, PollingLeavesTheTimerAndItsVectorAlone) {
    const FarPointer bios_timer = interrupt_vector_get(0x08);
    PortLog log;
    ASSERT_TRUE(open_default(1));
    EXPECT_TRUE(far_pointer_equal(interrupt_vector_get(0x08), bios_timer));
    // Three full BIOS periods; had the divisor been changed to 17000, the tick count would not
    // come to 3.
    machine_advance_pit_ticks(65536 * 3);
    EXPECT_EQ(bios_tick_count(), 3u) << "the BIOS timer still runs at 18.2 Hz";
    output_close();
    EXPECT_TRUE(log.writes_to_any({0x40, 0x43}).empty());
    EXPECT_TRUE(far_pointer_equal(interrupt_vector_get(0x08), bios_timer));
}

class OutputRestoreTest : public OutputDeviceTest,
                          public ::testing::WithParamInterface<std::tuple<const char *, int>> {};

TEST_P(OutputRestoreTest, CloseLeavesEveryVectorAndMaskAsItWas) {
    // Replaces the default card that SetUp powered on, so the record below must be taken after it.
    power_on(std::get<0>(GetParam()));
    const MachineRecord before = machine_record();
    ASSERT_TRUE(open_default((uint8_t)std::get<1>(GetParam())));
    // One block is 65536 samples, so the card has interrupted at least once before the close, both
    // with the timer and when polling.
    machine_advance_samples(70000);  // past the end of one DSP block
    output_close();
    EXPECT_EQ(machine_record_differences(before, machine_record()), "");
    EXPECT_EQ(output_state.is_open, 0);
    // Equal to the whole of DOS memory, which holds only if the block was given back and nothing
    // else was taken.
    EXPECT_EQ(dos_memory_largest_free(), DOS_MEMORY_END_SEGMENT - DOS_MEMORY_FIRST_SEGMENT);
    EXPECT_EQ(interrupt_faults(), 0u);

    // Closed: the DSP, the DMA channel and the timer have stopped feeding anything.
    const uint64_t played = machine_samples_played();
    machine_advance_samples(5000);
    EXPECT_EQ(machine_samples_played(), played);
}

INSTANTIATE_TEST_SUITE_P(Cards, OutputRestoreTest,
                         ::testing::Combine(::testing::Values("A220 I7 D1", "A240 I10 D3",
                                                              "A220 I5 D0", "A220 I2 D1"),
                                            ::testing::Values(0, 1)));

TEST_F(OutputDeviceTest, SecondOpenFailsAndDisturbsNothing) {
    // The sink counts what the card plays, which shows whether the refused call disturbed the
    // sound.
    MemorySink played{};
    machine_set_audio_sink(memory_sink(&played));
    ASSERT_TRUE(open_default());
    machine_advance_samples(3000);
    const OutputState before = output_state;
    const MachineRecord record = machine_record();
    {
        PortLog log;
        // These arguments would be accepted by themselves, so the refusal can come only from the
        // output being open. They differ from the running settings, so a stored one would show in
        // the memcmp.
        EXPECT_FALSE(output_open(4, 11025, 0x240, 5, 3, 1));
        EXPECT_TRUE(log.accesses.empty());
    }
    EXPECT_EQ(memcmp(&before, &output_state, sizeof before), 0);
    EXPECT_EQ(machine_record_differences(record, machine_record()), "");
    machine_advance_samples(3000);
    EXPECT_EQ(played.count, 6000u) << "the running output plays on";
    // The sink is detached before its memory goes, since the machine goes on being used in
    // TearDown.
    machine_set_audio_sink(AudioSink{nullptr, nullptr});
    memory_sink_free(&played);
}

TEST_F(OutputDeviceTest, NoAnswerFromTheDspFailsAfter64AttemptsTakingNothing) {
    power_on("");
    const MachineRecord record = machine_record();
    PortLog log;
    EXPECT_FALSE(output_open(6, 11025, 0x220, 5, 3, 0));
    // An attempt writes 1, then 0, and reads the data port once; with no card the read gives 0xFF
    // instead of the DSP's 0xAA.
    EXPECT_EQ(log.count(0x226, 1, true), 64u);
    EXPECT_EQ(log.count(0x226, 0, true), 64u);
    EXPECT_EQ(log.count(0x22A, 0xFF, false), 64u);
    // The arguments are stored before the reset is tried, so they remain after the failure;
    // is_open alone tells that nothing is running.
    EXPECT_EQ(output_state.polling, 0);
    EXPECT_EQ(output_state.voice_count, 6);
    EXPECT_EQ(output_state.mix_rate, 11025);
    EXPECT_EQ(output_state.port, 0x220);
    EXPECT_EQ(output_state.irq, 5);
    EXPECT_EQ(output_state.dma_channel, 3);
    EXPECT_EQ(output_state.is_open, 0);
    EXPECT_EQ(dos_memory_largest_free(), DOS_MEMORY_END_SEGMENT - DOS_MEMORY_FIRST_SEGMENT);
    EXPECT_EQ(machine_record_differences(record, machine_record()), "");
    // The DMA mask and mode ports and the timer ports: none may be touched until the DSP has
    // answered.
    EXPECT_TRUE(log.writes_to_any({0x0A, 0x0B, 0x40, 0x43}).empty());
}

TEST_F(OutputDeviceTest, NoDosMemoryFailsAfterTheResetInstallingNothing) {
    uint16_t segment, selector;
    // Leaves 1375 paragraphs free, one too few for the block.
    ASSERT_TRUE(dos_memory_alloc(dos_memory_largest_free() - BLOCK_PARAGRAPHS + 1, &segment, &selector));
    // This value and the 444 below are unlike what an open sets, so the checks after the failed
    // call prove that both were reset.
    voice_table.voice_volume[3] = 64;
    output_state.samples_per_tick = 444;
    const MachineRecord record = machine_record();
    PortLog log;
    EXPECT_FALSE(open_default());
    EXPECT_EQ(log.count(0x226, 1, true), 1u) << "the DSP was reset";
    EXPECT_EQ(voice_table.voice_volume[3], 0u) << "the voices were cleared";
    EXPECT_EQ(output_state.samples_per_tick, 256);
    EXPECT_EQ(output_state.is_open, 0);
    EXPECT_EQ(machine_record_differences(record, machine_record()), "");
    EXPECT_TRUE(log.writes_to_any({0x0A, 0x0B, 0x40, 0x43}).empty());
    // Fixes the order: the DSP is reset first, then memory is asked for, and commands such as
    // speaker on follow only once the block is held.
    EXPECT_EQ(log.writes_to(0x22C), std::vector<uint8_t>{}) << "no command reached the DSP";
}

struct BadOpen {
    uint8_t voices;
    uint16_t rate;
    uint8_t irq;
    uint8_t dma;
};

class OutputBadArgumentsTest : public OutputDeviceTest, public ::testing::WithParamInterface<BadOpen> {};

// Bad arguments are refused before anything is stored, unlike a missing card or lack of memory,
// which leave the new settings in output_state.
TEST_P(OutputBadArgumentsTest, FailAtOnceChangingNothing) {
    const BadOpen &c = GetParam();
    const OutputState before = output_state;
    PortLog log;
    EXPECT_FALSE(output_open(c.voices, c.rate, 0x220, c.irq, c.dma, 0));
    EXPECT_TRUE(log.accesses.empty());
    EXPECT_EQ(memcmp(&before, &output_state, sizeof before), 0);
}

INSTANTIATE_TEST_SUITE_P(Arguments, OutputBadArgumentsTest,
                         ::testing::Values(BadOpen{0, 22222, 7, 1}, BadOpen{VOICE_COUNT_MAX + 1, 22222, 7, 1},
                                           BadOpen{8, 0, 7, 1}, BadOpen{8, 3891, 7, 1},
                                           // Faster than the timer refills a half: 37037 Hz played.
                                           BadOpen{8, 35715, 7, 1}, BadOpen{8, 44100, 7, 1},
                                           BadOpen{8, 65535, 7, 1},
                                           BadOpen{8, 22222, 16, 1}, BadOpen{8, 22222, 7, 4}));

TEST_F(OutputDeviceTest, ReopeningAfterCloseWorksAndKeepsTheChainCount) {
    ASSERT_TRUE(open_default());
    // Five periods of the output's own divisor, enough to move the chain count off 0, so that
    // finding it unchanged later means something.
    machine_advance_pit_ticks(17000 * 5);
    const uint16_t chain = output_state.timer_chain_count;
    EXPECT_NE(chain, 0);
    output_close();
    ASSERT_TRUE(open_default());
    EXPECT_EQ(output_state.timer_chain_count, chain);
    // Unlike the chain count, the half to render starts again from 0 on each open.
    EXPECT_EQ(output_state.render_half, 0u);
    EXPECT_EQ(output_state.is_open, 1);
}

TEST_F(OutputDeviceTest, DspWriteWaitsABoundedTimeThenWritesAnyway) {
    output_state.port = 0x280;  // nothing there: every read gives 0xFF, "not ready"
    PortLog log;
    dsp_write(0x5A);
    // 65536 status reads and the one write that follows. The limit keeps a missing or stuck card
    // from hanging the program.
    ASSERT_EQ(log.accesses.size(), 65537u);
    EXPECT_EQ(log.count(0x28C, 0xFF, false), 65536u);
    EXPECT_EQ(log.accesses.back(), (PortAccess{0x28C, 0x5A, true, true}));
}

TEST_F(OutputDeviceTest, DspResetAttemptWaitsAndReadsAsTold) {
    output_state.port = 0x220;
    PortLog log;
    ASSERT_TRUE(dsp_reset());
    // The terms are the write of 1, 256 reads of the reset port as a delay, the write of 0, a
    // status read and a data read: 260 accesses, with the data read at index 259.
    ASSERT_EQ(log.accesses.size(), 1u + 256 + 1 + 1 + 1);
    EXPECT_EQ(log.accesses[0], (PortAccess{0x226, 1, true, true}));
    EXPECT_EQ(log.count(0x226, 0xFF, false), 256u);
    EXPECT_EQ(log.accesses[257], (PortAccess{0x226, 0, true, true}));
    EXPECT_EQ(log.accesses[259], (PortAccess{0x22A, 0xAA, false, true}));

    log.clear();
    output_state.port = 0x230;  // no card: the bus reads 0xFF, which looks like "data waiting"
    EXPECT_FALSE(dsp_reset());
    // A missing card makes no attempt shorter, because the floating bus passes the status test and
    // the data port is read each time: 64 * 260 = 16640 accesses.
    EXPECT_EQ(log.accesses.size(), 64u * (1 + 256 + 1 + 1 + 1));
    EXPECT_EQ(log.count(0x23A, 0xFF, false), 64u);
}

}  // namespace
