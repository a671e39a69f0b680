// The modelled CPU's interrupt gate. The foreground closes and opens it; a handler runs with it
// held. Whenever it opens, the machine's pending-interrupt hook runs.
#pragma once
#include <stdint.h>

// The gate's state, read on every port access (hence inline); only the calls below change it.
struct CpuGate {
    bool open;          // the foreground's disable / enable
    int handler_depth;  // handlers running (a handler holds the gate closed)
};
extern CpuGate cpu_gate;

inline bool cpu_gate_is_open(void) { return cpu_gate.open && cpu_gate.handler_depth == 0; }

// Runs an interrupt handler body with the gate held, as the CPU does on taking an interrupt.
void cpu_enter_handler(void);
void cpu_leave_handler(void);
bool cpu_in_handler(void);

// Called when the gate opens (and by the machine's clock): delivers what is pending. Null: nothing.
extern void (*cpu_gate_opened)(void);

// Live time runs the machine's clock on a thread of its own; this lock keeps it out while the
// foreground touches the machine. Taken re-entrantly around every port access and vector table
// access, and held from interrupts_disable to interrupts_enable, so that no handler runs while
// the gate is closed. Both null in simulated time (one thread, no locking).
extern void (*cpu_lock_acquire)(void);
extern void (*cpu_lock_release)(void);

inline void cpu_lock(void) {
    if (cpu_lock_acquire) cpu_lock_acquire();
}
inline void cpu_unlock(void) {
    if (cpu_lock_release) cpu_lock_release();
}

// Counts of gate operations, for tests that check writes were made with interrupts disabled.
struct CpuGateCounts {
    uint32_t disables;
    uint32_t enables;
};
extern CpuGateCounts cpu_gate_counts;

void cpu_reset(void);  // gate open, not in a handler, counts zero
