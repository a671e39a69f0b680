/*
 * Carves one arena block into the renderer's buffers and tables, fills them in and starts DMA on
 * the modelled 8237, the only device it attaches to the port bus.
 */
#include "tests/support/render_setup.h"

#include <string.h>

#include "mixer/render.h"
#include "output/device.h"
#include "output/output_state.h"
#include "platform/host/arena.h"
#include "platform/host/dma8237.h"
#include "platform/host/port_bus.h"

void render_setup_by_hand(uint32_t block_physical, uint16_t voice_count, uint8_t dma_channel,
                          uint16_t mix_rate) {
    port_bus_detach_all();
    dma8237_reset();
    dma8237_attach();
    uint8_t *block = arena_base() + block_physical;
    output_state = OutputState{};
    output_state.sum_buffer = (int32_t *)block;
    output_state.output_table = block + 0x800;
    output_state.dma_buffer = block + 0x1000;
    // Rounds up to the next multiple of 256: block 0x20010 puts the table at 0x21410 + 0xF0 =
    // 0x21500. The outer remainder turns a padding of 256 into 0 for a block already aligned.
    output_state.volume_table = (int8_t *)(block + 0x1400 + (256 - block_physical % 256) % 256);
    output_state.voice_count = voice_count;
    output_state.mix_rate = mix_rate;
    output_state.dma_channel = dma_channel;
    output_state.tick_handler = empty_tick_handler;
    output_state.samples_per_tick = 256;
    volume_table_build(output_state.volume_table);
    output_table_build(output_state.output_table);
    // 0x80 is the midpoint of unsigned 8-bit samples, hence silence.
    memset(output_state.dma_buffer, 0x80, DMA_BUFFER_BYTES);
    dma_start();
}
