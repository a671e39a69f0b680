// The Sound Blaster's DSP and, on the cards that have one, its mixer chip: a Sound Blaster 1.x,
// 2.0, Pro or 16, as BLASTER's T names it (without T, the Sound Blaster 2.0 of DSP 2.01).
//
// Modelled, every version: the reset handshake (write 1 then 0 to the reset port; the DSP then
// has 0xAA waiting at the read-data port and bit 7 set at the read-status port), the write-buffer
// status (always ready: commands take no time here), and the commands each version knows:
//   1.xx and later  0xD1 / 0xD3 speaker on / off (no effect on a 4.xx, whose output is always on),
//                   0x40 tc (time constant: one byte every 256 - tc microseconds), 0x14 lo hi
//                   (8-bit single-cycle output of (hi:lo) + 1 bytes), 0xD0 / 0xD4 pause and
//                   continue 8-bit output, 0xE1 (version: major, then minor byte), 0xF2
//                   (interrupt at once)
//   2.00 and later  0x48 lo hi (block length for the auto-initialised and high-speed commands),
//                   0x1C (8-bit auto-initialised output), 0xDA (end 8-bit auto-initialised output
//                   after the block in progress)
//   2.01 and later  0x91 / 0x90 (high-speed single-cycle / auto-initialised 8-bit output; the DSP
//                   then takes no command until it is reset, a single-cycle one until its block
//                   has ended)
//   4.xx            0x41 hi lo (output rate in Hz, high byte first), 0xBx / 0xCx mode lo hi
//                   (16- / 8-bit output of (hi:lo) + 1 samples, bit 2 of the command
//                   auto-initialised; the mode byte's bit 4 signed data, bit 5 stereo), 0xD5 /
//                   0xD6 pause and continue 16-bit output, 0xD9 (end 16-bit auto-initialised
//                   output after the block in progress)
// A command the DSP's version does not know is taken as a one-byte command and ignored, as the
// real DSP ignores it: bytes meant as its operands are then read as commands of their own.
// One byte (or, for 16-bit output, one word of the 16-bit 8237 channel BLASTER's H names) is
// taken at each sample time; an 8237 channel that does not answer (masked or not set to read
// memory) makes the DSP wait and ask again at the next sample time. The end of a block raises the
// 8-bit or the 16-bit interrupt; an auto-initialised transfer then goes on with the next block.
// The interrupt line stays high until the interrupt is acknowledged (reading +0xE for the 8-bit,
// +0xF for the 16-bit one), so an unacknowledged interrupt gives no second edge.
//
// What is played goes to the sink as the DAC hears it: unsigned 8-bit or signed 16-bit little-
// endian samples, stereo as left then right (sb_dsp_output_format says which). A byte played while
// the speaker is off comes out as silence. The Pro's mixer register 0x0E bit 1 makes its 8-bit
// output stereo, the bytes going to the left and right channel in turn; switching it on leaves the
// card's channel toggle on the right channel, so that unless one byte has been played since (the
// silent single-cycle byte its programmers sent first), a stereo stream comes out with its
// channels swapped. That is the Pro's known fault; the sink then gets a silent left sample first.
// A DSP reset leaves the toggle where it is (DOSBox's Pro, which lacks the fault, puts it on the
// left there; a driver that follows the silent byte with a reset is right on both).
//
// Mixer chip (Pro and 16): ports +4 (register index) and +5 (data). Every register is kept and
// read back; writing register 0x00 resets them (0x04, 0x22 and 0x26 to 0x99, 0x0E to 0, on a
// 16 0x80 / 0x81 to the card's IRQ and DMA channels). Only 0x0E's stereo bit (Pro) has an effect;
// its filter bit (5) is kept, the filter itself not modelled. The 16's 0x80 (IRQ select), 0x81
// (DMA select) and 0x82 (interrupt status: bit 0 8-bit, bit 1 16-bit) read the card's set-up and
// state; writes to them are ignored (the set-up is BLASTER's).
//
// Ports, offsets from the base (0x220 by default):
//   +0x4 mixer index (write)        +0x5 mixer data
//   +0x6 reset (write)              +0xA read data
//   +0xC command/data write; read: bit 7 set = not ready for a byte (always clear here)
//   +0xE read: bit 7 set = a byte is waiting at +0xA; the read acknowledges the 8-bit interrupt
//   +0xF read (4.xx): acknowledges the 16-bit interrupt
//   other offsets (FM synthesis, and the mixer of a card without one): read 0xFF, writes ignored
//
// Left out: input (sampling) and its commands, ADPCM, direct output (0x10), FM synthesis, the
// MPU-401, the mixer's volumes and filters as sound, the 16's mixer registers beyond 0x80 .. 0x82
// as settings, its FIFO (bit 1 of 0xBx / 0xCx), the 4.xx's single rate setting (0x40 and 0x41 set
// one rate there; here 0x40 paces the older commands and 0x41 the 0xBx / 0xCx ones), the
// normal mode's rate limit (the DSP plays any
// time constant), the reset's ~100 microsecond delay and the write-busy time between command
// bytes, and every command not listed above.
#include "platform/host/sb_dsp.h"

#include <string.h>

#include "platform/host/dma8237.h"
#include "platform/host/pic8259.h"
#include "platform/host/port_bus.h"
#include "platform/host/sim_clock.h"

namespace {

// Port offsets from the base.
constexpr uint16_t MIXER_INDEX = 0x4;
constexpr uint16_t MIXER_DATA = 0x5;
constexpr uint16_t RESET = 0x6;
constexpr uint16_t READ_DATA = 0xA;
constexpr uint16_t WRITE_DATA = 0xC;  // reads give the write-buffer status
constexpr uint16_t READ_STATUS = 0xE;
constexpr uint16_t ACK_16BIT = 0xF;
constexpr uint16_t PORT_COUNT = 0x10;

// Commands.
constexpr uint8_t CMD_SINGLE_CYCLE_8BIT = 0x14;
constexpr uint8_t CMD_AUTO_INIT_8BIT = 0x1C;
constexpr uint8_t CMD_TIME_CONSTANT = 0x40;
constexpr uint8_t CMD_OUTPUT_RATE = 0x41;
constexpr uint8_t CMD_BLOCK_LENGTH = 0x48;
constexpr uint8_t CMD_HIGH_SPEED_AUTO_INIT_8BIT = 0x90;
constexpr uint8_t CMD_HIGH_SPEED_SINGLE_CYCLE_8BIT = 0x91;
constexpr uint8_t CMD_PAUSE_8BIT = 0xD0;
constexpr uint8_t CMD_SPEAKER_ON = 0xD1;
constexpr uint8_t CMD_SPEAKER_OFF = 0xD3;
constexpr uint8_t CMD_CONTINUE_8BIT = 0xD4;
constexpr uint8_t CMD_PAUSE_16BIT = 0xD5;
constexpr uint8_t CMD_CONTINUE_16BIT = 0xD6;
constexpr uint8_t CMD_EXIT_AUTO_INIT_16BIT = 0xD9;
constexpr uint8_t CMD_EXIT_AUTO_INIT_8BIT = 0xDA;
constexpr uint8_t CMD_VERSION = 0xE1;
constexpr uint8_t CMD_RAISE_IRQ = 0xF2;
// The 4.xx's transfer families: 0xB0 .. 0xBF 16-bit, 0xC0 .. 0xCF 8-bit.
constexpr uint8_t CMD_FAMILY_MASK = 0xF0;
constexpr uint8_t CMD_FAMILY_16BIT = 0xB0;
constexpr uint8_t CMD_FAMILY_8BIT = 0xC0;
constexpr uint8_t CMD_FAMILY_INPUT = 0x08;      // analog to digital: not modelled
constexpr uint8_t CMD_FAMILY_AUTO_INIT = 0x04;
constexpr uint8_t MODE_SIGNED = 0x10;
constexpr uint8_t MODE_STEREO = 0x20;

// Mixer registers.
constexpr uint8_t MIXER_RESET = 0x00;
constexpr uint8_t MIXER_VOICE_VOLUME = 0x04;
constexpr uint8_t MIXER_OUTPUT_CONTROL = 0x0E;  // bit 1 stereo, bit 5 output filter off
constexpr uint8_t MIXER_MASTER_VOLUME = 0x22;
constexpr uint8_t MIXER_FM_VOLUME = 0x26;
constexpr uint8_t MIXER_IRQ_SELECT = 0x80;
constexpr uint8_t MIXER_DMA_SELECT = 0x81;
constexpr uint8_t MIXER_IRQ_STATUS = 0x82;
constexpr uint8_t OUTPUT_STEREO = 0x02;
constexpr uint8_t VOLUME_DEFAULT = 0x99;
constexpr uint8_t IRQ_STATUS_8BIT = 0x01;
constexpr uint8_t IRQ_STATUS_16BIT = 0x02;

constexpr uint8_t RESET_ANSWER = 0xAA;
constexpr uint8_t STATUS_READY = 0x7F;  // bit 7 clear; the other bits read as 1
constexpr uint8_t STATUS_BIT = 0x80;
constexpr uint8_t SILENCE_8BIT = 0x80;

constexpr uint64_t NEVER = UINT64_MAX;
constexpr int READ_QUEUE_BYTES = 4;
constexpr int SINK_BATCH_BYTES = 4096;
constexpr int SINK_BATCH_SLACK = 4;  // room for the silent sample the Pro's fault puts first

// The DSP versions BLASTER's T gives (Creative's numbering: 2 is the first Pro, 3 the 2.0).
struct CardModel {
    uint8_t type;
    uint16_t version;  // major in the high byte
};
const CardModel card_models[] = {
    {SB_TYPE_DEFAULT, 0x0201},  // no T: the Sound Blaster 2.0 the model has always been
    {1, 0x0105},                // Sound Blaster 1.0 / 1.5
    {2, 0x0300},                // Sound Blaster Pro
    {3, 0x0201},                // Sound Blaster 2.0
    {4, 0x0302},                // Sound Blaster Pro 2
    {5, 0x0302},                // Sound Blaster Pro (MCA)
    {6, 0x0405},                // Sound Blaster 16
};

// Which commands a version knows, and how many operand bytes follow.
struct CommandRule {
    uint8_t first, last;
    uint16_t version_min;
    uint16_t version_max;
    uint8_t operands;
};
const CommandRule command_rules[] = {
    {CMD_SINGLE_CYCLE_8BIT, CMD_SINGLE_CYCLE_8BIT, 0x0100, 0xFFFF, 2},
    {CMD_AUTO_INIT_8BIT, CMD_AUTO_INIT_8BIT, 0x0200, 0xFFFF, 0},
    {CMD_TIME_CONSTANT, CMD_TIME_CONSTANT, 0x0100, 0xFFFF, 1},
    {CMD_OUTPUT_RATE, CMD_OUTPUT_RATE, 0x0400, 0xFFFF, 2},
    {CMD_BLOCK_LENGTH, CMD_BLOCK_LENGTH, 0x0200, 0xFFFF, 2},
    {CMD_HIGH_SPEED_AUTO_INIT_8BIT, CMD_HIGH_SPEED_SINGLE_CYCLE_8BIT, 0x0201, 0xFFFF, 0},
    {CMD_FAMILY_16BIT, CMD_FAMILY_8BIT | 0x0F, 0x0400, 0xFFFF, 3},
    {CMD_PAUSE_8BIT, CMD_SPEAKER_ON, 0x0100, 0xFFFF, 0},
    {CMD_SPEAKER_OFF, CMD_CONTINUE_8BIT, 0x0100, 0xFFFF, 0},
    {CMD_PAUSE_16BIT, CMD_CONTINUE_16BIT, 0x0400, 0xFFFF, 0},
    {CMD_EXIT_AUTO_INIT_16BIT, CMD_EXIT_AUTO_INIT_16BIT, 0x0400, 0xFFFF, 0},
    {CMD_EXIT_AUTO_INIT_8BIT, CMD_EXIT_AUTO_INIT_8BIT, 0x0200, 0xFFFF, 0},
    {CMD_VERSION, CMD_VERSION, 0x0100, 0xFFFF, 0},
    {CMD_RAISE_IRQ, CMD_RAISE_IRQ, 0x0100, 0xFFFF, 0},
};

// A transfer in progress.
struct Transfer {
    bool active;
    bool sixteen_bit;      // words from the 16-bit channel; else bytes from the 8-bit one
    bool auto_init;
    bool high_speed;       // 0x90 / 0x91: commands ignored until reset (0x91: until its end)
    bool rate_paced;       // 0xBx / 0xCx: paced by the output rate, not the time constant
    bool is_signed;
    bool stereo;           // the mode byte's stereo bit (4.xx)
    bool paused;
    bool exit_after_block; // 0xD9 / 0xDA
    uint32_t block_units;  // bytes or words a block
    uint32_t units_left;   // of the block in progress
};

struct Dsp {
    uint16_t base;
    uint8_t pic_line;
    uint8_t irq;            // as BLASTER gives it (2 where the line is 9), for mixer 0x80
    uint8_t dma_channel;
    uint8_t dma16_channel;  // 0: none
    uint16_t version;

    bool in_reset;                 // 1 written to the reset port, 0 not yet
    uint8_t read_queue[READ_QUEUE_BYTES];
    uint8_t read_count;
    uint8_t last_read;             // what the data port gives with nothing waiting

    uint8_t command;               // command whose operands are being received
    uint8_t operands_needed;
    uint8_t operands_received;
    uint8_t operands[3];

    uint8_t time_constant;
    uint16_t output_rate;          // 0x41's, in Hz
    uint16_t block_length;         // 0x48's, units - 1
    bool speaker_on;
    bool irq8_high;                // raised and not yet acknowledged
    bool irq16_high;

    Transfer transfer;
    // Sample times: unit n of the present run falls at anchor + n * period_numerator /
    // period_denominator (exact: a time constant's period is whole, an output rate's need not be).
    uint64_t anchor;
    uint64_t unit_index;           // of the next unit
    uint64_t period_numerator;
    uint64_t period_denominator;
    uint64_t next_byte_time;

    uint8_t mixer_index;
    uint8_t mixer[256];
    bool toggle_right;             // the Pro's stereo toggle: the next byte goes to the right
    bool sink_left_open;           // a left sample has gone to the sink without its right

    SbDspOutputFormat announced;   // to the sink; channels 0: none yet
    uint64_t bytes_played;
    uint8_t batch[SINK_BATCH_BYTES + SINK_BATCH_SLACK];
    // Where the batch is made: in the sink's own room where it offers one (the bytes then reach
    // it without a copy), otherwise in `batch`; null until the batch's first byte.
    uint8_t *batch_at;
    uint32_t batch_count;
    AudioSink sink;
};

Dsp dsp;

bool has_mixer(void) { return dsp.version >= 0x0300; }
bool is_sb16(void) { return dsp.version >= 0x0400; }
bool pro_stereo(void) {
    return has_mixer() && !is_sb16() && (dsp.mixer[MIXER_OUTPUT_CONTROL] & OUTPUT_STEREO);
}

uint64_t time_constant_period(void) {
    return (uint64_t)(256 - dsp.time_constant) * SIM_UNITS_PER_MICROSECOND;
}

uint64_t unit_time(uint64_t index) {
    if (dsp.period_denominator == 1) return dsp.anchor + index * dsp.period_numerator;
    return dsp.anchor +
           (uint64_t)((unsigned __int128)index * dsp.period_numerator / dsp.period_denominator);
}

// Sets the pacing for the transfer in progress so that its next unit falls one period after
// `from`, at the period its command chose.
void pace_from(uint64_t from) {
    if (dsp.transfer.rate_paced && dsp.output_rate) {
        dsp.period_numerator = SIM_UNITS_PER_SECOND;
        dsp.period_denominator = (uint64_t)dsp.output_rate * (dsp.transfer.stereo ? 2 : 1);
    } else {
        dsp.period_numerator = time_constant_period();
        dsp.period_denominator = 1;
    }
    dsp.anchor = from;
    dsp.unit_index = 1;
    dsp.next_byte_time = unit_time(1);
}

void update_line(void) { pic8259_set_line(dsp.pic_line, dsp.irq8_high || dsp.irq16_high); }

void raise_irq(bool sixteen_bit) {
    bool &high = sixteen_bit ? dsp.irq16_high : dsp.irq8_high;
    if (high) return;
    const bool line_was_high = dsp.irq8_high || dsp.irq16_high;
    high = true;
    if (!line_was_high) update_line();
}

void acknowledge_irq(bool sixteen_bit) {
    bool &high = sixteen_bit ? dsp.irq16_high : dsp.irq8_high;
    if (!high) return;
    high = false;
    if (!dsp.irq8_high && !dsp.irq16_high) update_line();
}

void queue_read_byte(uint8_t value) {
    if (dsp.read_count < READ_QUEUE_BYTES) dsp.read_queue[dsp.read_count++] = value;
}

const CommandRule *command_rule(uint8_t command) {
    for (const CommandRule &rule : command_rules)
        if (command >= rule.first && command <= rule.last && dsp.version >= rule.version_min &&
            dsp.version <= rule.version_max)
            return &rule;
    return nullptr;
}

void stop_transfer(void) {
    dsp.transfer = Transfer{};
    dsp.next_byte_time = NEVER;
}

void start_transfer(const Transfer &transfer) {
    dsp.transfer = transfer;
    dsp.transfer.active = true;
    dsp.transfer.units_left = transfer.block_units;
    pace_from(sim_clock_now());
}

void start_8bit(bool auto_init, bool high_speed, uint32_t units) {
    Transfer t{};
    t.auto_init = auto_init;
    t.high_speed = high_speed;
    t.block_units = units;
    start_transfer(t);
}

void start_dsp4(uint8_t command) {
    if (command & CMD_FAMILY_INPUT) return;
    const uint8_t mode = dsp.operands[0];
    Transfer t{};
    t.sixteen_bit = (command & CMD_FAMILY_MASK) == CMD_FAMILY_16BIT;
    t.auto_init = (command & CMD_FAMILY_AUTO_INIT) != 0;
    t.rate_paced = true;
    t.is_signed = (mode & MODE_SIGNED) != 0;
    t.stereo = (mode & MODE_STEREO) != 0;
    t.block_units = (uint32_t)(dsp.operands[1] | dsp.operands[2] << 8) + 1;
    start_transfer(t);
}

void pause(bool sixteen_bit, bool paused) {
    Transfer &t = dsp.transfer;
    if (!t.active || t.sixteen_bit != sixteen_bit || t.paused == paused) return;
    t.paused = paused;
    if (paused)
        dsp.next_byte_time = NEVER;
    else
        pace_from(sim_clock_now());
}

void exit_auto_init(bool sixteen_bit) {
    Transfer &t = dsp.transfer;
    if (t.active && t.auto_init && t.sixteen_bit == sixteen_bit) t.exit_after_block = true;
}

void execute(uint8_t command) {
    if ((command & CMD_FAMILY_MASK) == CMD_FAMILY_16BIT ||
        (command & CMD_FAMILY_MASK) == CMD_FAMILY_8BIT) {
        start_dsp4(command);
        return;
    }
    switch (command) {
        case CMD_SPEAKER_ON:
            dsp.speaker_on = true;
            break;
        case CMD_SPEAKER_OFF:
            dsp.speaker_on = false;
            break;
        case CMD_TIME_CONSTANT:
            dsp.time_constant = dsp.operands[0];
            // A transfer under way keeps its next byte's time, then goes on at the new period.
            if (dsp.transfer.active && !dsp.transfer.rate_paced && !dsp.transfer.paused) {
                dsp.period_numerator = time_constant_period();
                dsp.anchor = dsp.next_byte_time;
                dsp.unit_index = 0;
            }
            break;
        case CMD_OUTPUT_RATE:
            dsp.output_rate = (uint16_t)(dsp.operands[0] << 8 | dsp.operands[1]);
            break;
        case CMD_BLOCK_LENGTH:
            dsp.block_length = (uint16_t)(dsp.operands[0] | dsp.operands[1] << 8);
            break;
        case CMD_SINGLE_CYCLE_8BIT:
            start_8bit(false, false, (uint32_t)(dsp.operands[0] | dsp.operands[1] << 8) + 1);
            break;
        case CMD_AUTO_INIT_8BIT:
            start_8bit(true, false, (uint32_t)dsp.block_length + 1);
            break;
        case CMD_HIGH_SPEED_AUTO_INIT_8BIT:
            start_8bit(true, true, (uint32_t)dsp.block_length + 1);
            break;
        case CMD_HIGH_SPEED_SINGLE_CYCLE_8BIT:
            start_8bit(false, true, (uint32_t)dsp.block_length + 1);
            break;
        case CMD_PAUSE_8BIT:
            pause(false, true);
            break;
        case CMD_CONTINUE_8BIT:
            pause(false, false);
            break;
        case CMD_PAUSE_16BIT:
            pause(true, true);
            break;
        case CMD_CONTINUE_16BIT:
            pause(true, false);
            break;
        case CMD_EXIT_AUTO_INIT_8BIT:
            exit_auto_init(false);
            break;
        case CMD_EXIT_AUTO_INIT_16BIT:
            exit_auto_init(true);
            break;
        case CMD_VERSION:
            queue_read_byte((uint8_t)(dsp.version >> 8));
            queue_read_byte((uint8_t)dsp.version);
            break;
        case CMD_RAISE_IRQ:
            raise_irq(false);
            break;
        default:
            break;
    }
}

void write_data(uint8_t value) {
    if (dsp.in_reset) return;
    if (dsp.transfer.active && dsp.transfer.high_speed) return;  // deaf until reset or the end
    if (dsp.operands_needed) {
        dsp.operands[dsp.operands_received++] = value;
        if (dsp.operands_received == dsp.operands_needed) {
            dsp.operands_needed = 0;
            execute(dsp.command);
        }
        return;
    }
    const CommandRule *rule = command_rule(value);
    if (!rule) return;  // unknown to this version: a one-byte command without effect
    dsp.command = value;
    dsp.operands_received = 0;
    dsp.operands_needed = rule->operands;
    if (!dsp.operands_needed) execute(value);
}

void write_reset(uint8_t value) {
    if (value & 1) {
        // Reset stops any transfer (high-speed mode included), forgets partial commands and
        // queued answers, and turns the speaker off.
        dsp.in_reset = true;
        stop_transfer();
        dsp.operands_needed = 0;
        dsp.read_count = 0;
        dsp.last_read = 0;
        dsp.speaker_on = false;
        acknowledge_irq(false);
        acknowledge_irq(true);
    } else if (dsp.in_reset) {
        dsp.in_reset = false;
        queue_read_byte(RESET_ANSWER);
    }
}

uint8_t read_data(void) {
    if (dsp.read_count == 0) return dsp.last_read;
    dsp.last_read = dsp.read_queue[0];
    for (int i = 1; i < dsp.read_count; ++i) dsp.read_queue[i - 1] = dsp.read_queue[i];
    --dsp.read_count;
    return dsp.last_read;
}

// The 16's set-up registers: one bit per line or channel its jumpers (here BLASTER) offer.
uint8_t irq_select(void) {
    switch (dsp.irq) {
        case 2: case 9: return 0x01;
        case 5: return 0x02;
        case 7: return 0x04;
        case 10: return 0x08;
        default: return 0;
    }
}

uint8_t dma_select(void) {
    uint8_t bits = (uint8_t)(1u << dsp.dma_channel);
    if (dsp.dma16_channel) bits = (uint8_t)(bits | 1u << dsp.dma16_channel);
    return bits;
}

void mixer_reset(void) {
    memset(dsp.mixer, 0, sizeof dsp.mixer);
    dsp.mixer[MIXER_VOICE_VOLUME] = VOLUME_DEFAULT;
    dsp.mixer[MIXER_MASTER_VOLUME] = VOLUME_DEFAULT;
    dsp.mixer[MIXER_FM_VOLUME] = VOLUME_DEFAULT;
}

uint8_t mixer_read(void) {
    if (is_sb16()) {
        switch (dsp.mixer_index) {
            case MIXER_IRQ_SELECT: return irq_select();
            case MIXER_DMA_SELECT: return dma_select();
            case MIXER_IRQ_STATUS:
                return (uint8_t)((dsp.irq8_high ? IRQ_STATUS_8BIT : 0) |
                                 (dsp.irq16_high ? IRQ_STATUS_16BIT : 0));
            default: break;
        }
    }
    return dsp.mixer[dsp.mixer_index];
}

void mixer_write(uint8_t value) {
    const uint8_t index = dsp.mixer_index;
    if (index == MIXER_RESET) {
        const bool was_stereo = pro_stereo();
        mixer_reset();
        if (was_stereo) dsp.sink_left_open = false;
        return;
    }
    if (is_sb16() && index >= MIXER_IRQ_SELECT && index <= MIXER_IRQ_STATUS) return;
    const bool was_stereo = pro_stereo();
    dsp.mixer[index] = value;
    // Switched on, the toggle is left on the right channel: the Pro's first-byte fault.
    if (!was_stereo && pro_stereo()) {
        dsp.toggle_right = true;
        dsp.sink_left_open = false;
    }
}

uint8_t dsp_port_read(uint16_t port) {
    switch (port - dsp.base) {
        case MIXER_DATA:
            return has_mixer() ? mixer_read() : 0xFF;
        case READ_DATA:
            return read_data();
        case WRITE_DATA:
            return STATUS_READY;
        case READ_STATUS:
            acknowledge_irq(false);
            return (uint8_t)(STATUS_READY | (dsp.read_count ? STATUS_BIT : 0));
        case ACK_16BIT:
            if (!is_sb16()) return 0xFF;
            acknowledge_irq(true);
            return 0xFF;
        default:
            return 0xFF;
    }
}

void dsp_port_write(uint16_t port, uint8_t value) {
    switch (port - dsp.base) {
        case MIXER_INDEX:
            if (has_mixer()) dsp.mixer_index = value;
            break;
        case MIXER_DATA:
            if (has_mixer()) mixer_write(value);
            break;
        case RESET:
            write_reset(value);
            break;
        case WRITE_DATA:
            write_data(value);
            break;
        default:
            break;
    }
}

void flush_batch(void) {
    if (dsp.batch_count && dsp.sink.write) dsp.sink.write(dsp.sink.context, dsp.batch_at, dsp.batch_count);
    dsp.batch_count = 0;
    dsp.batch_at = nullptr;
}

// Where the batch's next bytes go.
uint8_t *batch_end(void) {
    if (!dsp.batch_at) {
        dsp.batch_at = dsp.sink.room && dsp.sink.write
                           ? dsp.sink.room(dsp.sink.context, SINK_BATCH_BYTES + SINK_BATCH_SLACK)
                           : nullptr;
        if (!dsp.batch_at) dsp.batch_at = dsp.batch;
    }
    return dsp.batch_at + dsp.batch_count;
}

// Turns `count` units just taken into the batch into what the DAC hears, in place; the Pro's
// stereo bytes are spread over the channels by its toggle.
void shape_units(uint32_t count) {
    const Transfer &t = dsp.transfer;
    uint8_t *units = dsp.batch_at + dsp.batch_count;
    if (t.sixteen_bit) {
        if (!t.is_signed)
            for (uint32_t i = 0; i < count; ++i) units[2 * i + 1] ^= 0x80;
        dsp.batch_count += 2 * count;
        return;
    }
    // 8-bit: the 4.xx's output is never muted by the speaker commands.
    if (!dsp.speaker_on && !is_sb16())
        memset(units, SILENCE_8BIT, count);
    else if (t.is_signed)
        for (uint32_t i = 0; i < count; ++i) units[i] ^= 0x80;
    if (!pro_stereo()) {
        dsp.batch_count += count;
        return;
    }
    // A right byte with no left before it: the sink's left sample is silence.
    if (count && dsp.toggle_right && !dsp.sink_left_open) {
        memmove(units + 1, units, count);
        units[0] = SILENCE_8BIT;
        dsp.batch_count += 1;
    }
    dsp.batch_count += count;
    if (count & 1) dsp.toggle_right = !dsp.toggle_right;
    dsp.sink_left_open = dsp.toggle_right;  // the last byte went left: its right is to come
}

// Tells the sink of a format other than the last it was told of, after the samples before it.
void announce_format(void) {
    const SbDspOutputFormat now = sb_dsp_output_format();
    const SbDspOutputFormat &was = dsp.announced;
    if (now.channels == was.channels && now.bits == was.bits && now.rate == was.rate) return;
    flush_batch();
    dsp.announced = now;
    if (dsp.sink.format) dsp.sink.format(dsp.sink.context, now.channels, now.bits, now.rate);
}

// Everything cleared but the sink, which belongs to the machine; what was played goes there first.
void power_off(void) {
    flush_batch();
    const AudioSink sink = dsp.sink;
    dsp = Dsp{};
    dsp.sink = sink;
    dsp.next_byte_time = NEVER;
}

const CardModel *card_model(uint8_t type) {
    for (const CardModel &model : card_models)
        if (model.type == type) return &model;
    return nullptr;
}

}  // namespace

bool sb_dsp_type_known(uint8_t type) { return card_model(type) != nullptr; }

void sb_dsp_reset(const SbDspSetup &setup) {
    power_off();
    const CardModel *model = card_model(setup.type);
    dsp.version = model ? model->version : card_model(SB_TYPE_DEFAULT)->version;
    dsp.base = setup.port;
    dsp.pic_line = setup.pic_line;
    dsp.irq = setup.irq;
    dsp.dma_channel = setup.dma_channel;
    dsp.dma16_channel = is_sb16() ? setup.dma16_channel : 0;
    mixer_reset();
    port_bus_attach(setup.port, PORT_COUNT, dsp_port_read, dsp_port_write);
}

void sb_dsp_remove(void) { power_off(); }

uint64_t sb_dsp_run(uint64_t until, bool *block_ended) {
    *block_ended = false;
    Transfer &t = dsp.transfer;
    const uint32_t unit_bytes = t.sixteen_bit ? 2 : 1;
    // The units due up to `until` are taken as one run: nothing else touches the 8237 or the
    // buffer meanwhile, so taking them together equals taking them one at a time.
    while (t.active && !t.paused && dsp.next_byte_time <= until) {
        if (dsp.sink.format) announce_format();
        if (dsp.batch_count + unit_bytes > SINK_BATCH_BYTES) flush_batch();
        // The last unit due: the largest n with unit_time(n) <= until.
        const uint64_t since = until - dsp.anchor;
        uint64_t last_index =
            dsp.period_denominator == 1
                ? since / dsp.period_numerator
                : (uint64_t)(((unsigned __int128)since + 1) * dsp.period_denominator - 1) /
                      dsp.period_numerator;
        uint64_t due = last_index - dsp.unit_index + 1;
        if (due > t.units_left) due = t.units_left;
        const uint32_t room = (SINK_BATCH_BYTES - dsp.batch_count) / unit_bytes;
        if (due > room) due = room;
        uint8_t *into = batch_end();
        // Fewer than due: the channel stopped answering, and stays so for the rest of the run:
        // the DSP asks again at each of the remaining sample times, in vain.
        const uint32_t taken =
            t.sixteen_bit ? dma8237_transfer_words(dsp.dma16_channel, into, (uint32_t)due)
                          : dma8237_transfer_bytes(dsp.dma_channel, into, (uint32_t)due);
        shape_units(taken);
        dsp.bytes_played += taken;
        t.units_left -= taken;
        const uint64_t last = unit_time(dsp.unit_index + due - 1);
        dsp.unit_index += due;
        dsp.next_byte_time = unit_time(dsp.unit_index);
        if (t.units_left == 0) {
            const bool sixteen_bit = t.sixteen_bit;
            if (t.auto_init && !t.exit_after_block)
                t.units_left = t.block_units;
            else
                stop_transfer();
            raise_irq(sixteen_bit);
            *block_ended = true;
            return last;
        }
    }
    return until;
}

void sb_dsp_set_sink(AudioSink sink) {
    flush_batch();
    dsp.sink = sink;
    dsp.announced = SbDspOutputFormat{};  // a new sink is told the format afresh
}

void sb_dsp_flush(void) { flush_batch(); }

uint64_t sb_dsp_bytes_played(void) { return dsp.bytes_played; }

uint64_t sb_dsp_sample_period(void) {
    if (dsp.transfer.active && dsp.transfer.rate_paced)
        return dsp.period_numerator / dsp.period_denominator;
    return time_constant_period();
}

SbDspOutputFormat sb_dsp_output_format(void) {
    const Transfer &t = dsp.transfer;
    SbDspOutputFormat format{};
    format.bits = t.sixteen_bit ? 16 : 8;
    format.channels = (t.stereo || pro_stereo()) ? 2 : 1;
    if (t.rate_paced)
        format.rate = dsp.output_rate;
    else
        format.rate = 1000000u / (256u - dsp.time_constant) / format.channels;
    return format;
}

uint16_t sb_dsp_version(void) { return dsp.version; }
