// Where the DMA controller is in the 1024-byte buffer: all the renderer needs of the driver.
#pragma once
#include <stdint.h>

// 1024 minus the channel's current count: 1 .. 1024 while running, the bytes taken plus one.
int32_t dma_position(void);

// Whether the card takes the data, as the readings of the count (dma_position's, the renderer's)
// show it against the BIOS clock: NOT_YET from the output's start until the count first moves,
// TAKING from then on, STALLED once it has stood still for about a second (19 ticks of the BIOS
// clock, over at least 8 readings). NOT_YET too while the output is closed. Foreground only.
enum DmaIntake { DMA_INTAKE_NOT_YET, DMA_INTAKE_TAKING, DMA_INTAKE_STALLED };
DmaIntake dma_intake(void);
// The watch starts afresh: every way of opening the output calls it.
void dma_watch_start(void);
