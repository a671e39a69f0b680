// The driver's output formats on the modelled cards: what each card is told, what it refuses,
// the 16-bit channel's word addresses and counts, buffers at 64 and 128 KiB boundaries, and the
// card's stream with the channels where they belong. The halves are filled by a test renderer
// that writes a pattern telling left from right.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "output/device.h"
#include "output/interrupts.h"
#include "output/output_format.h"
#include "mixer/voices.h"
#include "output/output_state.h"
#include "platform/host/audio_sink.h"
#include "platform/host/console.h"
#include "platform/host/dma8237.h"
#include "platform/host/dos_extender.h"
#include "platform/host/machine.h"
#include "platform/platform.h"
#include "player/failure.h"
#include "tests/support/machine_support.h"

namespace {

// Opens the output on a modelled card in a chosen format, lets simulated time run, and compares
// the port writes, the DMA registers and the samples played with values worked out by hand. A test
// powers the machine on, sets the format, opens, advances the clock and then reads the log or the
// sink, in that order. The renderer, the chosen format, output_state and the frame counter are
// globals that outlive a test, so the fixture resets them. The parameterised suites build on the
// same fixture and add tables of cards, ports and addresses.
constexpr uint16_t BASE = 0x220;
constexpr uint16_t DSP_WRITE_PORT = BASE + 0xC;

// Left samples below silence, right samples above it, each frame numbered.
uint32_t frames_rendered = 0;
// Takes width and channel count from output_format_state, so one function fills a half in whatever
// format was opened. The frame counter runs on from call to call, which keeps the numbering
// continuous across halves and lets the polling test count what was rendered.
void pattern_renderer(uint8_t *half, uint32_t frames) {
    const OutputFormatState &fs = output_format_state;
    for (uint32_t i = 0; i < frames; ++i, ++frames_rendered) {
        // Wrapping at 64 keeps 8-bit samples off silence: left runs from 0x40 to 0x7F and right
        // from 0xC0 down to 0x81, so neither reaches 0x80.
        const uint32_t k = frames_rendered % 64;
        if (fs.bits == 8) {
            half[i * fs.channels] = (uint8_t)(0x40 + k);
            if (fs.channels == 2) half[i * 2 + 1] = (uint8_t)(0xC0 - k);
        } else {
            int16_t *words = (int16_t *)half;
            // Left runs from -8000 to -8063 and right from 8000 to 8063. In mono the stride is one
            // word and the left pattern alone is written.
            words[i * fs.channels] = (int16_t)(-8000 - (int32_t)k);
            if (fs.channels == 2) words[i * 2 + 1] = (int16_t)(8000 + k);
        }
    }
}

// Waits pass on the machine's clock, as when rendering to a file.
void advance_ms(uint32_t ms) { machine_advance(ms * (SIM_UNITS_PER_SECOND / 1000)); }

// Holds the sink and the helpers for the tests below. No machine is powered on in SetUp, because
// the card differs from test to test; a test that needs one calls power_on itself.
class OutputFormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        frames_rendered = 0;
        // Without this hook a wait inside the driver would not move the simulated clock.
        console_set_wait(advance_ms);
    }
    void TearDown() override {
        console_set_wait(nullptr);
        // The output is closed while its machine still exists, since closing writes to the card's
        // ports. Format and renderer then go back to their defaults for the next test, and the
        // samples are freed after the machine that fed them is reset.
        output_close();
        player_set_output_format(nullptr);
        output_format_set_renderer(nullptr);
        machine_reset("");
        memory_sink_free(&played);
    }
    void power_on(const char *blaster) {
        ASSERT_TRUE(machine_reset(blaster)) << blaster;
        // The driver's state is cleared along with the machine, so a second power_on within one
        // test starts from the same point as the first.
        output_state = OutputState{};
        machine_set_audio_sink(memory_sink(&played));
        output_format_set_renderer(pattern_renderer);
    }
    // The format has to be set before output_open, which takes no format argument and uses the one
    // chosen last. Port, interrupt and DMA channel come from the modelled card, and the final 0
    // selects rendering from the timer. The result is returned unchecked so that refusals can be
    // tested too.
    static bool open(uint8_t channels, uint8_t bits, uint16_t rate, uint8_t dma16 = 0,
                     uint8_t interpolation = OUTPUT_INTERPOLATION_NEAREST) {
        const OutputFormat format = {channels, bits, dma16, interpolation};
        EXPECT_EQ(player_set_output_format(&format), 0);
        const MachineCard card = machine_card();
        return output_open(8, rate, card.port, card.irq, card.dma_channel, 0);
    }
    // Takes DOS memory so that the next block starts at physical address b.
    static void place_next_block_at(uint32_t b) {
        // Counts in paragraphs of 16 bytes: for b = 0x3F000 the filler ends at segment 0x3F00.
        // This holds only while nothing else has been taken from DOS memory, and b must not lie
        // below the first segment or the subtraction wraps.
        const uint32_t filler = b / 16 - DOS_MEMORY_FIRST_SEGMENT;
        if (!filler) return;
        uint16_t segment, selector;
        ASSERT_TRUE(dos_memory_alloc((uint16_t)filler, &segment, &selector));
    }
    // The card's frames as the sink gives them, each sample widened to 16 bits signed.
    std::vector<std::pair<int, int>> frames(const SbDspOutputFormat &f) const {
        std::vector<std::pair<int, int>> out;
        const size_t bytes = f.bits / 8, frame = bytes * f.channels;
        // An incomplete frame at the end of the stream is dropped.
        for (size_t at = 0; at + frame <= played.count; at += frame) {
            int s[2] = {0, 0};
            for (size_t c = 0; c < f.channels; ++c) {
                const uint8_t *p = played.bytes + at + c * bytes;
                // An unsigned byte is centred on 128 and scaled: 0x80 gives 0 and 0x40 gives
                // -16384. Words are read low byte first.
                s[c] = bytes == 1 ? (p[0] - 128) * 256 : (int16_t)(p[0] | p[1] << 8);
            }
            // A mono sample is given to both sides, so callers can treat the formats alike.
            out.push_back({s[0], f.channels == 2 ? s[1] : s[0]});
        }
        return out;
    }
    // Every frame is silence or the pattern in its channels: left below zero, right above.
    void expect_channels_in_place(size_t frames_wanted) {
        // The format is read back from the modelled card, so the stream is split as the card was
        // told to play it and not as the test asked.
        const SbDspOutputFormat f = machine_output_format();
        const auto got = frames(f);
        ASSERT_GE(got.size(), frames_wanted);
        size_t sounding = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            // Frames that are silent on both sides are skipped, as the buffer plays before the
            // renderer has filled it. They still count towards frames_wanted.
            if (got[i].first == 0 && got[i].second == 0) continue;
            ++sounding;
            // Swapped channels or a stream shifted by one sample would put a right value here,
            // which is above zero.
            ASSERT_LT(got[i].first, 0) << "frame " << i << " right " << got[i].second << " next "
                                       << got[i + 1 < got.size() ? i + 1 : i].first;
            if (f.channels == 2) {
                ASSERT_GT(got[i].second, 0) << "frame " << i;
            }
        }
        // Without this a stream of pure silence would pass, since the loop skips such frames.
        EXPECT_GT(sounding, frames_wanted / 2) << "the renderer's halves were played";
    }
    MemorySink played{};
};

// ---- what each card takes and refuses --------------------------------------------------------------

struct RefusalCase {
    const char *blaster;
    uint8_t channels, bits;
    uint16_t rate;
    // PLAYER_FAILURE_NONE means that the open must succeed.
    PlayerFailure failure;
    uint8_t interpolation = OUTPUT_INTERPOLATION_NEAREST;
};
// GoogleTest finds this by its name and argument type and uses it to label a case. The casts
// matter: a uint8_t would be printed as a character.
void PrintTo(const RefusalCase &c, std::ostream *out) {
    *out << c.blaster << " " << (int)c.channels << "ch " << (int)c.bits << "bit " << c.rate
         << (c.interpolation == OUTPUT_INTERPOLATION_LINEAR ? " linear" : "");
}

class FormatRefusalTest : public OutputFormatTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refusal must leave memory and machine exactly as they were. A successful open must do so after
// closing, which is why both paths compare against the same two snapshots taken before the open.
TEST_P(FormatRefusalTest, TheCardPlaysItOrTheOpenSaysWhyNot) {
    const RefusalCase &c = GetParam();
    power_on(c.blaster);
    const MachineRecord before = machine_record();
    const uint16_t free_before = dos_memory_largest_free();
    EXPECT_EQ(open(c.channels, c.bits, c.rate, 0, c.interpolation), c.failure == PLAYER_FAILURE_NONE);
    EXPECT_EQ(player_last_failure(), c.failure);
    if (c.failure != PLAYER_FAILURE_NONE) {
        EXPECT_EQ(output_state.is_open, 0);
        EXPECT_EQ(dos_memory_largest_free(), free_before) << "nothing taken";
        EXPECT_EQ(machine_record_differences(before, machine_record()), "") << "nothing installed";
        return;
    }
    // A tenth of a second of play means the close has to stop a running transfer and not one that
    // has barely begun.
    machine_advance(SIM_UNITS_PER_SECOND / 10);
    output_close();
    EXPECT_EQ(dos_memory_largest_free(), free_before);
    EXPECT_EQ(machine_record_differences(before, machine_record()), "") << "left as found";
    for (int c8 = 0; c8 < 4; ++c8) EXPECT_TRUE(dma8237.channel[c8].masked) << c8;
    // Starts at 1 because channel 0 of the second controller, channel 4 in the PC's numbering,
    // cascades the first one and is not a card's channel.
    for (int c16 = 1; c16 < 4; ++c16) EXPECT_TRUE(dma8237_second.channel[c16].masked) << c16 + 4;
}

// UNSUPPORTED stands for a format the card lacks and RATE for one it has at a rate out of range.
// The T1 card shows both: 8-bit mono plays at 22222 Hz and fails with RATE at 44100, while stereo
// fails with UNSUPPORTED even at 11025.
INSTANTIATE_TEST_SUITE_P(
    Cards, FormatRefusalTest,
    ::testing::Values(
        // Without T: the 2.0 of DSP 2.01, mono only, high-speed up to 44.1 kHz.
        RefusalCase{"A220 I7 D1", 2, 8, 22050, PLAYER_FAILURE_UNSUPPORTED},
        RefusalCase{"A220 I7 D1", 1, 16, 22050, PLAYER_FAILURE_UNSUPPORTED},
        RefusalCase{"A220 I7 D1", 1, 8, 44100, PLAYER_FAILURE_NONE},
        RefusalCase{"A220 I7 D1 T1", 1, 8, 44100, PLAYER_FAILURE_RATE},
        RefusalCase{"A220 I7 D1 T1", 1, 8, 22222, PLAYER_FAILURE_NONE},
        RefusalCase{"A220 I7 D1 T1", 2, 8, 11025, PLAYER_FAILURE_UNSUPPORTED},
        // 8-bit mono read linearly is a format of its own, which only auto-initialised cards play.
        RefusalCase{"A220 I7 D1 T1", 1, 8, 22222, PLAYER_FAILURE_UNSUPPORTED, OUTPUT_INTERPOLATION_LINEAR},
        RefusalCase{"A220 I7 D1", 1, 8, 22222, PLAYER_FAILURE_NONE, OUTPUT_INTERPOLATION_LINEAR},
        // The Pro: stereo up to 22.05 kHz, no 16 bits.
        RefusalCase{"A220 I5 D1 T4", 2, 8, 22050, PLAYER_FAILURE_NONE},
        RefusalCase{"A220 I5 D1 T2", 2, 8, 11025, PLAYER_FAILURE_NONE},
        RefusalCase{"A220 I5 D1 T4", 2, 8, 32000, PLAYER_FAILURE_RATE},
        RefusalCase{"A220 I5 D1 T4", 1, 8, 44100, PLAYER_FAILURE_NONE},
        RefusalCase{"A220 I5 D1 T4", 2, 16, 22050, PLAYER_FAILURE_UNSUPPORTED},
        // The 16: everything from 5000 to 44100 Hz.
        RefusalCase{"A220 I5 D1 H5 T6", 2, 16, 44100, PLAYER_FAILURE_NONE},
        RefusalCase{"A220 I5 D1 H5 T6", 1, 16, 8000, PLAYER_FAILURE_NONE},
        RefusalCase{"A220 I5 D1 H5 T6", 2, 8, 44100, PLAYER_FAILURE_NONE},
        RefusalCase{"A220 I5 D1 H5 T6", 2, 16, 48000, PLAYER_FAILURE_RATE},
        RefusalCase{"A220 I5 D1 H5 T6", 2, 16, 4000, PLAYER_FAILURE_RATE}));

TEST_F(OutputFormatTest, FormatsOutsideTheTwoWidthsAndChannelCountsAreRefused) {
    // Apart from channel counts and widths, two rows give a 16-bit DMA channel outside 5 to 7:
    // channel 4 is the cascade, and 8 does not exist.
    const OutputFormat bad[] = {{0, 8, 0}, {3, 8, 0}, {2, 12, 0}, {2, 16, 4}, {2, 16, 8}, {1, 24, 0}};
    // Differs from the default of 8-bit mono, so a refused call that stored its format or fell
    // back to the default would show in the bits.
    const OutputFormat good = {2, 16, 5};
    ASSERT_EQ(player_set_output_format(&good), 0);
    for (const OutputFormat &f : bad) {
        EXPECT_EQ(player_set_output_format(&f), -1);
        EXPECT_EQ(player_output_format().bits, 16) << "the choice is unchanged";
    }
    // A null format is no error: it brings back the default.
    EXPECT_EQ(player_set_output_format(nullptr), 0);
    EXPECT_EQ(player_output_format().channels, 1);
    EXPECT_EQ(player_output_format().bits, 8);
}

TEST_F(OutputFormatTest, RatesNoCardPlaysFailBeforeAnythingIsStored) {
    power_on("A220 I5 D1 H5 T6");
    for (uint16_t rate : {0, 3891, 44101, 65535}) {
        SCOPED_TRACE(rate);
        // Cleared on each pass, so a port of 0 afterwards proves that this open stored nothing.
        output_state = OutputState{};
        PortLog log;
        EXPECT_FALSE(open(2, 16, rate));
        EXPECT_EQ(player_last_failure(), PLAYER_FAILURE_RATE);
        EXPECT_TRUE(log.accesses.empty()) << "the card is not touched";
        EXPECT_EQ(output_state.port, 0) << "nothing stored";
    }
}

// Without a program's own renderer the library's mixes the voices: a voice alone (no song, so
// in the middle) sounds the same in both channels.
TEST_F(OutputFormatTest, WithoutAProgramsRendererTheLibraryMixesTheVoices) {
    power_on("A220 I5 D1 H5 T6");
    // Takes away the pattern renderer that power_on installed.
    output_format_set_renderer(nullptr);
    ASSERT_TRUE(open(2, 16, 44100));
    // Static because the voice table keeps pointers into it, and the output stays open until
    // TearDown, after this function has returned.
    static int8_t square[64];
    for (int i = 0; i < 64; ++i) square[i] = i < 32 ? 100 : -100;
    // Position and loop both point at the start and the end lies one past the last sample, so the
    // square repeats for as long as the output runs.
    voice_table.voice_position[0] = voice_table.voice_loop[0] = square;
    voice_table.voice_end[0] = square + 64;
    voice_table.voice_step[0] = 0x8000;
    voice_table.voice_volume[0] = 64;
    machine_advance(SIM_UNITS_PER_SECOND / 5);
    const auto got = frames(machine_output_format());
    // A fifth of a second at 44100 Hz is 8820 frames.
    ASSERT_GT(got.size(), 8000u);
    size_t loud = 0;
    for (const auto &frame : got) {
        ASSERT_EQ(frame.first, frame.second);
        // Counts frames at exactly 6400 or -6400. Other values are allowed, such as the silence
        // before the first mixed half, so the test asks for a minimum and not for every frame.
        if (frame.first == 100 * 64 || frame.first == -100 * 64) ++loud;
    }
    EXPECT_GT(loud, 4000u) << "a square of 100 at volume 64 in the middle: half of 100 x 128";
}

// 8-bit mono at the fixed format's rates goes the fixed format's way, port for port.
TEST_F(OutputFormatTest, MonoEightBitIsTheFixedFormatOnEveryCard) {
    for (const char *blaster : {"A220 I7 D1", "A220 I5 D1 T4", "A220 I5 D1 H5 T6"}) {
        SCOPED_TRACE(blaster);
        std::vector<PortAccess> fixed, chosen;
        // Powered on afresh before each run, so that both logs start from the same machine. The
        // inner blocks end one log before the next begins.
        power_on(blaster);
        {
            PortLog log;
            player_set_output_format(nullptr);
            const MachineCard card = machine_card();
            ASSERT_TRUE(output_open(8, 22222, card.port, card.irq, card.dma_channel, 0));
            output_close();
            fixed = log.accesses;
        }
        power_on(blaster);
        {
            PortLog log;
            ASSERT_TRUE(open(1, 8, 22222));
            output_close();
            chosen = log.accesses;
        }
        // The whole logs must agree in content and order, from the open through to the end of the
        // close.
        EXPECT_TRUE(fixed == chosen);
    }
}

// ---- the Pro ---------------------------------------------------------------------------------------

TEST_F(OutputFormatTest, ProStereoPlaysTheSilentByteFirstThenHighSpeed) {
    power_on("A220 I5 D1 T4");
    PortLog log;
    ASSERT_TRUE(open(2, 8, 22050));
    // Two channels at 22050 Hz make 44100 bytes a second, and 256 - 1000000 / 44100 = 256 - 22 =
    // 234. Lengths are sent as one less, low byte first: 0, 0 is one byte and 0xFF, 0x07 is 2048.
    // The speaker and time constant commands appear twice because the reset comes between them.
    EXPECT_EQ(log.writes_to(DSP_WRITE_PORT),
              (std::vector<uint8_t>{0xE1, 0xD1, 0x40, 234, 0x14, 0, 0, 0xD1, 0x40, 234, 0x48, 0xFF,
                                    0x07, 0x90}))
        << "time constant for 44100 bytes a second; one byte single-cycle; a reset (not a "
           "write of the command port); blocks of 2048 bytes";
    const auto mixer = log.writes_to_any({BASE + 4, BASE + 5});
    ASSERT_EQ(mixer.size(), 3u);
    EXPECT_EQ(mixer[2].value, 0x22) << "stereo, output filter off";
    // The two modes differ only in bit 0x10, the 8237's auto-initialise; both are for channel 1.
    EXPECT_EQ(log.writes_to(0x0B), (std::vector<uint8_t>{0x49, 0x59}))
        << "single-cycle for the silent byte, then auto-initialised";
    // The whole-number divisor makes the true rate 1000000 / 22 / 2 = 22727 frames a second, not
    // the 22050 asked for.
    EXPECT_EQ(output_format_state.rate_played, 1000000u / 22 / 2);
    machine_advance(SIM_UNITS_PER_SECOND / 5);
    expect_channels_in_place(4000);

    // Cleared so that what follows sees the closing writes alone.
    log.clear();
    output_close();
    EXPECT_EQ(log.writes_to(BASE + 5), std::vector<uint8_t>{0x00}) << "register 0x0E as found";
    // In high-speed mode the DSP accepts no commands, so no stop command may appear here; 0xD3 is
    // the one command sent.
    EXPECT_TRUE(log.writes_to(DSP_WRITE_PORT) == std::vector<uint8_t>{0xD3})
        << "high-speed output ends only at the reset";
}

TEST_F(OutputFormatTest, ProStereoBelowTheHighSpeedRateUsesTheNormalCommands) {
    power_on("A220 I5 D1 T2");
    PortLog log;
    ASSERT_TRUE(open(2, 8, 11025));
    const std::vector<uint8_t> sent = log.writes_to(DSP_WRITE_PORT);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 0x1C);
    // The fourth byte is the time constant: 1000000 / 22050 is 45 in whole numbers, which gives
    // 211.
    EXPECT_EQ(sent[3], 256 - 1000000 / 22050);
    EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 4, sent.begin() + 7), (std::vector<uint8_t>{0x14, 0, 0}))
        << "the silent byte";
    machine_advance(SIM_UNITS_PER_SECOND / 3);
    expect_channels_in_place(2000);
    log.clear();
    output_close();
    const std::vector<uint8_t> closing = log.writes_to(DSP_WRITE_PORT);
    ASSERT_FALSE(closing.empty());
    // Normal auto-initialised output can be ended by a command, so unlike high-speed mode the
    // close begins with one.
    EXPECT_EQ(closing.front(), 0xDA);
}

// ---- the 16 ----------------------------------------------------------------------------------------

struct Sb16Case {
    const char *blaster;
    uint8_t dma16_given;  // the format's channel; 0 reads the card's mixer
    uint8_t channel;      // the channel played from
    // Ports of the channel that is expected to play, not of the one given in the format.
    uint16_t address_port, count_port, page_port;
};

class Sb16FormatTest : public OutputFormatTest, public ::testing::WithParamInterface<Sb16Case> {};

// Follows one open from the DSP commands through the word channel's registers to the frames played
// and the close. The second controller counts in words, so addresses and counts are half of what
// the bytes would suggest.
TEST_P(Sb16FormatTest, SixteenBitStereoFromTheWordChannelInWords) {
    const Sb16Case &c = GetParam();
    power_on(c.blaster);
    PortLog log;
    ASSERT_TRUE(open(2, 16, 44100, c.dma16_given));
    // 0xAC44 is 44100, and 0x07FF is 2048 - 1 samples. Those are 1024 stereo frames or 4096 bytes,
    // half of the 8192-byte buffer, so the card interrupts once per half.
    EXPECT_EQ(log.writes_to(DSP_WRITE_PORT),
              (std::vector<uint8_t>{0xE1, 0xD1, 0x41, 0xAC, 0x44, 0xB6, 0x30, 0xFF, 0x07}))
        << "44100 Hz high byte first; signed stereo; blocks of 2048 samples";
    EXPECT_EQ(output_state.dma_channel, c.channel);
    const uint32_t physical = physical_address(output_state.dma_buffer);
    EXPECT_EQ(physical % 2, 0u);
    // Shifting by 17 gives the number of the 128 KiB block; first and last byte must share it
    // because the controller's address wraps inside a block.
    EXPECT_EQ(physical >> 17, (physical + 8191) >> 17) << "within one 128 KiB block";
    // Low byte first: a buffer at 0x2F000 has word address 0x17800, so 0x00 and then 0x78 are
    // written.
    EXPECT_EQ(log.writes_to(c.address_port),
              (std::vector<uint8_t>{(uint8_t)(physical >> 1), (uint8_t)(physical >> 9)}))
        << "the word address";
    EXPECT_EQ(log.writes_to(c.count_port), (std::vector<uint8_t>{0xFF, 0x0F})) << "4096 words";
    // Bit 0 of the page is dropped because the word address already carries that bit as its top
    // one. For 0x2F000 the page is 2, and 0x20000 + 0x7800 * 2 gives the address back.
    EXPECT_EQ(log.writes_to(c.page_port), std::vector<uint8_t>{(uint8_t)((physical >> 16) & 0xFE)});
    EXPECT_EQ(log.writes_to(0xD6), std::vector<uint8_t>{(uint8_t)(0x58 | (c.channel & 3))});
    EXPECT_TRUE(log.writes_to(0x0B).empty()) << "the 8-bit controller is not touched";

    // Positions count from 1.
    EXPECT_EQ(dma_position(), 1);
    // The extra half frame puts the reading between two transfers, where rounding cannot tip it to
    // a neighbour. Counted in words, the result would be near 201.
    machine_advance(SIM_UNITS_PER_SECOND / 44100 * 100 + SIM_UNITS_PER_SECOND / 88200);
    EXPECT_EQ(dma_position(), 101) << "frames, not words";
    log.clear();
    machine_advance(SIM_UNITS_PER_SECOND / 4);
    // A quarter of a second holds about ten blocks of 1024 frames, so five is a loose lower bound.
    EXPECT_GE(log.count(BASE + 0xF, 0xFF, false), 5u) << "each block's 16-bit acknowledge";
    expect_channels_in_place(10000);

    log.clear();
    output_close();
    const std::vector<uint8_t> closing = log.writes_to(DSP_WRITE_PORT);
    ASSERT_GE(closing.size(), 3u);
    EXPECT_EQ(closing[0], 0xD5);
    EXPECT_EQ(closing[1], 0xD9);
    // Bit 4 sets the mask and the low two bits pick the channel within the second controller:
    // channel 6 gives 4 | 2 = 6.
    EXPECT_EQ(log.writes_to(0xD4), std::vector<uint8_t>{(uint8_t)(4 | (c.channel & 3))});
}

// The last row gives no channel, so 7 has to come from the card's own setting; its ports equal
// those of the row before.
INSTANTIATE_TEST_SUITE_P(Channels, Sb16FormatTest,
                         ::testing::Values(Sb16Case{"A220 I5 D1 H5 T6", 5, 5, 0xC4, 0xC6, 0x8B},
                                           Sb16Case{"A220 I5 D1 H6 T6", 6, 6, 0xC8, 0xCA, 0x89},
                                           Sb16Case{"A220 I5 D1 H7 T6", 7, 7, 0xCC, 0xCE, 0x8A},
                                           Sb16Case{"A220 I5 D1 H7 T6", 0, 7, 0xCC, 0xCE, 0x8A}));

TEST_F(OutputFormatTest, SixteenEightBitStereoUsesTheByteChannelAndItsAcknowledge) {
    power_on("A220 I5 D1 H5 T6");
    PortLog log;
    ASSERT_TRUE(open(2, 8, 44100));
    EXPECT_EQ(log.writes_to(DSP_WRITE_PORT),
              (std::vector<uint8_t>{0xE1, 0xD1, 0x41, 0xAC, 0x44, 0xC6, 0x20, 0xFF, 0x07}));
    // The byte channel counts bytes: 0x0FFF is 4096 - 1, or 2048 stereo frames of two bytes.
    EXPECT_EQ(log.writes_to(0x03), (std::vector<uint8_t>{0xFF, 0x0F})) << "4096 bytes";
    machine_advance(SIM_UNITS_PER_SECOND / 5);
    expect_channels_in_place(8000);
    log.clear();
    output_close();
    const std::vector<uint8_t> closing = log.writes_to(DSP_WRITE_PORT);
    ASSERT_GE(closing.size(), 2u);
    // The 8-bit pair of closing commands, where 16-bit output sends 0xD5 and 0xD9.
    EXPECT_EQ(closing[0], 0xD0);
    EXPECT_EQ(closing[1], 0xDA);
}

// ---- the buffer's boundaries ---------------------------------------------------------------------

struct BoundaryCase {
    const char *blaster;
    uint8_t channels, bits;
    uint32_t dma_block;  // where the format's DMA block starts
    uint32_t buffer;     // where the buffer must be
};

class FormatBoundaryTest : public OutputFormatTest, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(FormatBoundaryTest, TheBufferNeverCrossesItsChannelsBoundary) {
    const BoundaryCase &c = GetParam();
    power_on(c.blaster);
    // Has to come before the open, which then allocates from the prepared address.
    place_next_block_at(c.dma_block);
    ASSERT_TRUE(open(c.channels, c.bits, 22050));
    EXPECT_EQ(physical_address(output_state.dma_buffer), c.buffer);
    if (c.bits == 16) {
        const Dma8237Channel &ch = dma8237_second.channel[1];
        // Undoes the word addressing: the page without bit 0 gives the high part and the doubled
        // base address the rest.
        EXPECT_EQ((uint32_t)(ch.page & 0xFE) << 16 | (uint32_t)ch.base_address << 1, c.buffer);
    } else {
        EXPECT_EQ(dma_channel_address(1), c.buffer);
    }
    // Playing on checks that the renderer writes to the moved buffer too, and not to the start of
    // the block.
    machine_advance(SIM_UNITS_PER_SECOND / 4);
    expect_channels_in_place(2000);
}

// The 16-bit rows add 0x2000: from 0x3DC00 the buffer ends at 0x3FC00, short of 0x40000, while
// from 0x3E000 it ends right on it. The 8-bit rows add 0x1000: from 0x2EC00 it ends at 0x2FC00,
// from 0x2F000 on 0x30000, and from 0x2F800 beyond it.
INSTANTIATE_TEST_SUITE_P(
    Blocks, FormatBoundaryTest,
    ::testing::Values(
        // 8192 bytes of 16-bit stereo: from 0x3F000 they would cross 128 KiB, so they start on it.
        BoundaryCase{"A220 I5 D1 H5 T6", 2, 16, 0x3F000, 0x40000},
        // Ending DMA_PAGE_END_ROOM before the boundary stays at the block's start; ending on it
        // moves onto it.
        BoundaryCase{"A220 I5 D1 H5 T6", 2, 16, 0x3DC00, 0x3DC00},
        BoundaryCase{"A220 I5 D1 H5 T6", 2, 16, 0x3E000, 0x40000},
        // A 64 KiB boundary means nothing to the word channel.
        BoundaryCase{"A220 I5 D1 H5 T6", 2, 16, 0x2F000, 0x2F000},
        // 4096 bytes of 8-bit stereo on the byte channel: its boundary is 64 KiB.
        BoundaryCase{"A220 I5 D1 T4", 2, 8, 0x2F800, 0x30000},
        BoundaryCase{"A220 I5 D1 T4", 2, 8, 0x2F000, 0x30000},
        BoundaryCase{"A220 I5 D1 T4", 2, 8, 0x2EC00, 0x2EC00}));

// ---- polling ----------------------------------------------------------------------------------------

TEST_F(OutputFormatTest, PollingLeavesTheTimerAloneAndRendersFromTheLoop) {
    power_on("A220 I5 D1 H5 T6");
    const FarPointer timer_before = interrupt_vector_get(0x08);
    PortLog log;
    const OutputFormat format = {2, 16, 0};
    ASSERT_EQ(player_set_output_format(&format), 0);
    // Opened directly because the fixture's open always asks for the timer; the last argument
    // chooses polling.
    ASSERT_TRUE(output_open(8, 44100, 0x220, 5, 1, 1));
    EXPECT_TRUE(log.writes_to(0x43).empty()) << "the 8254 is not reprogrammed";
    EXPECT_TRUE(far_pointer_equal(interrupt_vector_get(0x08), timer_before));
    const uint64_t half = SIM_UNITS_PER_SECOND / 44100 * OUTPUT_FORMAT_HALF_FRAMES;
    for (int i = 0; i < 20; ++i) {
        // Three polls per half, so no crossing is missed. Twenty steps cover about 6.7 halves,
        // which explains the bounds of 5 and 7 below.
        machine_advance(half / 3);
        player_poll();
    }
    // A poll renders a whole half or nothing.
    EXPECT_EQ(frames_rendered % OUTPUT_FORMAT_HALF_FRAMES, 0u);
    EXPECT_GE(frames_rendered, 5 * OUTPUT_FORMAT_HALF_FRAMES) << "a half at each crossing";
    EXPECT_LE(frames_rendered, 7 * OUTPUT_FORMAT_HALF_FRAMES);
    expect_channels_in_place(4000);
    output_close();
    EXPECT_TRUE(far_pointer_equal(interrupt_vector_get(0x08), timer_before));
}

}  // namespace
