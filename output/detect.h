// Finds the Sound Blaster's port and IRQ line by probing.
#pragma once
#include <stdint.h>

// Result: 0 with port, irq and dma (always 1) filled in; -1 when no DSP answered (all three 0),
// no interrupt arrived (irq 0, dma 1), or the output device is open (nothing written).
// Foreground only: it installs a handler for a moment and waits for the card's interrupt.
int32_t card_detect(uint16_t *port, uint8_t *irq, uint8_t *dma);
