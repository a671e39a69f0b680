// Counter 0 of the 8254 programmable interval timer, clocked at 1193182 Hz, output wired to IRQ 0.
//
// Modelled: the control word for counter 0 (access low byte, high byte or low-then-high; mode;
// binary counting), the count written in those bytes (0 means 65536), and modes 2 and 3 (rate
// generator, square wave), in which the output rises once every count input ticks. A control word
// stops the counter until its count is complete, then counting starts on the next input tick; a
// count written while counting takes effect when the current period ends, as on the chip. Times
// are kept in exact input ticks on the simulated clock, so the interrupt rate is exactly
// 1193182 / count per second.
//
// Ports:
//   0x40 counter 0 count (write)          0x43 control word (write)
//   0x41, 0x42 counters 1 and 2: ignored
//
// Left out: counters 1 and 2 (DRAM refresh, PC speaker), reading counts back (counter latch and
// read-back commands are ignored, reads give 0xFF), BCD counting, the gate input, and modes 0, 1,
// 4 and 5, in which this model's counter 0 stays silent.
#include "platform/host/pit8254.h"

#include "platform/host/pic8259.h"
#include "platform/host/port_bus.h"
#include "platform/host/sim_clock.h"

namespace {

constexpr uint16_t PIT_BASE = 0x40;
constexpr uint16_t COUNTER_0 = 0;
constexpr uint16_t CONTROL = 3;

constexpr uint8_t TIMER_IRQ = 0;

// Control word fields.
constexpr uint8_t SELECT_SHIFT = 6;
constexpr uint8_t ACCESS_SHIFT = 4;
constexpr uint8_t ACCESS_LATCH = 0;
constexpr uint8_t ACCESS_LOW = 1;
constexpr uint8_t ACCESS_HIGH = 2;
constexpr uint8_t ACCESS_LOW_HIGH = 3;
constexpr uint8_t MODE_SHIFT = 1;

constexpr uint64_t NEVER = UINT64_MAX;

struct Counter0 {
    uint8_t access;         // ACCESS_LOW, ACCESS_HIGH or ACCESS_LOW_HIGH
    uint8_t mode;           // 0 .. 5
    bool high_byte_next;    // low-then-high access: the low byte has been written
    uint8_t low_byte;
    bool awaiting_count;    // a control word came; counting waits for the count
    uint32_t reload;        // input ticks per period, 1 .. 65536; 0 before the first count
    uint32_t next_reload;   // a count written while counting, applied at the end of the period
    uint64_t next_edge;     // sim_clock instant of the next rising edge of the output
};

Counter0 pit;

bool periodic(uint8_t mode) { return mode == 2 || mode == 3; }

uint64_t next_tick_boundary(uint64_t instant) {
    return (instant + SIM_UNITS_PER_PIT_TICK - 1) / SIM_UNITS_PER_PIT_TICK * SIM_UNITS_PER_PIT_TICK;
}

void count_complete(uint16_t count) {
    const uint32_t ticks = count == 0 ? 65536u : count;
    if (pit.awaiting_count || pit.reload == 0) {
        pit.awaiting_count = false;
        pit.reload = ticks;
        pit.next_reload = 0;
        pit.next_edge = periodic(pit.mode)
                            ? next_tick_boundary(sim_clock_now()) + ticks * SIM_UNITS_PER_PIT_TICK
                            : NEVER;
    } else {
        pit.next_reload = ticks;
    }
}

void counter_write(uint8_t value) {
    switch (pit.access) {
        case ACCESS_LOW:
            count_complete(value);
            break;
        case ACCESS_HIGH:
            count_complete((uint16_t)(value << 8));
            break;
        default:
            if (!pit.high_byte_next) {
                pit.low_byte = value;
                pit.high_byte_next = true;
            } else {
                pit.high_byte_next = false;
                count_complete((uint16_t)(pit.low_byte | value << 8));
            }
            break;
    }
}

void control_write(uint8_t value) {
    if (value >> SELECT_SHIFT != 0) return;  // counters 1, 2 and read-back are not modelled
    const uint8_t access = (value >> ACCESS_SHIFT) & 3;
    if (access == ACCESS_LATCH) return;
    pit.access = access;
    pit.mode = (value >> MODE_SHIFT) & 7;
    if (pit.mode >= 6) pit.mode -= 4;  // 6 and 7 are 2 and 3 on the 8254
    pit.high_byte_next = false;
    pit.awaiting_count = true;
    pit.next_edge = NEVER;
}

uint8_t pit_read(uint16_t) { return 0xFF; }

void pit_write(uint16_t port, uint8_t value) {
    switch (port - PIT_BASE) {
        case COUNTER_0:
            counter_write(value);
            break;
        case CONTROL:
            control_write(value);
            break;
        default:
            break;
    }
}

}  // namespace

void pit8254_reset(void) {
    pit = Counter0{};
    pit.access = ACCESS_LOW_HIGH;
    pit.awaiting_count = true;
    pit.next_edge = NEVER;
    port_bus_attach(PIT_BASE, 4, pit_read, pit_write);
}

uint64_t pit8254_next_edge(void) { return pit.next_edge; }

void pit8254_fire(void) {
    if (pit.next_edge == NEVER) return;
    pic8259_set_line(TIMER_IRQ, true);
    pic8259_set_line(TIMER_IRQ, false);
    if (pit.next_reload) {
        pit.reload = pit.next_reload;
        pit.next_reload = 0;
    }
    pit.next_edge += (uint64_t)pit.reload * SIM_UNITS_PER_PIT_TICK;
}
