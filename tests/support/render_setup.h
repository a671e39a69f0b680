// The state output_open leaves for the renderer, set up by hand so that renderer and sequencer
// tests run without the DSP, the interrupt controllers or the timer: the block laid out buffer
// first (sums, OutputTable, DMA buffer, 256-aligned VolumeTable), both tables built, the DMA
// buffer silent, the empty tick handler at 256 samples per tick, and the modelled 8237 playing
// the buffer in auto-initialise mode (advance it with dma8237_transfer_byte, as the DSP would).
#pragma once
#include <stdint.h>

void render_setup_by_hand(uint32_t block_physical, uint16_t voice_count, uint8_t dma_channel,
                          uint16_t mix_rate = 22222);
