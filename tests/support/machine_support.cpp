/*
 * Talks to the modelled PC's interrupt controllers, DMA controllers and sound card mostly by port
 * reads and writes, as a driver would. A PortLog publishes itself through a file-level pointer and
 * hooks the port bus, so the accesses made by these helpers land in its list too. Machine records
 * are plain snapshots, taken before and after a run and compared as text. Starting playback chains
 * the other helpers: DSP reset, then DMA setup, then the DSP commands that start the transfer.
 */
#include "tests/support/machine_support.h"

#include <stdio.h>

#include <string>

#include "platform/host/cpu.h"
#include "platform/host/dma8237.h"
#include "platform/host/port_bus.h"

namespace {
// The trace hook is a plain function without an object argument, so it finds its log here. A
// second PortLog would take this pointer over, and destroying either one ends tracing for both.
PortLog *active_log = nullptr;

void trace(uint16_t port, uint8_t value, bool is_write) {
    if (active_log) active_log->accesses.push_back(PortAccess{port, value, is_write, cpu_gate_is_open()});
}

uint8_t read_register(bool slave, uint8_t ocw3) {
    const uint16_t command = slave ? 0xA0 : 0x20;
    port_out(command, ocw3);
    const uint8_t value = port_in(command);
    // The 8259 keeps the last register selection, so without this an ISR choice would carry over
    // into later command port reads by the code under test.
    port_out(command, 0x0A);
    return value;
}
}  // namespace

PortLog::PortLog() {
    active_log = this;
    port_bus_trace = trace;
}

PortLog::~PortLog() {
    port_bus_trace = nullptr;
    active_log = nullptr;
}

std::vector<uint8_t> PortLog::writes_to(uint16_t port) const {
    std::vector<uint8_t> values;
    for (const PortAccess &a : accesses)
        if (a.write && a.port == port) values.push_back(a.value);
    return values;
}

std::vector<PortAccess> PortLog::writes_to_any(std::initializer_list<uint16_t> ports) const {
    std::vector<PortAccess> found;
    for (const PortAccess &a : accesses)
        for (uint16_t port : ports)
            if (a.write && a.port == port) found.push_back(a);
    return found;
}

size_t PortLog::count(uint16_t port, uint8_t value, bool write) const {
    size_t n = 0;
    for (const PortAccess &a : accesses)
        if (a.port == port && a.value == value && a.write == write) ++n;
    return n;
}

uint8_t pic_in_service(bool slave) { return read_register(slave, 0x0B); }
uint8_t pic_requests(bool slave) { return read_register(slave, 0x0A); }
// Masks of 0xFF on the slave and 0xB8 on the master give 0xFFB8. These are port reads, so an
// active PortLog records them.
uint16_t pic_masks() { return (uint16_t)(port_in(0xA1) << 8 | port_in(0x21)); }

MachineRecord machine_record() {
    MachineRecord record;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int v = 0; v < 256; ++v) record.vectors[v] = interrupt_vector_get((uint8_t)v);
    record.masks = pic_masks();
    for (int c = 0; c < 8; ++c) {
        // Index 6 is channel 2 of the second controller. Reading the model's fields instead of its
        // ports leaves the byte flip-flops alone and adds nothing to a PortLog.
        const Dma8237Channel &ch = (c < 4 ? dma8237 : dma8237_second).channel[c & 3];
        record.dma[c] = {ch.masked, ch.current_address, ch.current_count, ch.page};
    }
    return record;
}

std::string machine_record_differences(const MachineRecord &before, const MachineRecord &after) {
    std::string text;
    // The longest DMA clause, with both sides unmasked, takes 76 characters, so it fits.
    char line[96];
    if (before.masks != after.masks) {
        snprintf(line, sizeof line, "masks %04X became %04X; ", before.masks, after.masks);
        text += line;
    }
    for (int c = 0; c < 8; ++c) {
        const MachineRecord::DmaChannelRecord &b = before.dma[c], &a = after.dma[c];
        if (b.masked == a.masked && b.address == a.address && b.count == a.count && b.page == a.page) continue;
        snprintf(line, sizeof line, "DMA channel %d %s %04X/%04X page %02X became %s %04X/%04X page %02X; ", c,
                 b.masked ? "masked" : "unmasked", b.address, b.count, b.page, a.masked ? "masked" : "unmasked",
                 a.address, a.count, a.page);
        text += line;
    }
    for (int v = 0; v < 256; ++v) {
        if (far_pointer_equal(before.vectors[v], after.vectors[v])) continue;
        snprintf(line, sizeof line, "vector %02X %04X:%08X became %04X:%08X; ", v,
                 before.vectors[v].selector, before.vectors[v].offset, after.vectors[v].selector,
                 after.vectors[v].offset);
        text += line;
    }
    return text;
}

namespace {

// The 8237's 16-bit registers take their low byte first, then the high one (flip-flop cleared).
void dma_write_word(uint16_t port, uint16_t value) {
    port_out(port, (uint8_t)value);
    port_out(port, (uint8_t)(value >> 8));
}

}  // namespace

const uint16_t DMA_PAGE_PORTS[4] = {0x87, 0x83, 0x81, 0x82};

// Channels 0 to 3 only, as these are the first controller's ports. For channel 1 and physical
// 0x12345, port 2 takes 0x2345, port 3 the count and page port 0x83 takes 0x01. The page does not
// advance with the address, so a buffer must not cross a 64 KB boundary.
void dma_program(uint8_t channel, uint8_t mode, uint32_t physical, uint16_t count) {
    // Bit 2 sets the channel's mask, which keeps it from transferring with a half-written address
    // or count.
    port_out(0x0A, (uint8_t)(channel | 4));
    // Any write here clears the flip-flop, so that the next byte counts as a low one.
    port_out(0x0C, 0);
    port_out(0x0B, (uint8_t)(mode | channel));
    dma_write_word((uint16_t)(channel * 2), (uint16_t)physical);
    dma_write_word((uint16_t)(channel * 2 + 1), count);
    port_out(DMA_PAGE_PORTS[channel & 3], (uint8_t)(physical >> 16));
    port_out(0x0A, channel);
}

void dma_program_playback(uint8_t channel, uint32_t physical, uint16_t count) {
    dma_program(channel, 0x58, physical, count);
}

uint32_t dma_channel_address(uint8_t channel) {
    port_out(0x0C, 0);
    const uint8_t low = port_in((uint16_t)(channel * 2));
    const uint8_t high = port_in((uint16_t)(channel * 2));
    return (uint32_t)port_in(DMA_PAGE_PORTS[channel & 3]) << 16 | (uint32_t)(high << 8 | low);
}

uint16_t dma_channel_count(uint8_t channel) {
    port_out(0x0C, 0);
    const uint8_t low = port_in((uint16_t)(channel * 2 + 1));
    const uint8_t high = port_in((uint16_t)(channel * 2 + 1));
    return (uint16_t)(low | high << 8);
}

// The base count changes too, so an auto-initialised channel goes on reloading this count, not the
// one dma_program wrote. Address and page stay as they are.
void dma_set_count(uint8_t channel, uint16_t count) {
    port_out(0x0A, (uint8_t)(channel | 4));
    port_out(0x0C, 0);
    dma_write_word((uint16_t)(channel * 2 + 1), count);
    port_out(0x0A, channel);
}

void dsp_send(uint16_t base, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) port_out((uint16_t)(base + 0xC), b);
}

uint8_t dsp_reset_handshake(uint16_t base) {
    port_out((uint16_t)(base + 6), 1);
    port_out((uint16_t)(base + 6), 0);
    return port_in((uint16_t)(base + 0xA));
}

bool dsp_start_playback(uint16_t base, uint32_t buffer, uint16_t block_length_minus_1) {
    if (dsp_reset_handshake(base) != 0xAA) return false;
    // The 8237 takes the length minus one, hence 1023 for 1024 bytes. It must be ready before the
    // 0x14 command makes the DSP request data.
    dma_program_playback(1, buffer, 1023);
    // Speaker on, then the time constant: 1000000 / (256 - 211) is 22222 Hz. 0x14 takes the block
    // length low byte first, so 255 goes out as 0xFF, 0x00 and plays 256 bytes.
    dsp_send(base, {0xD1, 0x40, 211, 0x14, (uint8_t)block_length_minus_1,
                    (uint8_t)(block_length_minus_1 >> 8)});
    return true;
}

int CountingHandler::calls = 0;
bool CountingHandler::slave_eoi = false;
bool CountingHandler::send_eoi = true;

int CountingHandler::body() {
    ++calls;
    if (send_eoi) {
        // A slave interrupt reaches the CPU through the master's cascade input, so both
        // controllers hold it in service and both need an EOI.
        if (slave_eoi) port_out(0xA0, 0x20);
        port_out(0x20, 0x20);
    }
    return 0;
}

// The fields are static and outlive a test, so counts and EOI choices carry over until this is
// called.
void CountingHandler::reset(bool slave, bool eoi) {
    calls = 0;
    slave_eoi = slave;
    send_eoi = eoi;
}
