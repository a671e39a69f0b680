// Where the DMA controller is in the 1024-byte buffer: all the renderer needs of the driver.
#pragma once
#include <stdint.h>

// 1024 minus the channel's current count: 1 .. 1024 while running, the bytes taken plus one.
int32_t dma_position(void);
