// The two cascaded 8259A interrupt controllers of the modelled PC (master at 0x20, slave at 0xA0
// on the master's input 2). Devices drive their request lines; the machine asks for the next
// interrupt to take whenever the CPU's gate is open.
#pragma once
#include <stdint.h>

constexpr uint8_t PIC_CASCADE_LINE = 2;  // the master's input wired to the slave's output

// Both controllers at power-on: every line masked, nothing requested or in service, waiting for
// initialisation (the BIOS's power-on self test gives them their bases). Attaches their ports.
void pic8259_reset(void);

// The level of an interrupt line 0 .. 15. A rising edge latches a request (edge-triggered mode).
// Line 2 is the cascade input inside the master; setting it does nothing.
void pic8259_set_line(uint8_t line, bool high);

// The CPU's interrupt acknowledge: when an unmasked request outranks everything in service, marks
// it in service and gives its vector. Result: false when nothing is to be taken.
bool pic8259_acknowledge(uint8_t *vector);

// The base vectors programmed by the last initialisation (ICW2) of each controller.
uint8_t pic8259_base_vector(bool slave);
