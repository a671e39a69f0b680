// The timer and card interrupt handlers, and rendering from the foreground in polling mode.
#pragma once
#include "platform/platform.h"

// Handler bodies: a nonzero result passes the interrupt on to the saved previous handler.
int timer_isr(void);
int card_isr(void);

// timer_isr's work after rendering: the end of interrupt, or passing every interrupt whose
// divisor sum carries on to the previous handler. Result as a handler body's.
int timer_chain(void);

// Renders the due half when the device is open in polling mode; otherwise does nothing.
// Foreground only, from the program's own loop, more often than every 512 samples (23 ms).
void player_poll(void);
