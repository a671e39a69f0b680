#include "platform/host/cpu.h"

#include "platform/platform.h"

namespace {
bool gate_open = true;
int handler_depth = 0;
// The foreground holds the machine lock for the whole closed stretch; a second disable does not
// take it again, since one enable opens the gate however many disables came before.
bool gate_holds_lock = false;
}  // namespace

void (*cpu_gate_opened)(void) = nullptr;
void (*cpu_lock_acquire)(void) = nullptr;
void (*cpu_lock_release)(void) = nullptr;
CpuGateCounts cpu_gate_counts = {0, 0};

bool cpu_gate_is_open(void) { return gate_open && handler_depth == 0; }

void cpu_enter_handler(void) { ++handler_depth; }
void cpu_leave_handler(void) { --handler_depth; }
bool cpu_in_handler(void) { return handler_depth > 0; }

void cpu_reset(void) {
    gate_open = true;
    handler_depth = 0;
    gate_holds_lock = false;
    cpu_gate_counts = CpuGateCounts{0, 0};
}

void interrupts_disable(void) {
    cpu_lock();
    ++cpu_gate_counts.disables;
    gate_open = false;
    if (handler_depth > 0 || gate_holds_lock || !cpu_lock_acquire) {
        cpu_unlock();
        return;
    }
    gate_holds_lock = true;
}

void interrupts_enable(void) {
    cpu_lock();
    ++cpu_gate_counts.enables;
    // A handler never opens the gate for itself: the interrupt return does that.
    if (handler_depth == 0) {
        gate_open = true;
        if (cpu_gate_opened) cpu_gate_opened();
        if (gate_holds_lock) {
            gate_holds_lock = false;
            cpu_unlock();
        }
    }
    cpu_unlock();
}
