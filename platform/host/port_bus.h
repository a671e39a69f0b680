// The modelled PC's I/O port bus: each device attaches handlers for its range of ports.
// Ports with no device read 0xFF and ignore writes, as on an ISA bus with nothing decoding them.
#pragma once
#include <stdint.h>

typedef uint8_t (*PortRead)(uint16_t port);
typedef void (*PortWrite)(uint16_t port, uint8_t value);

// Attaches a device to ports first .. first + count - 1, replacing whatever was there.
void port_bus_attach(uint16_t first, uint16_t count, PortRead read, PortWrite write);
void port_bus_detach_all(void);

// Test hook: sees every access, from the foreground and from handlers alike, after the device
// has handled it (for a read, with the value read). Null: nothing is traced.
extern void (*port_bus_trace)(uint16_t port, uint8_t value, bool is_write);

// Called after every port access made with the interrupt gate open (that is, by the foreground):
// the machine lets time pass and delivers pending interrupts there. Null: nothing happens.
extern void (*port_bus_after_access)(void);
