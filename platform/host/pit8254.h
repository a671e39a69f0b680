// Counter 0 of the modelled PC's 8254 interval timer, whose output is IRQ 0.
#pragma once
#include <stdint.h>

// Counter 0 waiting for a control word and count, as at power-on. Attaches ports 0x40..0x43.
void pit8254_reset(void);

// The instant (sim_clock units) of the next rising edge of counter 0's output; UINT64_MAX while
// it is not counting periodically.
uint64_t pit8254_next_edge(void);

// The edge at pit8254_next_edge() has come: pulses IRQ 0 and schedules the next edge.
void pit8254_fire(void);
