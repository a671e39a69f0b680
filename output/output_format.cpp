// The output formats beside the fixed one: the card's version read with 0xE1, and each card
// programmed as its own programmers did.
//
// Sound Blaster 2.0 and Pro: the time constant counts bytes, so stereo takes the constant of
// twice the rate; above the normal mode's 23 kHz of bytes the high-speed commands (0x48 block
// length, then 0x90 auto-initialised), which leave the DSP deaf to commands until it is reset;
// below it 0x48 and 0x1C. The Pro's stereo is its mixer's register 0x0E bit 1, with bit 5 set too
// (the output filter off: Creative's advice for stereo, whose filter is set for mono rates), and
// the register put back at the close. A Pro switched to stereo may start on the right channel:
// before the transfer it plays one silent byte single-cycle (0x14 with length 0), after which its
// channels come in order, as the Pro's own programming guide has it (then a DSP reset: see
// start_time_constant).
//
// Sound Blaster 16: 0x41 sets the output rate in Hz (high byte first), 0xC6 (8-bit) or 0xB6
// (16-bit) starts auto-initialised output with a mode byte (bit 4 signed, bit 5 stereo) and a
// block length in samples (both channels counted); 16-bit samples come from the card's 16-bit
// DMA channel and their interrupt is acknowledged by reading base + 0xF. At the close 0xD5 / 0xD0
// pause and 0xD9 / 0xDA end the auto-initialised transfer before the reset.
//
// The DMA buffer of a format is 2 x OUTPUT_FORMAT_HALF_FRAMES frames in a DOS block twice its size
// (the output's only block: the fixed format's sums and tables are not made for a format), so that a part of it lies within one 64 KiB page (8-bit channels) or 128 KiB
// block (16-bit channels, whose address counter counts words): the buffer starts at the block or,
// when it would cross a boundary there, on the boundary.
#include "output/output_format.h"

#include <string.h>

#include "mixer/format_render.h"
#include "mixer/panning.h"
#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/device.h"
#include "output/interrupts.h"
#include "output/output_state.h"
#include "output/pc_ports.h"
#include "platform/platform.h"
#include "player/failure.h"

OutputFormatState output_format_state = {{1, 8, 0}, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

// DSP ports and commands beyond the fixed format's (output/pc_ports.h).
constexpr uint16_t MIXER_INDEX = 0x4;
constexpr uint16_t MIXER_DATA = 0x5;
constexpr uint16_t DSP_ACK_16BIT = 0xF;
constexpr uint8_t DSP_AUTO_INIT_8BIT = 0x1C;
constexpr uint8_t DSP_OUTPUT_RATE = 0x41;
constexpr uint8_t DSP_BLOCK_LENGTH = 0x48;
constexpr uint8_t DSP_HIGH_SPEED_AUTO_INIT_8BIT = 0x90;
constexpr uint8_t DSP_OUTPUT_16BIT_AUTO_INIT = 0xB6;
constexpr uint8_t DSP_OUTPUT_8BIT_AUTO_INIT = 0xC6;
constexpr uint8_t DSP_PAUSE_8BIT = 0xD0;
constexpr uint8_t DSP_PAUSE_16BIT = 0xD5;
constexpr uint8_t DSP_EXIT_AUTO_INIT_16BIT = 0xD9;
constexpr uint8_t DSP_EXIT_AUTO_INIT_8BIT = 0xDA;
constexpr uint8_t DSP_VERSION = 0xE1;
constexpr uint8_t MODE_SIGNED = 0x10;
constexpr uint8_t MODE_STEREO = 0x20;

// The mixer chip's registers the driver uses.
constexpr uint8_t MIXER_OUTPUT_CONTROL = 0x0E;
constexpr uint8_t OUTPUT_STEREO = 0x02;
constexpr uint8_t OUTPUT_FILTER_OFF = 0x20;
constexpr uint8_t MIXER_DMA_SELECT = 0x81;  // the 16's: bit n set = DMA channel n

// DSP versions, major in the high byte.
constexpr uint16_t DSP_HIGH_SPEED = 0x0201;  // 2.01: the 2.0's high-speed commands
constexpr uint16_t DSP_PRO = 0x0300;
constexpr uint16_t DSP_SB16 = 0x0400;

// The normal mode's fastest byte rate on the 2.0 and the Pro; faster needs high-speed.
constexpr uint32_t NORMAL_BYTE_RATE_MAX = 23000;
constexpr uint32_t TIME_CONSTANT_BYTE_RATE_MAX = 44100;  // the Pro: 44.1 kHz mono, 22.05 stereo
constexpr uint16_t SB16_RATE_MIN = 5000;

constexpr int32_t READ_WAITS = 65536;     // reads of the status port for a byte
constexpr int32_t SILENT_BYTE_WAIT_MS = 20;

// The 8237 ports the silent byte needs (the 8-bit controller; the Pro has no 16-bit channel).
constexpr uint16_t DMA_STATUS = 0x08;    // bit c: channel c reached its terminal count
constexpr uint16_t DMA_MASK = 0x0A;
constexpr uint16_t DMA_MODE = 0x0B;
constexpr uint16_t DMA_FLIP_FLOP = 0x0C;
constexpr uint8_t MODE_SINGLE_PLAYBACK = 0x48;  // single transfer, increment, no auto-init, read
const uint8_t page_port[4] = {0x87, 0x83, 0x81, 0x82};

// The second controller (16-bit channels 4..7): register n of the first at 0xC0 + 2n.
constexpr uint16_t DMA16_MASK = 0xD4;
constexpr uint16_t DMA16_MODE = 0xD6;
constexpr uint16_t DMA16_FLIP_FLOP = 0xD8;
constexpr uint8_t MODE_AUTO_INIT_PLAYBACK = 0x58;
const uint8_t page_port_16[4] = {0x8F, 0x8B, 0x89, 0x8A};  // channels 4..7

constexpr uint8_t SILENCE_8BIT = 0x80;
constexpr uint16_t BUFFER_FRAMES = 2 * OUTPUT_FORMAT_HALF_FRAMES;

static_assert(OUTPUT_INTERPOLATION_NEAREST == FORMAT_NEAREST && OUTPUT_INTERPOLATION_LINEAR == FORMAT_LINEAR,
              "the mixer takes the format's interpolation as it is");

enum Plan : uint8_t { PLAN_FIXED, PLAN_TIME_CONSTANT, PLAN_SB16, PLAN_REFUSED };

bool is_fixed(const OutputFormat &f, uint16_t mix_rate) {
    return f.channels == 1 && f.bits == 8 && f.interpolation == OUTPUT_INTERPOLATION_NEAREST &&
           dsp_rate_playable(mix_rate);
}

// How a card of `version` plays the format at the rate; *failure says why not.
Plan plan_for(const OutputFormat &f, uint16_t mix_rate, uint16_t version, PlayerFailure *failure) {
    *failure = PLAYER_FAILURE_NONE;
    if (is_fixed(f, mix_rate)) return PLAN_FIXED;
    if (mix_rate < DSP_RATE_MIN || mix_rate > OUTPUT_FORMAT_RATE_MAX) {
        *failure = PLAYER_FAILURE_RATE;
        return PLAN_REFUSED;
    }
    if (version >= DSP_SB16) {
        if (mix_rate >= SB16_RATE_MIN) return PLAN_SB16;
        *failure = PLAYER_FAILURE_RATE;
        return PLAN_REFUSED;
    }
    if (f.bits != 8 || (f.channels == 2 && version < DSP_PRO)) {
        *failure = PLAYER_FAILURE_UNSUPPORTED;
        return PLAN_REFUSED;
    }
    // The 1.x has no auto-initialised transfers: at the fixed format's rates it plays that format
    // alone (not its 8-bit mono with linear reading), and nothing faster.
    if (version < DSP_HIGH_SPEED) {
        *failure = dsp_rate_playable(mix_rate) ? PLAYER_FAILURE_UNSUPPORTED : PLAYER_FAILURE_RATE;
        return PLAN_REFUSED;
    }
    if ((uint32_t)f.channels * mix_rate > TIME_CONSTANT_BYTE_RATE_MAX) {
        *failure = PLAYER_FAILURE_RATE;
        return PLAN_REFUSED;
    }
    return PLAN_TIME_CONSTANT;
}

// The time constant of a byte rate of 3892 Hz or more, and the byte rate it gives.
uint8_t time_constant(uint32_t byte_rate) { return (uint8_t)(256 - 1000000 / byte_rate); }
uint32_t byte_rate_played(uint32_t byte_rate) { return 1000000 / (256 - time_constant(byte_rate)); }

bool format_valid(const OutputFormat &f) {
    return (f.channels == 1 || f.channels == 2) && (f.bits == 8 || f.bits == 16) &&
           (f.dma16_channel == 0 || (f.dma16_channel >= 5 && f.dma16_channel <= 7)) &&
           f.interpolation <= OUTPUT_INTERPOLATION_LINEAR && f.separation <= OUTPUT_SEPARATION_MAX;
}

uint8_t dsp_read(void) {
    for (int32_t reads = 0; reads < READ_WAITS; ++reads)
        if (port_in(dsp_port(DSP_READ_STATUS)) & DSP_DATA_WAITING) break;
    return port_in(dsp_port(DSP_READ_DATA));
}

// 0 when the DSP gives no answer.
uint16_t dsp_version_read(void) {
    dsp_write(DSP_VERSION);
    const uint8_t major = dsp_read();
    const uint8_t minor = dsp_read();
    return (uint16_t)(major << 8 | minor);
}

uint8_t mixer_read(uint8_t reg) {
    port_out(dsp_port(MIXER_INDEX), reg);
    return port_in(dsp_port(MIXER_DATA));
}

void mixer_write(uint8_t reg, uint8_t value) {
    port_out(dsp_port(MIXER_INDEX), reg);
    port_out(dsp_port(MIXER_DATA), value);
}

// The 16's 16-bit channel where the format leaves it to the card: its mixer's DMA setting.
uint8_t card_dma16_channel(void) {
    const uint8_t select = mixer_read(MIXER_DMA_SELECT);
    for (uint8_t channel = 7; channel >= 5; --channel)
        if (select & (1u << channel)) return channel;
    return 0;
}

// Places the DMA buffer in its block of 2 x bytes + DMA_PAGE_END_ROOM: at the block's start, or
// on the boundary the buffer would cross there or end too near (`boundary` a power of two, 64 KiB
// or 128 KiB, not smaller than the buffer and its room).
uint8_t *place_buffer(uint32_t block_physical, uint32_t bytes, uint32_t boundary) {
    uint32_t start = block_physical;
    const uint32_t next_boundary = (start | (boundary - 1)) + 1;
    if (start + bytes + DMA_PAGE_END_ROOM > next_boundary) start = next_boundary;
    return (uint8_t *)flat_pointer(start);
}

// The Pro's cure for its first-byte fault: one silent byte single-cycle before the transfer.
// The card's line may still be masked here; the DSP's interrupt is acknowledged at the card.
void pro_silent_byte(const uint8_t *silent) {
    const uint8_t channel = output_state.dma_channel;
    const uint32_t address = physical_address(silent);
    port_out(DMA_MASK, (uint8_t)(channel + 4));
    port_out(DMA_FLIP_FLOP, 0);
    port_out(DMA_MODE, (uint8_t)(MODE_SINGLE_PLAYBACK + channel));
    port_out((uint16_t)(channel * 2), (uint8_t)address);
    port_out((uint16_t)(channel * 2), (uint8_t)(address >> 8));
    port_out((uint16_t)(channel * 2 + 1), 0);  // count 0: one byte
    port_out((uint16_t)(channel * 2 + 1), 0);
    port_out(page_port[channel], (uint8_t)(address >> 16));
    port_out(DMA_MASK, channel);
    port_in(DMA_STATUS);  // clears a terminal count left from before
    dsp_write(DSP_SINGLE_CYCLE_8BIT);
    dsp_write(0);
    dsp_write(0);
    // The byte takes one sample time (at most 256 microseconds); a poll of ports alone may run
    // faster than that, so the wait is in milliseconds. Not a console wait: a Ctrl-C seen there
    // would end the program with the card half programmed and its stereo bit set.
    for (int32_t waits = 0; waits < SILENT_BYTE_WAIT_MS; ++waits) {
        if (port_in(DMA_STATUS) & (1u << channel)) break;
        hardware_wait_ms(1);
    }
    port_in(dsp_port(DSP_READ_STATUS));
    port_out(DMA_MASK, (uint8_t)(channel + 4));
}

// The word channel's registers count words: the address written is the physical address / 2,
// and the page register's bit 0 is not used (bits 1..7 are address bits 17..23).
void dma16_start(uint32_t words) {
    const uint8_t index = output_state.dma_channel & 3;
    const uint32_t physical = physical_address(output_state.dma_buffer);
    const uint32_t address = physical >> 1;
    const uint16_t count = (uint16_t)(words - 1);
    port_out(DMA16_MASK, (uint8_t)(index + 4));
    port_out(DMA16_FLIP_FLOP, 0);
    port_out(DMA16_MODE, (uint8_t)(MODE_AUTO_INIT_PLAYBACK + index));
    port_out((uint16_t)(0xC0 + 4 * index), (uint8_t)address);
    port_out((uint16_t)(0xC0 + 4 * index), (uint8_t)(address >> 8));
    port_out((uint16_t)(0xC2 + 4 * index), (uint8_t)count);
    port_out((uint16_t)(0xC2 + 4 * index), (uint8_t)(count >> 8));
    port_out(page_port_16[index], (uint8_t)((physical >> 16) & 0xFE));
    port_out(DMA16_MASK, index);
}

void start_time_constant(const OutputFormat &f, uint16_t mix_rate) {
    OutputFormatState &fs = output_format_state;
    const uint32_t byte_rate = (uint32_t)f.channels * mix_rate;
    if (f.channels == 2) {
        fs.mixer_output_control = mixer_read(MIXER_OUTPUT_CONTROL);
        mixer_write(MIXER_OUTPUT_CONTROL,
                    (uint8_t)(fs.mixer_output_control | OUTPUT_STEREO | OUTPUT_FILTER_OFF));
    }
    for (int pass = f.channels == 2 ? 0 : 1; pass < 2; ++pass) {
        dsp_write(DSP_SPEAKER_ON);
        dsp_write(DSP_TIME_CONSTANT);
        dsp_write(time_constant(byte_rate));
        if (pass) break;
        // The silent byte, then a reset that clears what it left behind. On a Pro with the fault
        // the byte has taken the right channel; DOSBox's Pro, which has no such fault, starts on
        // the left after a reset (there the byte alone would swap the channels). Either way
        // the transfer then starts on the left.
        pro_silent_byte(output_state.dma_buffer);
        dsp_reset();
    }
    dma_start();
    const uint32_t block = OUTPUT_FORMAT_HALF_FRAMES * f.channels - 1;  // bytes - 1
    dsp_write(DSP_BLOCK_LENGTH);
    dsp_write((uint8_t)block);
    dsp_write((uint8_t)(block >> 8));
    dsp_write(fs.high_speed ? DSP_HIGH_SPEED_AUTO_INIT_8BIT : DSP_AUTO_INIT_8BIT);
}

void start_sb16(const OutputFormat &f, uint16_t mix_rate) {
    if (f.bits == 16)
        dma16_start((uint32_t)BUFFER_FRAMES * f.channels);
    else
        dma_start();
    dsp_write(DSP_SPEAKER_ON);
    dsp_write(DSP_OUTPUT_RATE);
    dsp_write((uint8_t)(mix_rate >> 8));
    dsp_write((uint8_t)mix_rate);
    const uint32_t block = OUTPUT_FORMAT_HALF_FRAMES * f.channels - 1;  // samples - 1
    dsp_write(f.bits == 16 ? DSP_OUTPUT_16BIT_AUTO_INIT : DSP_OUTPUT_8BIT_AUTO_INIT);
    dsp_write((uint8_t)((f.bits == 16 ? MODE_SIGNED : 0) | (f.channels == 2 ? MODE_STEREO : 0)));
    dsp_write((uint8_t)block);
    dsp_write((uint8_t)(block >> 8));
}

// Fills the half the DMA controller has just left, as mixer_render_block does for the fixed
// format: the frame it takes next, dma_position - 1, says which half it is in.
void render_due(void) {
    OutputFormatState &fs = output_format_state;
    const uint32_t next_frame = (uint32_t)dma_position() - 1;
    if (next_frame < OUTPUT_FORMAT_HALF_FRAMES) {
        if (fs.render_half != OUTPUT_FORMAT_HALF_FRAMES) return;
    } else if (fs.render_half == OUTPUT_FORMAT_HALF_FRAMES) {
        return;
    }
    const OutputFormatRenderer installed = single_load(&fs.renderer);
    const OutputFormatRenderer renderer = installed ? installed : format_render;
    renderer(output_state.dma_buffer + fs.render_half * fs.frame_bytes, OUTPUT_FORMAT_HALF_FRAMES);
    render_clock_advance(fs.render_half / OUTPUT_FORMAT_HALF_FRAMES);
    fs.render_half ^= OUTPUT_FORMAT_HALF_FRAMES;
}

int format_timer_isr(void) {
    render_due();
    return timer_chain();
}

// Auto-initialised transfers go on by themselves: the handler only acknowledges the block's end.
int format_card_isr(void) {
    pic_end_of_interrupt(output_state.irq);
    port_in(dsp_port(output_format_state.bits == 16 ? DSP_ACK_16BIT : DSP_READ_STATUS));
    return 0;
}

PlayerFailure open_format(const OutputFormat &f, uint8_t voice_count, uint16_t mix_rate,
                          uint16_t port, uint8_t irq, uint8_t dma_channel, uint8_t polling) {
    OutputState &os = output_state;
    OutputFormatState &fs = output_format_state;
    if (os.is_open) return PLAYER_FAILURE_BUSY;
    if (voice_count < 1 || voice_count > VOICE_COUNT_MAX || irq > 15 || dma_channel > 3)
        return PLAYER_FAILURE_BAD_ARGUMENT;
    // A rate no card plays fails before anything is stored, as the fixed format's does; the
    // card's own limits are known only once it has said its version.
    if (mix_rate < DSP_RATE_MIN || mix_rate > OUTPUT_FORMAT_RATE_MAX) return PLAYER_FAILURE_RATE;

    if (!output_settings_take(voice_count, mix_rate, port, irq, dma_channel, polling))
        return PLAYER_FAILURE_NO_CARD;
    const uint16_t version = dsp_version_read();
    PlayerFailure failure;
    const Plan plan = plan_for(f, mix_rate, version, &failure);
    if (plan == PLAN_REFUSED) return failure;
    uint8_t channel = dma_channel;
    if (f.bits == 16) {
        channel = f.dma16_channel ? f.dma16_channel : card_dma16_channel();
        if (!channel) return PLAYER_FAILURE_UNSUPPORTED;
    }

    output_render_reset();
    voice_pan_start(nullptr);  // every voice in the middle until a song's start places its channels

    // The buffer's block alone: the fixed format's tables are not used by a format's renderer,
    // and a DOS program keeps only a small reserve of memory for the driver.
    const uint32_t buffer_bytes = (uint32_t)BUFFER_FRAMES * f.channels * f.bits / 8;
    uint16_t dma_segment, dma_selector;
    if (!dos_memory_alloc((uint16_t)((2 * buffer_bytes + DMA_PAGE_END_ROOM) / 16), &dma_segment, &dma_selector))
        return PLAYER_FAILURE_OUT_OF_MEMORY;
    single_store(&os.tick_handler, empty_tick_handler);
    os.dos_selector = dma_selector;
    os.sum_buffer = nullptr;
    os.output_table = nullptr;
    os.volume_table = nullptr;

    fs.channels = f.channels;
    fs.bits = f.bits;
    fs.frame_bytes = (uint8_t)(f.channels * f.bits / 8);
    fs.interpolation = f.interpolation;
    fs.separation = f.separation;
    fs.dsp_version = version;
    fs.rate_played = output_format_rate_played(&f, mix_rate, version);
    fs.high_speed = plan == PLAN_TIME_CONSTANT &&
                    byte_rate_played((uint32_t)f.channels * mix_rate) > NORMAL_BYTE_RATE_MAX;
    fs.render_half = 0;
    os.dma_channel = channel;
    os.dma_buffer = place_buffer((uint32_t)dma_segment * 16, buffer_bytes,
                                 channel >= 4 ? 0x20000u : 0x10000u);
    memset(os.dma_buffer, f.bits == 16 ? 0 : SILENCE_8BIT, buffer_bytes);
    render_clock_reset_halves(OUTPUT_FORMAT_HALF_FRAMES);
    const FormatMix mix = {f.channels, f.bits, f.interpolation, f.separation};
    format_render_start(&mix);
    const uint32_t units_per_frame = f.channels;  // bytes or words
    dma_set_layout(DmaLayout{BUFFER_FRAMES * units_per_frame, units_per_frame});

    card_irq_install_body(format_card_isr);
    dma_take(channel);
    if (plan == PLAN_SB16)
        start_sb16(f, mix_rate);
    else
        start_time_constant(f, mix_rate);
    if (!os.polling) {
        os.old_timer_vector =
            irq_swap_vector(TIMER_IRQ, isr_entry(format_timer_isr, &os.old_timer_vector));
        timer_program(TIMER_DIVISOR);
    }
    // Pitch and tempo (player_start_sequencer, set_tempo) for the rate the card plays.
    output_rate_set_format((uint16_t)fs.rate_played);
    fs.is_open = 1;
    os.is_open = 1;
    return PLAYER_FAILURE_NONE;
}

}  // namespace

int32_t player_set_output_format(const OutputFormat *format) {
    const OutputFormat fixed = {1, 8, 0};
    if (!format) format = &fixed;
    if (!format_valid(*format)) return -1;
    output_format_state.chosen = *format;
    return 0;
}

OutputFormat player_output_format(void) { return output_format_state.chosen; }

void output_format_set_renderer(OutputFormatRenderer renderer) {
    single_store(&output_format_state.renderer, renderer);
}

uint32_t output_format_rate_played(const OutputFormat *format, uint16_t mix_rate, uint16_t dsp_version) {
    if (!format || !format_valid(*format)) return 0;
    PlayerFailure failure;
    switch (plan_for(*format, mix_rate, dsp_version, &failure)) {
        case PLAN_FIXED:
            return dsp_rate_played(mix_rate);
        case PLAN_TIME_CONSTANT:
            return byte_rate_played((uint32_t)format->channels * mix_rate) / format->channels;
        case PLAN_SB16:
            return mix_rate;
        default:
            return 0;
    }
}

bool output_format_open(uint8_t voice_count, uint16_t mix_rate, uint16_t port, uint8_t irq,
                        uint8_t dma_channel, uint8_t polling, PlayerFailure *failure) {
    const OutputFormat f = output_format_state.chosen;
    if (is_fixed(f, mix_rate)) return false;
    *failure = open_format(f, voice_count, mix_rate, port, irq, dma_channel, polling);
    return true;
}

bool output_format_close(void) {
    OutputState &os = output_state;
    OutputFormatState &fs = output_format_state;
    if (!fs.is_open) return false;
    if (!os.polling) {
        timer_program(TIMER_DIVISOR_STANDARD);
        irq_swap_vector(TIMER_IRQ, os.old_timer_vector);
    }
    // The 16 and the 2.0's normal mode stop at the end of the block in progress; the high-speed
    // mode hears nothing but the reset that follows, which ends any transfer at once.
    if (!fs.high_speed) {
        const bool sixteen = fs.bits == 16;
        if (fs.dsp_version >= DSP_SB16) dsp_write(sixteen ? DSP_PAUSE_16BIT : DSP_PAUSE_8BIT);
        dsp_write(sixteen ? DSP_EXIT_AUTO_INIT_16BIT : DSP_EXIT_AUTO_INIT_8BIT);
    }
    dsp_stop();
    if (fs.channels == 2 && fs.dsp_version < DSP_SB16)
        mixer_write(MIXER_OUTPUT_CONTROL, fs.mixer_output_control);
    card_irq_remove();
    dma_stop();
    dma_set_layout(DmaLayout{DMA_BUFFER_BYTES, 1});
    dos_memory_free(os.dos_selector);
    output_rate_set_format(0);
    fs.is_open = 0;
    os.is_open = 0;
    return true;
}

bool output_format_poll(void) {
    if (!output_format_state.is_open) return false;
    render_due();
    return true;
}
