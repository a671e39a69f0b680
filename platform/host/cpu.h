// The modelled CPU's interrupt gate. The foreground closes and opens it; a handler runs with it
// held. Whenever it opens, the machine's pending-interrupt hook runs.
#pragma once
#include <stdint.h>

bool cpu_gate_is_open(void);

// Runs an interrupt handler body with the gate held, as the CPU does on taking an interrupt.
void cpu_enter_handler(void);
void cpu_leave_handler(void);
bool cpu_in_handler(void);

// Called when the gate opens (and by the machine's clock): delivers what is pending. Null: nothing.
extern void (*cpu_gate_opened)(void);

// Counts of gate operations, for tests that check writes were made with interrupts disabled.
struct CpuGateCounts {
    uint32_t disables;
    uint32_t enables;
};
extern CpuGateCounts cpu_gate_counts;

void cpu_reset(void);  // gate open, not in a handler, counts zero
