// The ports and command bytes of the PC's devices that the driver, its handlers and card
// detection program: the Sound Blaster DSP (offsets from its base), the 8259s and the 8254.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

// ---- Sound Blaster DSP, offsets from the base port ---------------------------------------------
constexpr uint16_t DSP_RESET = 0x6;
constexpr uint16_t DSP_READ_DATA = 0xA;
constexpr uint16_t DSP_WRITE = 0xC;        // a read's bit 7 set: not ready for a byte
constexpr uint16_t DSP_READ_STATUS = 0xE;  // a read's bit 7 set: a byte is waiting; the read
                                           // also acknowledges the DSP's 8-bit interrupt
constexpr uint8_t DSP_BUSY = 0x80;
constexpr uint8_t DSP_DATA_WAITING = 0x80;
constexpr uint8_t DSP_RESET_ANSWER = 0xAA;

// DSP commands.
constexpr uint8_t DSP_SPEAKER_ON = 0xD1;
constexpr uint8_t DSP_SPEAKER_OFF = 0xD3;
constexpr uint8_t DSP_TIME_CONSTANT = 0x40;
constexpr uint8_t DSP_SINGLE_CYCLE_8BIT = 0x14;
constexpr uint8_t DSP_BLOCK_LENGTH_LOW = 0xFF;  // 65536 bytes, length - 1 low byte first
constexpr uint8_t DSP_BLOCK_LENGTH_HIGH = 0xFF;
constexpr uint8_t DSP_RAISE_IRQ = 0xF2;

// ---- 8259 interrupt controllers ------------------------------------------------------------------
constexpr uint16_t PIC_MASTER_COMMAND = 0x20;
constexpr uint16_t PIC_MASTER_MASK = 0x21;
constexpr uint16_t PIC_SLAVE_COMMAND = 0xA0;
constexpr uint16_t PIC_SLAVE_MASK = 0xA1;
constexpr uint8_t END_OF_INTERRUPT = 0x20;
constexpr uint8_t FIRST_SLAVE_IRQ = 8;

// The sixteen lines' mask bits, line n at bit n. The slave's register is read first: the order of
// two port reads must not be left to the compiler.
inline uint16_t pic_read_masks(void) {
    const uint8_t slave = port_in(PIC_SLAVE_MASK);
    const uint8_t master = port_in(PIC_MASTER_MASK);
    return (uint16_t)(slave << 8 | master);
}

// Ends an interrupt of an IRQ line: a line of the slave controller needs its own end of interrupt
// before the master's, which took it through the cascade.
inline void pic_end_of_interrupt(uint8_t irq) {
    if (irq >= FIRST_SLAVE_IRQ) port_out(PIC_SLAVE_COMMAND, END_OF_INTERRUPT);
    port_out(PIC_MASTER_COMMAND, END_OF_INTERRUPT);
}

// ---- 8254 counter 0 --------------------------------------------------------------------------------
constexpr uint16_t PIT_COUNTER_0 = 0x40;
constexpr uint16_t PIT_CONTROL = 0x43;
constexpr uint8_t PIT_COUNTER_0_MODE_3 = 0x36;  // counter 0, low then high byte, mode 3, binary
// TIMER_DIVISOR, the divisor while the timer drives rendering, is in output/interrupts.h.
constexpr uint16_t TIMER_DIVISOR_STANDARD = 0;  // 65536
constexpr uint8_t TIMER_IRQ = 0;
