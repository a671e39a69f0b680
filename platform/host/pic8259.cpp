// The two 8259A programmable interrupt controllers of a PC/AT, cascaded.
//
// Modelled: for each controller the interrupt request register (edge-triggered: a rising edge of a
// line latches a request), the in-service register, the mask register, fully nested priority
// (line 0 highest; the slave's eight lines rank in the master's slot 2), the interrupt
// acknowledge that gives base + line, non-specific (0x20) and specific (0x60 + line) end of
// interrupt, OCW3 selection of what a read of the command port returns (IRR or ISR), and the
// ICW1..ICW4 initialisation sequence with its base vector.
//
// Ports, offsets from the controller's base (0x20 master, 0xA0 slave):
//   +0 write: ICW1 (bit 4 set), OCW3 (bit 3 set), else OCW2 (end of interrupt)
//   +0 read:  IRR or ISR, as the last OCW3 chose (IRR after initialisation)
//   +1 write: mask register (OCW1), or ICW2..ICW4 during initialisation
//   +1 read:  mask register
//
// Left out: rotating priorities, special mask and special fully nested modes, poll mode,
// level-triggered mode, automatic end of interrupt, and the spurious IRQ 7 / IRQ 15 that a request
// withdrawn before the acknowledge produces.
#include "platform/host/pic8259.h"

#include "platform/host/port_bus.h"

namespace {

constexpr uint16_t MASTER_BASE = 0x20;
constexpr uint16_t SLAVE_BASE = 0xA0;

// Port offsets.
constexpr uint16_t COMMAND = 0;
constexpr uint16_t DATA = 1;

// Command-port write decoding.
constexpr uint8_t ICW1_FLAG = 0x10;
constexpr uint8_t ICW1_NEEDS_ICW4 = 0x01;
constexpr uint8_t ICW1_SINGLE = 0x02;
constexpr uint8_t OCW3_FLAG = 0x08;
constexpr uint8_t OCW3_READ_REGISTER = 0x02;  // bit 1: bit 0 chooses
constexpr uint8_t OCW3_READ_ISR = 0x01;
constexpr uint8_t OCW2_COMMAND_MASK = 0xE0;
constexpr uint8_t OCW2_NON_SPECIFIC_EOI = 0x20;
constexpr uint8_t OCW2_SPECIFIC_EOI = 0x60;

enum class InitStep : uint8_t { none, icw2, icw3, icw4 };

struct Controller {
    uint8_t request;    // IRR
    uint8_t in_service; // ISR
    uint8_t mask;       // IMR
    uint8_t levels;     // present level of each input, for edge detection
    uint8_t base;       // vector of line 0 (ICW2, low 3 bits clear)
    bool read_isr;      // OCW3's choice for command-port reads
    InitStep init;
    bool needs_icw4;
    bool single;
};

struct PicState {
    Controller master;
    Controller slave;
};

PicState pic;

// Lowest-numbered set bit, or 8 for none: line 0 has the highest priority.
int highest_priority(uint8_t bits) { return __builtin_ctz((uint32_t)bits | 0x100u); }

// The line a controller would present to the CPU: the best unmasked request that outranks the
// best line in service. Result 8: none.
int deliverable(const Controller &c, uint8_t requests) {
    const int best = highest_priority(requests & (uint8_t)~c.mask);
    return best < highest_priority(c.in_service) ? best : 8;
}

int slave_output(void) { return deliverable(pic.slave, pic.slave.request); }

uint8_t master_requests(void) {
    uint8_t requests = pic.master.request;
    if (slave_output() < 8) requests |= 1u << PIC_CASCADE_LINE;
    return requests;
}

// The acknowledge of `line`: its request moves into service. Result: the vector it gives.
uint8_t accept(Controller &c, int line) {
    c.in_service |= (uint8_t)(1u << line);
    c.request &= (uint8_t)~(1u << line);
    return (uint8_t)(c.base + line);
}

Controller &controller_of(uint16_t port) { return port >= SLAVE_BASE ? pic.slave : pic.master; }
uint16_t base_of(uint16_t port) { return port >= SLAVE_BASE ? SLAVE_BASE : MASTER_BASE; }

void command_write(Controller &c, uint8_t value) {
    if (value & ICW1_FLAG) {
        // Initialisation clears the mask and everything latched, and reads give the IRR again.
        c.request = 0;
        c.in_service = 0;
        c.mask = 0;
        c.read_isr = false;
        c.needs_icw4 = (value & ICW1_NEEDS_ICW4) != 0;
        c.single = (value & ICW1_SINGLE) != 0;
        c.init = InitStep::icw2;
        return;
    }
    if (value & OCW3_FLAG) {
        if (value & OCW3_READ_REGISTER) c.read_isr = (value & OCW3_READ_ISR) != 0;
        return;
    }
    switch (value & OCW2_COMMAND_MASK) {
        case OCW2_NON_SPECIFIC_EOI: {
            const int line = highest_priority(c.in_service);
            if (line < 8) c.in_service &= (uint8_t)~(1u << line);
            break;
        }
        case OCW2_SPECIFIC_EOI:
            c.in_service &= (uint8_t)~(1u << (value & 7));
            break;
        default:
            break;  // rotation commands are not modelled
    }
}

void data_write(Controller &c, uint8_t value) {
    switch (c.init) {
        case InitStep::icw2:
            c.base = value & 0xF8;
            c.init = c.single ? (c.needs_icw4 ? InitStep::icw4 : InitStep::none) : InitStep::icw3;
            return;
        case InitStep::icw3:
            c.init = c.needs_icw4 ? InitStep::icw4 : InitStep::none;
            return;
        case InitStep::icw4:
            c.init = InitStep::none;
            return;
        case InitStep::none:
            c.mask = value;
            return;
    }
}

uint8_t pic_read(uint16_t port) {
    Controller &c = controller_of(port);
    switch (port - base_of(port)) {
        case COMMAND:
            return c.read_isr ? c.in_service : c.request;
        case DATA:
            return c.mask;
    }
    return 0xFF;
}

void pic_write(uint16_t port, uint8_t value) {
    Controller &c = controller_of(port);
    switch (port - base_of(port)) {
        case COMMAND:
            command_write(c, value);
            break;
        case DATA:
            data_write(c, value);
            break;
    }
}

void controller_reset(Controller &c) {
    c = Controller{};
    c.mask = 0xFF;
}

}  // namespace

void pic8259_reset(void) {
    controller_reset(pic.master);
    controller_reset(pic.slave);
    port_bus_attach(MASTER_BASE, 2, pic_read, pic_write);
    port_bus_attach(SLAVE_BASE, 2, pic_read, pic_write);
}

void pic8259_set_line(uint8_t line, bool high) {
    if (line > 15 || line == PIC_CASCADE_LINE) return;
    Controller &c = line < 8 ? pic.master : pic.slave;
    const uint8_t bit = (uint8_t)(1u << (line & 7));
    if (high && !(c.levels & bit)) c.request |= bit;
    if (high)
        c.levels |= bit;
    else
        c.levels &= (uint8_t)~bit;
}

bool pic8259_acknowledge(uint8_t *vector) {
    // Asked after every port access and every opening of the gate; nearly always nothing is
    // latched on either controller.
    if (!(pic.master.request | pic.slave.request)) return false;
    const int line = deliverable(pic.master, master_requests());
    if (line >= 8) return false;
    // The cascade input is put in service on the master too; the slave then gives the vector.
    const uint8_t master_vector = accept(pic.master, line);
    *vector = line == PIC_CASCADE_LINE ? accept(pic.slave, slave_output()) : master_vector;
    return true;
}

uint8_t pic8259_base_vector(bool slave) { return slave ? pic.slave.base : pic.master.base; }
