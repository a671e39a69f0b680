// The Sound Blaster's DSP (as on a Sound Blaster 2.0), for 8-bit mono output by DMA.
//
// Modelled: the reset handshake (write 1 then 0 to the reset port; the DSP then has 0xAA waiting
// at the read-data port and bit 7 set at the read-status port), the write-buffer status (always
// ready: commands take no time here), the commands 0xD1 / 0xD3 (speaker on / off), 0x40 tc (time
// constant: one byte every 256 - tc microseconds), 0x14 lo hi (8-bit single-cycle DMA output of
// (hi:lo) + 1 bytes, one byte taken from the 8237 at each sample time, the interrupt raised after
// the last one) and 0xF2 (interrupt at once). The interrupt line stays high until the read-status
// port is read, so an unacknowledged interrupt gives no second edge. A byte played while the
// speaker is off comes out as silence (0x80). When the 8237 does not answer (channel masked or not
// set to read memory), the DSP waits and asks again at the next sample time.
//
// Ports, offsets from the base (0x220 by default):
//   +0x6 reset (write)              +0xA read data
//   +0xC command/data write; read: bit 7 set = not ready for a byte (always clear here)
//   +0xE read: bit 7 set = a byte is waiting at +0xA; the read acknowledges the 8-bit interrupt
//   other offsets (mixer, FM synthesis): read 0xFF, writes ignored
//
// Left out: input (sampling), auto-initialised DSP transfers, high-speed and 16-bit modes,
// ADPCM, the mixer chip and FM synthesis, the reset's ~100 microsecond delay and the write-busy
// time between command bytes, and every command not listed above (each is taken as a one-byte
// command and ignored).
#include "platform/host/sb_dsp.h"

#include <string.h>

#include "platform/host/dma8237.h"
#include "platform/host/pic8259.h"
#include "platform/host/port_bus.h"
#include "platform/host/sim_clock.h"

namespace {

// Port offsets from the base.
constexpr uint16_t RESET = 0x6;
constexpr uint16_t READ_DATA = 0xA;
constexpr uint16_t WRITE_DATA = 0xC;  // reads give the write-buffer status
constexpr uint16_t READ_STATUS = 0xE;
constexpr uint16_t PORT_COUNT = 0x10;

// Commands.
constexpr uint8_t CMD_SINGLE_CYCLE_8BIT = 0x14;
constexpr uint8_t CMD_TIME_CONSTANT = 0x40;
constexpr uint8_t CMD_SPEAKER_ON = 0xD1;
constexpr uint8_t CMD_SPEAKER_OFF = 0xD3;
constexpr uint8_t CMD_RAISE_IRQ = 0xF2;

constexpr uint8_t RESET_ANSWER = 0xAA;
constexpr uint8_t STATUS_READY = 0x7F;  // bit 7 clear; the other bits read as 1
constexpr uint8_t STATUS_BIT = 0x80;
constexpr uint8_t SILENCE = 0x80;

constexpr uint64_t NEVER = UINT64_MAX;
constexpr int READ_QUEUE_BYTES = 4;
constexpr int SINK_BATCH_BYTES = 4096;

struct Dsp {
    uint16_t base;
    uint8_t pic_line;
    uint8_t dma_channel;

    bool in_reset;                 // 1 written to the reset port, 0 not yet
    uint8_t read_queue[READ_QUEUE_BYTES];
    uint8_t read_count;
    uint8_t last_read;             // what the data port gives with nothing waiting

    uint8_t command;               // command whose operands are being received
    uint8_t operands_needed;
    uint8_t operands_received;
    uint8_t operands[2];

    uint8_t time_constant;
    bool speaker_on;
    bool irq_high;                 // raised and not yet acknowledged

    uint32_t bytes_left;           // of the single-cycle block in progress; 0 = idle
    uint64_t next_byte_time;

    uint64_t bytes_played;
    uint8_t batch[SINK_BATCH_BYTES];
    uint32_t batch_count;
    AudioSink sink;
};

Dsp dsp;

uint64_t sample_period(void) { return (uint64_t)(256 - dsp.time_constant) * SIM_UNITS_PER_MICROSECOND; }

void raise_irq(void) {
    if (dsp.irq_high) return;
    dsp.irq_high = true;
    pic8259_set_line(dsp.pic_line, true);
}

void acknowledge_irq(void) {
    if (!dsp.irq_high) return;
    dsp.irq_high = false;
    pic8259_set_line(dsp.pic_line, false);
}

void queue_read_byte(uint8_t value) {
    if (dsp.read_count < READ_QUEUE_BYTES) dsp.read_queue[dsp.read_count++] = value;
}

uint8_t operand_count(uint8_t command) {
    switch (command) {
        case CMD_TIME_CONSTANT:
            return 1;
        case CMD_SINGLE_CYCLE_8BIT:
            return 2;
        default:
            return 0;
    }
}

void execute(uint8_t command) {
    switch (command) {
        case CMD_SPEAKER_ON:
            dsp.speaker_on = true;
            break;
        case CMD_SPEAKER_OFF:
            dsp.speaker_on = false;
            break;
        case CMD_TIME_CONSTANT:
            dsp.time_constant = dsp.operands[0];
            break;
        case CMD_SINGLE_CYCLE_8BIT:
            dsp.bytes_left = (uint32_t)(dsp.operands[0] | dsp.operands[1] << 8) + 1;
            dsp.next_byte_time = sim_clock_now() + sample_period();
            break;
        case CMD_RAISE_IRQ:
            raise_irq();
            break;
        default:
            break;
    }
}

void write_data(uint8_t value) {
    if (dsp.in_reset) return;
    if (dsp.operands_needed) {
        dsp.operands[dsp.operands_received++] = value;
        if (dsp.operands_received == dsp.operands_needed) {
            dsp.operands_needed = 0;
            execute(dsp.command);
        }
        return;
    }
    dsp.command = value;
    dsp.operands_received = 0;
    dsp.operands_needed = operand_count(value);
    if (!dsp.operands_needed) execute(value);
}

void write_reset(uint8_t value) {
    if (value & 1) {
        // Reset stops any transfer, forgets partial commands and queued answers, and turns the
        // speaker off.
        dsp.in_reset = true;
        dsp.bytes_left = 0;
        dsp.next_byte_time = NEVER;
        dsp.operands_needed = 0;
        dsp.read_count = 0;
        dsp.last_read = 0;
        dsp.speaker_on = false;
        acknowledge_irq();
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

uint8_t dsp_port_read(uint16_t port) {
    switch (port - dsp.base) {
        case READ_DATA:
            return read_data();
        case WRITE_DATA:
            return STATUS_READY;
        case READ_STATUS:
            acknowledge_irq();
            return (uint8_t)(STATUS_READY | (dsp.read_count ? STATUS_BIT : 0));
        default:
            return 0xFF;
    }
}

void dsp_port_write(uint16_t port, uint8_t value) {
    switch (port - dsp.base) {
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
    if (dsp.batch_count && dsp.sink.write) dsp.sink.write(dsp.sink.context, dsp.batch, dsp.batch_count);
    dsp.batch_count = 0;
}

// Everything cleared but the sink, which belongs to the machine; what was played goes there first.
void power_off(void) {
    flush_batch();
    const AudioSink sink = dsp.sink;
    dsp = Dsp{};
    dsp.sink = sink;
    dsp.next_byte_time = NEVER;
}

}  // namespace

void sb_dsp_reset(uint16_t port, uint8_t pic_line, uint8_t dma_channel) {
    power_off();
    dsp.base = port;
    dsp.pic_line = pic_line;
    dsp.dma_channel = dma_channel;
    port_bus_attach(port, PORT_COUNT, dsp_port_read, dsp_port_write);
}

void sb_dsp_remove(void) { power_off(); }

uint64_t sb_dsp_run(uint64_t until, bool *block_ended) {
    *block_ended = false;
    const uint64_t period = sample_period();
    // The bytes due up to `until` are taken as one run: nothing else touches the 8237 or the
    // buffer meanwhile, so taking them together equals taking them one at a time.
    while (dsp.bytes_left && dsp.next_byte_time <= until) {
        if (dsp.batch_count == SINK_BATCH_BYTES) flush_batch();
        uint64_t due = (until - dsp.next_byte_time) / period + 1;
        if (due > dsp.bytes_left) due = dsp.bytes_left;
        if (due > SINK_BATCH_BYTES - dsp.batch_count) due = SINK_BATCH_BYTES - dsp.batch_count;
        uint8_t *into = dsp.batch + dsp.batch_count;
        // Fewer than due: the channel stopped answering, and stays so for the rest of the run:
        // the DSP asks again at each of the remaining sample times, in vain.
        const uint32_t taken = dma8237_transfer_bytes(dsp.dma_channel, into, (uint32_t)due);
        if (!dsp.speaker_on) memset(into, SILENCE, taken);
        dsp.batch_count += taken;
        dsp.bytes_played += taken;
        dsp.bytes_left -= taken;
        const uint64_t last = dsp.next_byte_time + (due - 1) * period;
        dsp.next_byte_time += due * period;
        if (dsp.bytes_left == 0) {
            dsp.next_byte_time = NEVER;
            raise_irq();
            *block_ended = true;
            return last;
        }
    }
    return until;
}

void sb_dsp_set_sink(AudioSink sink) {
    flush_batch();
    dsp.sink = sink;
}

void sb_dsp_flush(void) { flush_batch(); }

uint64_t sb_dsp_bytes_played(void) { return dsp.bytes_played; }

uint64_t sb_dsp_sample_period(void) { return sample_period(); }
