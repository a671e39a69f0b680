// The BIOS of the modelled PC: power-on set-up of the interrupt hardware and vectors, and the
// interrupt handlers a program finds installed.
//
// Handlers, as host code bodies behind the vector table:
//   0x08 timer (IRQ 0): counts ticks in the BIOS data area (0x46C, 1573040 a day, then the
//        midnight flag at 0x470), ends the interrupt at the master
//   0x71 IRQ 9: on an AT a card's IRQ 2 pin arrives here; ends it at the slave and issues int 0x0A,
//        where software written for the PC's IRQ 2 hooks it
//   0x09 .. 0x0F, 0x70, 0x72 .. 0x77, other hardware interrupts: ends whatever is in service
//   everything else: an interrupt return
//
// Left out: the user timer hook int 0x1C, the keyboard (the console does that), disk and clock
// services, and the BIOS's masking of unexpected interrupt lines.
#include "platform/host/bios.h"

#include <string.h>

#include "platform/host/dos_extender.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t MASTER_COMMAND = 0x20;
constexpr uint16_t MASTER_DATA = 0x21;
constexpr uint16_t SLAVE_COMMAND = 0xA0;
constexpr uint16_t SLAVE_DATA = 0xA1;
constexpr uint16_t PIT_COUNTER_0 = 0x40;
constexpr uint16_t PIT_CONTROL = 0x43;

constexpr uint8_t ICW1_EDGE_CASCADE_ICW4 = 0x11;
constexpr uint8_t ICW3_MASTER_SLAVE_ON_2 = 0x04;
constexpr uint8_t ICW3_SLAVE_ID_2 = 0x02;
constexpr uint8_t ICW4_8086 = 0x01;
constexpr uint8_t OCW3_READ_IRR = 0x0A;
constexpr uint8_t OCW3_READ_ISR = 0x0B;
constexpr uint8_t EOI = 0x20;
constexpr uint8_t PIT_COUNTER_0_MODE_3 = 0x36;

constexpr uint8_t MASTER_BASE = 0x08;
constexpr uint8_t SLAVE_BASE = 0x70;
constexpr uint8_t IRQ2_VECTOR = MASTER_BASE + 2;
constexpr uint8_t IRQ9_VECTOR = SLAVE_BASE + 1;

uint8_t *bios_data(uint32_t address) { return static_cast<uint8_t *>(flat_pointer(address)); }

int bios_timer(void) {
    uint32_t ticks;
    memcpy(&ticks, bios_data(BIOS_TICK_COUNT), sizeof ticks);
    if (++ticks >= BIOS_TICKS_PER_DAY) {
        ticks = 0;
        *bios_data(BIOS_MIDNIGHT_FLAG) = 1;
    }
    memcpy(bios_data(BIOS_TICK_COUNT), &ticks, sizeof ticks);
    port_out(MASTER_COMMAND, EOI);
    return 0;
}

int bios_irq9_redirect(void) {
    port_out(SLAVE_COMMAND, EOI);
    interrupt_dispatch(IRQ2_VECTOR);
    return 0;
}

uint8_t in_service(uint16_t command_port) {
    port_out(command_port, OCW3_READ_ISR);
    const uint8_t isr = port_in(command_port);
    port_out(command_port, OCW3_READ_IRR);
    return isr;
}

// Ends whatever hardware interrupt is in service; a software interrupt finds nothing to end.
int bios_unexpected_irq(void) {
    const uint8_t master = in_service(MASTER_COMMAND);
    if (!master) return 0;
    // Line 2 the highest in service: the interrupt came from the slave.
    if ((master & 7) == 4 && in_service(SLAVE_COMMAND)) port_out(SLAVE_COMMAND, EOI);
    port_out(MASTER_COMMAND, EOI);
    return 0;
}

int bios_iret(void) { return 0; }

void initialise_pic(uint16_t command, uint16_t data, uint8_t base, uint8_t icw3, uint8_t mask) {
    port_out(command, ICW1_EDGE_CASCADE_ICW4);
    port_out(data, base);
    port_out(data, icw3);
    port_out(data, ICW4_8086);
    port_out(data, mask);
}

bool hardware_vector(int vector) {
    return (vector >= MASTER_BASE && vector < MASTER_BASE + 8) ||
           (vector >= SLAVE_BASE && vector < SLAVE_BASE + 8);
}

}  // namespace

void bios_power_on_self_test(void) {
    initialise_pic(MASTER_COMMAND, MASTER_DATA, MASTER_BASE, ICW3_MASTER_SLAVE_ON_2, BIOS_MASTER_MASK);
    initialise_pic(SLAVE_COMMAND, SLAVE_DATA, SLAVE_BASE, ICW3_SLAVE_ID_2, BIOS_SLAVE_MASK);

    port_out(PIT_CONTROL, PIT_COUNTER_0_MODE_3);
    port_out(PIT_COUNTER_0, 0);
    port_out(PIT_COUNTER_0, 0);

    const FarPointer iret = isr_entry(bios_iret, nullptr);
    const FarPointer unexpected = isr_entry(bios_unexpected_irq, nullptr);
    for (int vector = 0; vector < 256; ++vector)
        interrupt_vector_set((uint8_t)vector, hardware_vector(vector) ? unexpected : iret);
    interrupt_vector_set(MASTER_BASE, isr_entry(bios_timer, nullptr));
    interrupt_vector_set(IRQ9_VECTOR, isr_entry(bios_irq9_redirect, nullptr));

    memset(bios_data(BIOS_TICK_COUNT), 0, 4);
    *bios_data(BIOS_MIDNIGHT_FLAG) = 0;
}

uint32_t bios_tick_count(void) {
    uint32_t ticks;
    memcpy(&ticks, bios_data(BIOS_TICK_COUNT), sizeof ticks);
    return ticks;
}
