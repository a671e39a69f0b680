// The modelled PC's BIOS, as far as interrupts go: what its power-on self test leaves in the
// interrupt controllers, the timer and the vector table, and its interrupt handlers.
#pragma once
#include <stdint.h>

// BIOS data area: timer ticks since midnight (32-bit) and the midnight flag.
constexpr uint32_t BIOS_TICK_COUNT = 0x46C;
constexpr uint32_t BIOS_MIDNIGHT_FLAG = 0x470;
constexpr uint32_t BIOS_TICKS_PER_DAY = 0x1800B0;

// The masks the BIOS leaves: IRQ 0 (timer), 1 (keyboard), 2 (cascade), 6 (floppy) open on the
// master; 9 (the AT's IRQ 2 line), 13 (coprocessor) and 14 (hard disk) open on the slave.
constexpr uint8_t BIOS_MASTER_MASK = 0xB8;
constexpr uint8_t BIOS_SLAVE_MASK = 0x9D;

// Through the ports: initialises both 8259s (bases 0x08 and 0x70) and sets the masks above,
// starts counter 0 of the 8254 at divisor 65536 (18.2 Hz) in mode 3. Then fills the vector
// table: the timer handler at 0x08, the IRQ 2 redirection at 0x71, a handler that ends any other
// hardware interrupt, and an interrupt return everywhere else; and clears the tick count.
void bios_power_on_self_test(void);

uint32_t bios_tick_count(void);
