// The modelled PC's clock. One unit is 1 / 596591000000 s: the least common multiple of the
// 8254's input period (1 / 1193182 s) and the microsecond in which the DSP counts its sample
// period (256 - time constant), so timer interrupts and DSP bytes fall on exact, repeatable
// instants and never drift against each other. A 64-bit count lasts for 357 days.
#pragma once
#include <stdint.h>

constexpr uint64_t SIM_UNITS_PER_SECOND = 596591000000ull;
constexpr uint64_t SIM_UNITS_PER_PIT_TICK = 500000;       // 1193182 ticks per second
constexpr uint64_t SIM_UNITS_PER_MICROSECOND = 596591;
constexpr uint32_t PIT_INPUT_HZ = 1193182;

static_assert(SIM_UNITS_PER_PIT_TICK * PIT_INPUT_HZ == SIM_UNITS_PER_SECOND, "PIT tick");
static_assert(SIM_UNITS_PER_MICROSECOND * 1000000 == SIM_UNITS_PER_SECOND, "microsecond");

// The present instant of the modelled PC, as the devices see it when their ports are accessed.
uint64_t sim_clock_now(void);
