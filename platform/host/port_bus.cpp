#include "platform/host/port_bus.h"

#include "platform/host/cpu.h"
#include "platform/platform.h"

namespace {

struct PortHandlers {
    PortRead read;
    PortWrite write;
};

PortHandlers port_map[65536];
// The ports attached since the last detach lie in attached_low .. attached_high - 1: a PC's
// devices sit in the first 1 KiB of the 64 Ki ports, so a detach clears a few pages of the map,
// and the rest of it is never touched at all.
uint32_t attached_low = 65536;
uint32_t attached_high = 0;

void after_foreground_access() {
    if (port_bus_after_access && cpu_gate_is_open()) port_bus_after_access();
}

}  // namespace

void (*port_bus_after_access)(void) = nullptr;
void (*port_bus_trace)(uint16_t port, uint8_t value, bool is_write) = nullptr;

void port_bus_attach(uint16_t first, uint16_t count, PortRead read, PortWrite write) {
    const uint32_t end = (uint32_t)first + count < 65536 ? (uint32_t)first + count : 65536;
    if (first >= end) return;
    if (first < attached_low) attached_low = first;
    if (end > attached_high) attached_high = end;
    for (uint32_t port = first; port < end; ++port) port_map[port] = PortHandlers{read, write};
}

void port_bus_detach_all(void) {
    for (uint32_t port = attached_low; port < attached_high; ++port)
        port_map[port] = PortHandlers{nullptr, nullptr};
    attached_low = 65536;
    attached_high = 0;
}

uint8_t port_in(uint16_t port) {
    cpu_lock();
    const PortHandlers &handlers = port_map[port];
    uint8_t value = handlers.read ? handlers.read(port) : 0xFF;
    if (port_bus_trace) port_bus_trace(port, value, false);
    after_foreground_access();
    cpu_unlock();
    return value;
}

void port_out(uint16_t port, uint8_t value) {
    cpu_lock();
    const PortHandlers &handlers = port_map[port];
    if (handlers.write) handlers.write(port, value);
    if (port_bus_trace) port_bus_trace(port, value, true);
    after_foreground_access();
    cpu_unlock();
}
