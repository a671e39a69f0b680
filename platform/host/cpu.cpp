#include "platform/host/cpu.h"

#include "platform/platform.h"

namespace {
bool gate_open = true;
int handler_depth = 0;
}  // namespace

void (*cpu_gate_opened)(void) = nullptr;
CpuGateCounts cpu_gate_counts = {0, 0};

bool cpu_gate_is_open(void) { return gate_open && handler_depth == 0; }

void cpu_enter_handler(void) { ++handler_depth; }
void cpu_leave_handler(void) { --handler_depth; }
bool cpu_in_handler(void) { return handler_depth > 0; }

void cpu_reset(void) {
    gate_open = true;
    handler_depth = 0;
    cpu_gate_counts = CpuGateCounts{0, 0};
}

void interrupts_disable(void) {
    ++cpu_gate_counts.disables;
    gate_open = false;
}

void interrupts_enable(void) {
    ++cpu_gate_counts.enables;
    // A handler never opens the gate for itself: the interrupt return does that.
    if (handler_depth > 0) return;
    gate_open = true;
    if (cpu_gate_opened) cpu_gate_opened();
}
