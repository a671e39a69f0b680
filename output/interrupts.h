// The timer and card interrupt handlers, and rendering from the foreground in polling mode.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

// The 8254 divisor while the timer drives rendering (not in polling mode): its 1193182 Hz input
// gives about 70.19 interrupts a second. timer_isr adds it to its accumulator, whose carries come
// once per 65536 input ticks on average, the previous handler's standard 18.2 Hz. For a program
// that measures the handlers' share of the processor by the 8254's counts.
constexpr uint16_t TIMER_DIVISOR = 17000;

// Handler bodies: a nonzero result passes the interrupt on to the saved previous handler.
int timer_isr(void);
int card_isr(void);

// timer_isr's work after rendering: the end of interrupt, or passing every interrupt whose
// divisor sum carries on to the previous handler. Result as a handler body's.
int timer_chain(void);

// Renders the due half when the device is open in polling mode; otherwise does nothing.
// Foreground only, from the program's own loop, more often than every 512 samples (23 ms).
void player_poll(void);
