// The modelled cards BLASTER's T and H describe, driven only through their ports (and the 8237s'
// and 8259s' ports): each DSP version's commands, the mixer chip, the Pro's first-byte fault, the
// 16's rate, 16-bit transfers from the second 8237 and their acknowledge.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/host/audio_sink.h"
#include "platform/host/dma8237.h"
#include "platform/host/machine.h"
#include "platform/platform.h"
#include "tests/support/machine_support.h"
#include "tests/support/test_files.h"

namespace {

// Every setting used here puts the card at A220, so the tests reach it by offset: +4 and +5 are
// the mixer's index and data, +0xA gives the DSP's answers, +0xE its status, and +0xF acknowledges
// 16-bit interrupts. Reading +0xE also acknowledges an 8-bit interrupt, so a status poll has a
// side effect.
constexpr uint16_t BASE = 0x220;
constexpr uint32_t BUFFER = 0x23000;  // page 2
// Time constant 211 means a byte every 256 - 211 = 45 microseconds.
constexpr uint64_t BYTE_TIME_211 = 45 * SIM_UNITS_PER_MICROSECOND;

// Second controller's ports: register n at 0xC0 + 2n.
constexpr uint16_t DMA2_MASK = 0xD4;
constexpr uint16_t DMA2_MODE = 0xD6;
constexpr uint16_t DMA2_FLIP_FLOP = 0xD8;
// Indexed by channel & 3 and not in port order: channel 5 has its page at 0x8B, 6 at 0x89 and 7 at
// 0x8A.
const uint16_t DMA2_PAGE[4] = {0x8F, 0x8B, 0x89, 0x8A};

// Address and count registers alternate two ports apart, so a channel takes four: channel 5 has
// its address at 0xC4 and its count at 0xC6.
uint16_t dma2_address_port(uint8_t channel) { return (uint16_t)(0xC0 + 4 * (channel & 3)); }
uint16_t dma2_count_port(uint8_t channel) { return (uint16_t)(0xC2 + 4 * (channel & 3)); }

// A 16-bit channel programmed through the ports: `word_address` and `words` - 1 as the second
// 8237 takes them, the page register as given.
void dma16_program(uint8_t channel, uint8_t mode, uint8_t page, uint16_t word_address, uint16_t count) {
    const uint8_t index = channel & 3;
    port_out(DMA2_MASK, (uint8_t)(index | 4));
    port_out(DMA2_FLIP_FLOP, 0);
    port_out(DMA2_MODE, (uint8_t)(mode | index));
    port_out(dma2_address_port(channel), (uint8_t)word_address);
    port_out(dma2_address_port(channel), (uint8_t)(word_address >> 8));
    port_out(dma2_count_port(channel), (uint8_t)count);
    port_out(dma2_count_port(channel), (uint8_t)(count >> 8));
    port_out(DMA2_PAGE[index], page);
    port_out(DMA2_MASK, index);
}

// Reads the words still to go, less one. The flip-flop is cleared first so that the low byte comes
// before the high one.
uint16_t dma16_count(uint8_t channel) {
    port_out(DMA2_FLIP_FLOP, 0);
    const uint8_t low = port_in(dma2_count_port(channel));
    const uint8_t high = port_in(dma2_count_port(channel));
    return (uint16_t)(low | high << 8);
}

uint8_t mixer_read(uint8_t reg) {
    port_out(BASE + 4, reg);
    return port_in(BASE + 5);
}
void mixer_write(uint8_t reg, uint8_t value) {
    port_out(BASE + 4, reg);
    port_out(BASE + 5, value);
}

// Drains the DSP's queue while bit 7 of the status says a byte waits, and returns nothing if none
// does. Its polls read BASE + 0xE, so calling it also drops a pending 8-bit interrupt.
std::vector<uint8_t> read_answers(void) {
    std::vector<uint8_t> bytes;
    while (port_in(BASE + 0xE) & 0x80) bytes.push_back(port_in(BASE + 0xA));
    return bytes;
}

class CardTest : public ::testing::Test {
protected:
    // The sink is attached after the reset and before the handshake, so `played` gets whatever
    // this card plays. A failed ASSERT here leaves this helper but not the calling test, which
    // goes on. Calling it again replaces the card without emptying `played`.
    void power_on(const char *blaster) {
        ASSERT_TRUE(machine_reset(blaster)) << blaster;
        machine_set_audio_sink(memory_sink(&played));
        ASSERT_EQ(dsp_reset_handshake(BASE), 0xAA);
    }
    // The card is taken away before the sink's memory is freed, because the machine still holds a
    // pointer to `played`.
    void TearDown() override {
        machine_reset("");
        memory_sink_free(&played);
    }
    std::vector<uint8_t> played_bytes() const {
        return std::vector<uint8_t>(played.bytes, played.bytes + played.count);
    }
    MemorySink played{};
};

// ---- versions and the commands each knows -----------------------------------------------------

struct VersionCase {
    const char *blaster;
    uint8_t major, minor;
};

class CardVersionTest : public CardTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(CardVersionTest, AnswersItsVersionToE1) {
    const VersionCase &c = GetParam();
    power_on(c.blaster);
    dsp_send(BASE, {0xE1});
    EXPECT_EQ(read_answers(), (std::vector<uint8_t>{c.major, c.minor}));
}

INSTANTIATE_TEST_SUITE_P(Types, CardVersionTest,
                         ::testing::Values(VersionCase{"A220 I7 D1", 2, 1},
                                           VersionCase{"A220 I7 D1 T1", 1, 5},
                                           VersionCase{"A220 I7 D1 T2", 3, 0},
                                           VersionCase{"A220 I7 D1 T3", 2, 1},
                                           VersionCase{"A220 I7 D1 T4", 3, 2},
                                           VersionCase{"A220 I7 D1 T5", 3, 2},
                                           VersionCase{"A220 I7 D1 H5 T6", 4, 5}));

// A command a version does not know is a one-byte command without effect: its operands are then
// taken as commands. 0x41 (the 16's rate) followed by two 0xE1: the 16 takes both as the rate,
// an older DSP answers its version twice. 0x48 (block length, 2.00 on) likewise on a 1.x.
struct UnknownCase {
    const char *blaster;
    uint8_t command;
    // Counts bytes, not versions: two answers of major and minor make 4.
    size_t answers;
};

class UnknownCommandTest : public CardTest, public ::testing::WithParamInterface<UnknownCase> {};

TEST_P(UnknownCommandTest, IsIgnoredAndItsOperandsReadAsCommands) {
    const UnknownCase &c = GetParam();
    power_on(c.blaster);
    dsp_send(BASE, {c.command, 0xE1, 0xE1});
    EXPECT_EQ(read_answers().size(), c.answers);
}

INSTANTIATE_TEST_SUITE_P(Versions, UnknownCommandTest,
                         ::testing::Values(UnknownCase{"A220 I7 D1 H5 T6", 0x41, 0},
                                           UnknownCase{"A220 I7 D1 T4", 0x41, 4},
                                           UnknownCase{"A220 I7 D1", 0x41, 4},
                                           UnknownCase{"A220 I7 D1 T3", 0x48, 0},
                                           UnknownCase{"A220 I7 D1 T1", 0x48, 4}));

// T6 without an H gets 16-bit channel 5, and H may stand before or after T. H is refused for other
// types and without a T, and so is H4, the channel that cascades the two 8237s. Types outside 1 to
// 6, repeated fields and trailing characters are refused too.
TEST_F(CardTest, BlasterTypeAndSixteenBitChannelAreReadStrictly) {
    struct Case {
        const char *setting;
        bool understood;
        uint8_t type, dma16;
    } cases[] = {
        {"A220 I5 D1 H5 T6", true, 6, 5}, {"A220 I5 D1 T6 H7", true, 6, 7},
        {"A220 I5 D1 T6", true, 6, 5},    {"A220 I5 D1 T4", true, 4, 0},
        {"A220 I5 D1 t2", true, 2, 0},    {"A220 I5 D1 T7", false, 0, 0},
        {"A220 I5 D1 T0", false, 0, 0},   {"A220 I5 D1 T6 H4", false, 0, 0},
        {"A220 I5 D1 T6 H8", false, 0, 0}, {"A220 I5 D1 T4 H5", false, 0, 0},
        {"A220 I5 D1 H5", false, 0, 0},   {"A220 I5 D1 T6 T6", false, 0, 0},
        {"A220 I5 D1 T6 H5 H5", false, 0, 0}, {"A220 I5 D1 T6x", false, 0, 0},
        {"A220 I5 D1 T", false, 0, 0},    {"A220 I5 D1 T256", false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(machine_reset(c.setting), c.understood);
        // The check that only validates has to agree with the reset that acts on the setting.
        EXPECT_EQ(machine_blaster_valid(c.setting), c.understood);
        const MachineCard card = machine_card();
        EXPECT_EQ(card.present, c.understood);
        // A refused setting leaves no card at all, so there is no type or channel to compare.
        if (!c.understood) continue;
        EXPECT_EQ(card.type, c.type);
        EXPECT_EQ(card.dma16_channel, c.dma16);
    }
}

// ---- the mixer chip -----------------------------------------------------------------------------

TEST_F(CardTest, MixerKeepsItsRegistersAndResetsThem) {
    power_on("A220 I7 D1 T4");
    mixer_write(0x0E, 0x22);
    mixer_write(0x22, 0x55);
    EXPECT_EQ(mixer_read(0x0E), 0x22);
    EXPECT_EQ(mixer_read(0x22), 0x55);
    // A write to register 0 is the reset. Register 0x22 goes back to 0x99 rather than to zero, so
    // the check tells a real reset from a plain clearing.
    mixer_write(0x00, 0);
    EXPECT_EQ(mixer_read(0x0E), 0x00);
    EXPECT_EQ(mixer_read(0x22), 0x99);
}

TEST_F(CardTest, CardsWithoutAMixerLeaveItsPortsUndecoded) {
    for (const char *blaster : {"A220 I7 D1", "A220 I7 D1 T1", "A220 I7 D1 T3"}) {
        SCOPED_TRACE(blaster);
        power_on(blaster);
        mixer_write(0x22, 0x55);
        // An undecoded port reads as 0xFF, which also differs from the 0x55 just written.
        EXPECT_EQ(mixer_read(0x22), 0xFF);
    }
}

// Register 0x80 has one bit for the interrupt: IRQ 2 gives 0x01, 5 gives 0x02, 7 gives 0x04 and 10
// gives 0x08. Register 0x81 has one bit per DMA channel, both channels together: D3 with H7 is
// 0x08 | 0x80 = 0x88. The last case has no H and shows the default channel 5 as 0x20.
TEST_F(CardTest, SixteensMixerReportsItsInterruptAndChannels) {
    struct Case {
        const char *blaster;
        uint8_t irq_select, dma_select;
    } cases[] = {
        {"A220 I5 D1 H5 T6", 0x02, 0x22},
        {"A220 I7 D3 H7 T6", 0x04, 0x88},
        {"A220 I10 D0 H6 T6", 0x08, 0x41},
        {"A220 I2 D1 T6", 0x01, 0x22},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blaster);
        power_on(c.blaster);
        EXPECT_EQ(mixer_read(0x80), c.irq_select);
        EXPECT_EQ(mixer_read(0x81), c.dma_select);
        mixer_write(0x81, 0x00);
        EXPECT_EQ(mixer_read(0x81), c.dma_select) << "the set-up is the card's";
    }
}

// ---- the Pro's stereo and its first-byte fault ----------------------------------------------------

class ProStereoTest : public CardTest {
protected:
    void SetUp() override {
        power_on("A220 I7 D1 T4");
        buffer = (uint8_t *)flat_pointer(BUFFER);
        // Left bytes, at even offsets, run from 0x40 to 0x5F and right bytes from 0xC0 to 0xDF, so
        // a swapped channel shows in the value itself. The low five bits count frames, so a shift
        // by one frame shows as well.
        for (int i = 0; i < 1024; ++i) buffer[i] = (uint8_t)(i % 2 ? 0xC0 + i / 2 % 32 : 0x40 + i / 2 % 32);
    }
    // 8-bit stereo the way the Pro's programmers started it, with or without the silent byte.
    void start(bool silent_byte_first) {
        mixer_write(0x0E, 0x22);
        dsp_send(BASE, {0xD1, 0x40, 233});
        if (silent_byte_first) {
            // The silent byte lies past the 1024 bytes of the pattern, so the stereo data stays as
            // it was.
            buffer[2000] = 0x80;
            dma_program(1, 0x48, BUFFER + 2000, 0);
            // A length of 0 means one byte, matching the DMA count of 0. This one-byte block ends
            // within the two byte times that follow, and the status read then acknowledges its
            // interrupt.
            dsp_send(BASE, {0x14, 0, 0});
            machine_advance(BYTE_TIME_233 * 2);
            port_in(BASE + 0xE);
            // The silent byte is dropped from the record, so that frame 0 is the first frame of
            // the stereo output.
            memory_sink_free(&played);
            machine_set_audio_sink(memory_sink(&played));
        }
        dma_program_playback(1, BUFFER, 1023);
        // The length goes low byte first: 0x01FF is a block of 512 bytes. 0x1C then starts
        // auto-initialised output, which reads the 1024-byte buffer block after block.
        dsp_send(BASE, {0x48, 0xFF, 0x01, 0x1C});
    }
    // The frames as the sink gives them: left, right.
    std::vector<std::pair<uint8_t, uint8_t>> frames() const {
        std::vector<std::pair<uint8_t, uint8_t>> out;
        for (size_t i = 0; i + 1 < played.count; i += 2) out.push_back({played.bytes[i], played.bytes[i + 1]});
        return out;
    }
    static constexpr uint64_t BYTE_TIME_233 = 23 * SIM_UNITS_PER_MICROSECOND;
    uint8_t *buffer = nullptr;
};

// The whole stream comes out one byte late. Frame 0 is 0x80 and buffer[0], and frame 1 is
// buffer[1] = 0xC0 on the left with buffer[2] = 0x41 on the right. The rate is in frames: a byte
// every 23 microseconds is 43478 bytes a second, and two bytes a frame make 21739.
TEST_F(ProStereoTest, WithoutTheSilentByteTheChannelsComeSwapped) {
    start(false);
    machine_advance(BYTE_TIME_233 * 64);
    const SbDspOutputFormat format = machine_output_format();
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.bits, 8);
    EXPECT_EQ(format.rate, 1000000u / 23 / 2);
    const auto f = frames();
    ASSERT_GE(f.size(), 30u);
    EXPECT_EQ(f[0].first, 0x80) << "a silent left first";
    EXPECT_EQ(f[0].second, buffer[0]) << "the first (left) byte came out on the right";
    for (size_t i = 1; i < 30; ++i) {
        EXPECT_EQ(f[i].first, buffer[2 * i - 1]) << i;
        EXPECT_EQ(f[i].second, buffer[2 * i]) << i;
    }
}

TEST_F(ProStereoTest, OneSilentByteSingleCycleFirstPutsThemInOrder) {
    start(true);
    machine_advance(BYTE_TIME_233 * 64);
    const auto f = frames();
    ASSERT_GE(f.size(), 30u);
    for (size_t i = 0; i < 30; ++i) {
        EXPECT_EQ(f[i].first, buffer[2 * i]) << i;
        EXPECT_EQ(f[i].second, buffer[2 * i + 1]) << i;
    }
}

// SetUp has already placed a Pro, and this second power_on puts a 16 in its place. The same
// commands now play mono, and the first sixteen bytes come out in buffer order with no silent byte
// before them.
TEST_F(ProStereoTest, TheSixteenHasNoSuchBitAndNoSuchFault) {
    power_on("A220 I7 D1 H5 T6");
    mixer_write(0x0E, 0x22);
    dsp_send(BASE, {0xD1, 0x40, 233});
    dma_program_playback(1, BUFFER, 1023);
    dsp_send(BASE, {0x48, 0xFF, 0x01, 0x1C});
    machine_advance(BYTE_TIME_233 * 16);
    EXPECT_EQ(machine_output_format().channels, 1);
    EXPECT_EQ(played_bytes(), std::vector<uint8_t>(buffer, buffer + 16));
}

// ---- auto-initialised and high-speed 8-bit output ------------------------------------------------

TEST_F(CardTest, AutoInitialisedOutputRaisesAtEachBlockUntilTold) {
    power_on("A220 I7 D1 T4");
    dma_program_playback(1, BUFFER, 1023);
    dsp_send(BASE, {0xD1, 0x40, 211, 0x48, 99, 0, 0x1C});
    machine_advance(BYTE_TIME_211 * 100);
    EXPECT_EQ(played.count, 100u);
    EXPECT_NE(pic_requests(false) & 0x80, 0) << "the first block's end";
    port_in(BASE + 0xE);
    machine_advance(BYTE_TIME_211 * 150);
    EXPECT_EQ(played.count, 250u) << "the next blocks follow without a command";
    dsp_send(BASE, {0xDA});
    machine_advance(BYTE_TIME_211 * 200);
    EXPECT_EQ(played.count, 300u) << "0xDA: the block in progress is the last";
}

// Time constant 234 is 22 microseconds a byte. The speaker-off, version and exit commands are sent
// after ten bytes and must do nothing: no answer comes, and 2010 bytes play on past the 1024-byte
// block. The fill of 0x11 differs from the 0x80 of silence, so muting would show. The DSP reset
// does end the output.
TEST_F(CardTest, HighSpeedOutputHearsNothingButTheReset) {
    power_on("A220 I7 D1 T3");
    memset(flat_pointer(BUFFER), 0x11, 1024);
    dma_program_playback(1, BUFFER, 1023);
    dsp_send(BASE, {0xD1, 0x40, 234, 0x48, 0xFF, 0x03, 0x90});
    machine_advance(22 * SIM_UNITS_PER_MICROSECOND * 10);
    dsp_send(BASE, {0xD3, 0xE1, 0xDA});
    EXPECT_TRUE(read_answers().empty());
    machine_advance(22 * SIM_UNITS_PER_MICROSECOND * 2000);
    EXPECT_EQ(played.count, 2010u);
    EXPECT_EQ(played_bytes(), std::vector<uint8_t>(2010, 0x11)) << "0xD3 did not mute it";
    ASSERT_EQ(dsp_reset_handshake(BASE), 0xAA);
    machine_advance(22 * SIM_UNITS_PER_MICROSECOND * 100);
    EXPECT_EQ(played.count, 2010u);
}

TEST_F(CardTest, TheOneXHasNoAutoInitialisedOutput) {
    power_on("A220 I7 D1 T1");
    dma_program_playback(1, BUFFER, 1023);
    // Both auto-initialised starts, normal and high-speed, are unknown to this DSP, so neither
    // begins a transfer.
    dsp_send(BASE, {0xD1, 0x40, 211, 0x1C, 0x90});
    machine_advance(BYTE_TIME_211 * 100);
    EXPECT_EQ(played.count, 0u);
}

// ---- the 16: output rate, 16-bit words, the second 8237 ----------------------------------------------

class Sb16Test : public CardTest {
protected:
    void SetUp() override { power_on("A220 I5 D1 H5 T6"); }
};

// Samples are counted per channel, so stereo at 44100 Hz is 88200 a second and a quarter second
// gives 22050. At 11025 Hz mono the quarter is 2756.25, and both the clock and the division leave
// 2756.
TEST_F(Sb16Test, OutputRatePacesFramesOfEitherWidth) {
    struct Case {
        uint8_t command, mode;
        uint16_t rate;
        uint64_t units_a_second;
    } cases[] = {
        {0xB6, 0x30, 44100, 88200}, {0xB6, 0x10, 44100, 44100}, {0xC6, 0x20, 22050, 44100},
        {0xC6, 0x00, 11025, 11025}, {0xB6, 0x30, 8000, 16000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        ASSERT_EQ(dsp_reset_handshake(BASE), 0xAA);
        // The count runs on through a DSP reset, so each case measures from where the last one
        // stopped.
        const uint64_t before = machine_samples_played();
        dma_program_playback(1, BUFFER, 0xFFFF);
        // Both DMA channels are set up for every case, since 0xC6 takes bytes from channel 1 and
        // 0xB6 takes words from channel 5.
        dma16_program(5, 0x58, 0x02, 0x8000, 0xFFFF);
        // The rate goes high byte first, while the block length after the mode goes low byte
        // first. A length of 0xFFFF is 65536 samples, more than a quarter second plays at these
        // rates, so no block ends during the measurement.
        dsp_send(BASE, {0x41, (uint8_t)(c.rate >> 8), (uint8_t)c.rate, c.command, c.mode, 0xFF, 0xFF});
        const uint64_t start = machine_time();
        machine_advance(SIM_UNITS_PER_SECOND / 4);
        EXPECT_EQ(machine_samples_played() - before, c.units_a_second / 4);
        EXPECT_EQ(machine_output_format().rate, c.rate);
        EXPECT_EQ(machine_output_format().channels, (c.mode & 0x20) ? 2 : 1);
        EXPECT_EQ(machine_output_format().bits, c.command == 0xB6 ? 16 : 8);
        (void)start;
    }
}

TEST_F(Sb16Test, SixteenBitWordsComeFromTheWordChannelCountedInWords) {
    uint16_t *words = (uint16_t *)flat_pointer(0x24000);
    for (int i = 0; i < 64; ++i) words[i] = (uint16_t)(i * 1000 - 20000);
    // The 8237 takes a word address within the page's 128 KiB: 0x24000 / 2 is 0x12000, whose low
    // 16 bits are 0x2000, and page 0x02 supplies the rest, since 0x20000 + 2 * 0x2000 = 0x24000.
    dma16_program(5, 0x58, 0x02, 0x24000 / 2 & 0xFFFF, 63);
    dsp_send(BASE, {0x41, 0xAC, 0x44, 0xB6, 0x10, 99, 0});
    // The extra half period stops the clock between the tenth and the eleventh word, so the
    // rounding of the division cannot change the count.
    machine_advance(SIM_UNITS_PER_SECOND / 44100 * 10 + SIM_UNITS_PER_SECOND / 44100 / 2);
    EXPECT_EQ(dma16_count(5), 63 - 10) << "ten words taken";
    machine_advance(SIM_UNITS_PER_SECOND / 44100 * 60);
    ASSERT_GE(played.count, 128u);
    for (int i = 0; i < 64; ++i) {
        const uint16_t sample = (uint16_t)(played.bytes[2 * i] | played.bytes[2 * i + 1] << 8);
        EXPECT_EQ(sample, words[i]) << i;
    }
    EXPECT_EQ(played.bytes[128] | played.bytes[129] << 8, words[0]) << "auto-initialised: round again";
}

// The sink takes 16-bit samples as signed and 8-bit ones as unsigned, so the modes that differ
// from this have their top bit flipped: the word 0x8064 comes out as 100 and the byte 0x10 as
// 0x90. 0xD3, which silences the older cards, is sent before both and changes nothing.
TEST_F(Sb16Test, UnsignedModesComeOutSignedAndSpeakerOffMutesNothing) {
    uint16_t *words = (uint16_t *)flat_pointer(0x24000);
    for (int i = 0; i < 16; ++i) words[i] = (uint16_t)(0x8000 + i * 100);
    uint8_t *bytes = (uint8_t *)flat_pointer(BUFFER);
    for (int i = 0; i < 16; ++i) bytes[i] = (uint8_t)(0x10 + i);
    dma16_program(5, 0x58, 0x02, 0x24000 / 2 & 0xFFFF, 15);
    dsp_send(BASE, {0xD3, 0x41, 0x1F, 0x40, 0xB6, 0x00, 15, 0});
    machine_advance(SIM_UNITS_PER_SECOND / 8000 * 16);
    ASSERT_EQ(played.count, 32u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ((int16_t)(played.bytes[2 * i] | played.bytes[2 * i + 1] << 8), i * 100) << i;

    ASSERT_EQ(dsp_reset_handshake(BASE), 0xAA);
    memory_sink_free(&played);
    machine_set_audio_sink(memory_sink(&played));
    dma_program_playback(1, BUFFER, 15);
    // No rate is sent this time: the 8000 Hz set before the DSP reset still holds, and the sixteen
    // samples below depend on it.
    dsp_send(BASE, {0xD3, 0xC6, 0x10, 15, 0});  // signed 8-bit
    machine_advance(SIM_UNITS_PER_SECOND / 8000 * 16);
    ASSERT_EQ(played.count, 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(played.bytes[i], (uint8_t)((0x10 + i) ^ 0x80)) << i;
}

TEST_F(Sb16Test, EachWordChannelTakesItsOwnPageRegister) {
    for (uint8_t channel : {5, 6, 7}) {
        SCOPED_TRACE((int)channel);
        char blaster[32];
        snprintf(blaster, sizeof blaster, "A220 I5 D1 H%u T6", channel);
        // Empties the record of the previous channel, so the count of 16 below belongs to this one
        // alone.
        memory_sink_free(&played);
        power_on(blaster);
        // Words at 0x46000: word address 0x3000 in the 128 KiB block 0x40000 (page 0x04).
        uint16_t *words = (uint16_t *)flat_pointer(0x46000);
        // The words differ from channel to channel (0x5555, 0x6666, 0x7777 and up), so words left
        // by the previous pass cannot satisfy the check.
        for (int i = 0; i < 8; ++i) words[i] = (uint16_t)(channel * 0x1111 + i);
        dma16_program(channel, 0x58, 0x04, 0x3000, 7);
        dsp_send(BASE, {0x41, 0x1F, 0x40, 0xB6, 0x10, 7, 0});
        machine_advance(SIM_UNITS_PER_SECOND / 8000 * 8);
        ASSERT_EQ(played.count, 16u);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(played.bytes[2 * i] | played.bytes[2 * i + 1] << 8, words[i]) << i;
    }
}

// Word address 0xFFF8 is byte 0x1FFF0 of the block, so eight words remain before the top. The
// ninth must come from 0x20000; the 0x3000 pattern at 0x40000 would appear if the address carried
// into the page.
TEST_F(Sb16Test, WordAddressWrapsWithinItsHundredAndTwentyEightKilobytes) {
    // The block 0x20000 .. 0x3FFFF: page 0x02 or 0x03 (its bit 0 is not wired).
    uint16_t *top = (uint16_t *)flat_pointer(0x3FFF0);
    uint16_t *bottom = (uint16_t *)flat_pointer(0x20000);
    uint16_t *beyond = (uint16_t *)flat_pointer(0x40000);
    for (int i = 0; i < 8; ++i) top[i] = (uint16_t)(0x1000 + i);
    for (int i = 0; i < 8; ++i) bottom[i] = (uint16_t)(0x2000 + i);
    for (int i = 0; i < 8; ++i) beyond[i] = (uint16_t)(0x3000 + i);
    dma16_program(5, 0x58, 0x03, 0xFFF8, 15);
    dsp_send(BASE, {0x41, 0x1F, 0x40, 0xB6, 0x10, 15, 0});
    machine_advance(SIM_UNITS_PER_SECOND / 8000 * 16);
    ASSERT_EQ(played.count, 32u);
    for (int i = 0; i < 16; ++i) {
        const uint16_t expected = i < 8 ? top[i] : bottom[i - 8];
        EXPECT_EQ(played.bytes[2 * i] | played.bytes[2 * i + 1] << 8, expected) << i;
    }
}

// Blocks are ten words. The first one's end raises IRQ 5 and leaves bit 1 of mixer register 0x82
// set. The second block ends while the line is still high, so the edge-triggered 8259 sees nothing
// new. Once BASE + 0xF has been read, the third block's end gives the second call.
TEST_F(Sb16Test, SixteenBitInterruptIsAcknowledgedAtItsOwnPort) {
    CountingHandler::reset();
    interrupt_vector_set(0x0D, isr_entry(CountingHandler::body, nullptr));  // IRQ 5
    port_out(0x21, (uint8_t)(port_in(0x21) & ~0x20));
    dma16_program(5, 0x58, 0x02, 0x8000, 1023);
    dsp_send(BASE, {0x41, 0x1F, 0x40, 0xB6, 0x10, 9, 0});
    machine_advance(SIM_UNITS_PER_SECOND / 8000 * 10);
    EXPECT_EQ(CountingHandler::calls, 1);
    EXPECT_EQ(mixer_read(0x82) & 3, 2) << "the 16-bit interrupt is pending";
    port_in(BASE + 0xE);
    EXPECT_EQ(mixer_read(0x82) & 3, 2) << "the 8-bit acknowledge leaves it";
    machine_advance(SIM_UNITS_PER_SECOND / 8000 * 10);
    EXPECT_EQ(CountingHandler::calls, 1) << "the line stays high: no new edge";
    port_in(BASE + 0xF);
    EXPECT_EQ(mixer_read(0x82) & 3, 0);
    machine_advance(SIM_UNITS_PER_SECOND / 8000 * 10);
    EXPECT_EQ(CountingHandler::calls, 2);
}

// The running totals are 10, then 20 because 0xD0 is ignored, still 20 while 0xD5 holds the
// output, and 70 after 0xD6. 0xD9 then lets the 100-word block finish, so 30 more words play
// although time for 500 passes.
TEST_F(Sb16Test, PauseContinueAndExitOfSixteenBitOutput) {
    dma16_program(5, 0x58, 0x02, 0x8000, 1023);
    dsp_send(BASE, {0x41, 0x1F, 0x40, 0xB6, 0x10, 99, 0});
    const uint64_t word = SIM_UNITS_PER_SECOND / 8000;
    machine_advance(word * 10);
    EXPECT_EQ(machine_samples_played(), 10u);
    dsp_send(BASE, {0xD0});  // the 8-bit pause leaves 16-bit output alone
    machine_advance(word * 10);
    EXPECT_EQ(machine_samples_played(), 20u);
    dsp_send(BASE, {0xD5});
    machine_advance(word * 50);
    EXPECT_EQ(machine_samples_played(), 20u);
    dsp_send(BASE, {0xD6});
    machine_advance(word * 50);
    EXPECT_EQ(machine_samples_played(), 70u);
    dsp_send(BASE, {0xD9});
    machine_advance(word * 500);
    EXPECT_EQ(machine_samples_played(), 100u) << "the block in progress ends the output";
}

// What the card plays reaches a WAV file in its own format: the sink is told the format first.
TEST_F(Sb16Test, AWavFileTakesTheFormatTheCardPlays) {
    uint16_t *words = (uint16_t *)flat_pointer(0x24000);
    for (int i = 0; i < 64; ++i) words[i] = (uint16_t)(i * 517 - 16000);
    const std::string path = temp_file_path(".wav");
    WavSink wav;
    // The opening rate of 22222 differs from the card's 22050 on purpose, so that a header left as
    // opened would fail.
    ASSERT_TRUE(wav_sink_open(&wav, path.c_str(), 22222));
    machine_set_audio_sink(wav_sink(&wav));
    dma16_program(5, 0x58, 0x02, 0x24000 / 2 & 0xFFFF, 63);
    dsp_send(BASE, {0x41, 0x56, 0x22, 0xB6, 0x30, 63, 0});  // 22050 Hz, signed stereo
    // Time for 32 stereo frames and half a sample more: enough for all 64 samples, and short of
    // the 65th, which auto-initialised output would add to the file.
    machine_advance(SIM_UNITS_PER_SECOND / 22050 * 32 + SIM_UNITS_PER_SECOND / 44100 / 2);
    // The sink is detached before the file is closed, so the machine holds no pointer to a closed
    // sink.
    machine_set_audio_sink(AudioSink{nullptr, nullptr, nullptr});
    ASSERT_TRUE(wav_sink_close(&wav));

    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    remove(path.c_str());
    ASSERT_EQ(file.size(), 44u + 128);
    // Reads a little-endian number of one to four bytes from the file, the order WAV headers and
    // samples use.
    auto field = [&](size_t at, int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) value |= (uint32_t)file[at + i] << (8 * i);
        return value;
    };
    EXPECT_EQ(field(22, 2), 2u) << "channels";
    EXPECT_EQ(field(24, 4), 22050u) << "the card's rate, not the one the file was opened at";
    EXPECT_EQ(field(28, 4), 22050u * 4) << "bytes a second";
    EXPECT_EQ(field(32, 2), 4u) << "block alignment";
    EXPECT_EQ(field(34, 2), 16u) << "bits";
    EXPECT_EQ(field(40, 4), 128u) << "data bytes";
    for (int i = 0; i < 64; ++i) EXPECT_EQ(field(44 + 2 * i, 2), words[i]) << i;
}

}  // namespace
