// Where the DMA controller is in the 1024-byte buffer: all the renderer needs of the driver.
#pragma once
#include <stdint.h>

// 1024 minus the channel's current count: 1 .. 1024 while running, the bytes taken plus one.
int32_t dma_position(void);

// The watch behind output_intake (output/output_open.h) starts afresh: every way of opening the
// output calls it.
void dma_watch_start(void);
