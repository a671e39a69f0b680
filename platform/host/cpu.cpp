#include "platform/host/cpu.h"

#include "platform/platform.h"

CpuGate cpu_gate = {true, 0};

namespace {
// The foreground holds the machine lock for the whole closed stretch; a second disable does not
// take it again, since one enable opens the gate however many disables came before.
bool gate_holds_lock = false;
}  // namespace

void (*cpu_gate_opened)(void) = nullptr;
void (*cpu_lock_acquire)(void) = nullptr;
void (*cpu_lock_release)(void) = nullptr;
CpuGateCounts cpu_gate_counts = {0, 0};

void cpu_enter_handler(void) { ++cpu_gate.handler_depth; }
void cpu_leave_handler(void) { --cpu_gate.handler_depth; }
bool cpu_in_handler(void) { return cpu_gate.handler_depth > 0; }

void cpu_reset(void) {
    cpu_gate.open = true;
    cpu_gate.handler_depth = 0;
    gate_holds_lock = false;
    cpu_gate_counts = CpuGateCounts{0, 0};
}

void interrupts_disable(void) {
    cpu_lock();
    ++cpu_gate_counts.disables;
    cpu_gate.open = false;
    if (cpu_gate.handler_depth > 0 || gate_holds_lock || !cpu_lock_acquire) {
        cpu_unlock();
        return;
    }
    gate_holds_lock = true;
}

void interrupts_enable(void) {
    cpu_lock();
    ++cpu_gate_counts.enables;
    // A handler never opens the gate for itself: the interrupt return does that.
    if (cpu_gate.handler_depth == 0) {
        cpu_gate.open = true;
        if (cpu_gate_opened) cpu_gate_opened();
        if (gate_holds_lock) {
            gate_holds_lock = false;
            cpu_unlock();
        }
    }
    cpu_unlock();
}
