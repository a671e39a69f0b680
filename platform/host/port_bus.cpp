#include "platform/host/port_bus.h"

#include "platform/host/cpu.h"
#include "platform/platform.h"

namespace {

struct PortHandlers {
    PortRead read;
    PortWrite write;
};

PortHandlers port_map[65536];

void after_foreground_access() {
    if (port_bus_after_access && cpu_gate_is_open()) port_bus_after_access();
}

}  // namespace

void (*port_bus_after_access)(void) = nullptr;
void (*port_bus_trace)(uint16_t port, uint8_t value, bool is_write) = nullptr;

void port_bus_attach(uint16_t first, uint16_t count, PortRead read, PortWrite write) {
    for (uint32_t port = first; port < (uint32_t)first + count && port < 65536; ++port)
        port_map[port] = PortHandlers{read, write};
}

void port_bus_detach_all(void) {
    for (PortHandlers &handlers : port_map) handlers = PortHandlers{nullptr, nullptr};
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
