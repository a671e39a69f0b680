// The 8237 DMA channel that feeds the DSP: auto-initialised over the 1024-byte DMA buffer, and
// the read-back of its count register that tells the renderer which half is being played.
#include <stdint.h>

#include "mixer/render.h"
#include "output/device.h"
#include "output/output_state.h"
#include "platform/platform.h"

namespace {

// 8237 ports of the 8-bit controller.
constexpr uint16_t DMA_MASK = 0x0A;       // channel + 4 masks, channel alone unmasks
constexpr uint16_t DMA_MODE = 0x0B;
constexpr uint16_t DMA_FLIP_FLOP = 0x0C;  // any write: the next byte is the low one

// Single transfer, address increment, auto-initialise, read from memory; plus the channel.
constexpr uint8_t MODE_AUTO_INIT_PLAYBACK = 0x58;

constexpr uint16_t BUFFER_COUNT = DMA_BUFFER_BYTES - 1;  // the 8237 moves count + 1 bytes

// Page registers (address bits 16..23) of channels 0..3: the PC's wiring, not in channel order.
const uint8_t page_port[4] = {0x87, 0x83, 0x81, 0x82};

// Two readings of a running count that are further apart than this were torn: the low byte
// wrapped between the reads of the low and the high byte.
constexpr int16_t READING_TOLERANCE = 16;
// The count moves one byte per sample; a controller that never gives two close readings is
// broken, and the last reading is used rather than polling forever.
constexpr int READINGS_MAX = 256;

inline uint16_t address_port(uint8_t channel) { return (uint16_t)(channel * 2); }
inline uint16_t count_port(uint8_t channel) { return (uint16_t)(channel * 2 + 1); }

uint16_t read_count(uint8_t channel) {
    const uint8_t low = port_in(count_port(channel));
    const uint8_t high = port_in(count_port(channel));
    return (uint16_t)(low | high << 8);
}

}  // namespace

void dma_start(void) {
    const uint8_t channel = output_state.dma_channel;
    if (channel > 3) return;  // not an 8-bit channel: nothing to program
    const uint32_t address = physical_address(output_state.dma_buffer);

    port_out(DMA_MASK, (uint8_t)(channel + 4));
    port_out(DMA_FLIP_FLOP, 0);
    port_out(DMA_MODE, (uint8_t)(MODE_AUTO_INIT_PLAYBACK + channel));
    port_out(address_port(channel), (uint8_t)address);
    port_out(address_port(channel), (uint8_t)(address >> 8));
    port_out(count_port(channel), (uint8_t)BUFFER_COUNT);
    port_out(count_port(channel), (uint8_t)(BUFFER_COUNT >> 8));
    port_out(page_port[channel], (uint8_t)(address >> 16));
    port_out(DMA_MASK, channel);
}

void dma_stop(void) {
    const uint8_t channel = output_state.dma_channel;
    if (channel > 3) return;
    port_out(DMA_MASK, (uint8_t)(channel + 4));
}

int32_t dma_position(void) {
    const uint8_t channel = output_state.dma_channel;
    if (channel > 3) return 0;

    port_out(DMA_FLIP_FLOP, 0);
    uint16_t reading = read_count(channel);
    for (int readings = 1; readings < READINGS_MAX; ++readings) {
        const uint16_t earlier = reading;
        reading = read_count(channel);
        const int16_t difference = (int16_t)(uint16_t)(earlier - reading);
        if (difference >= -READING_TOLERANCE && difference <= READING_TOLERANCE) break;
    }
    return (uint16_t)(DMA_BUFFER_BYTES - reading);
}
