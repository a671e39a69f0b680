// The 8237 DMA channel that feeds the DSP: auto-initialised over the DMA buffer, and the
// read-back of its count register that tells the renderer which half is being played.
//
// The fixed format's channel is an 8-bit one (0..3) going round 1024 bytes. Other formats
// (output/output_format.h) set a layout first: more units, two bytes or two words a frame; their
// 16-bit samples come through a channel 5..7 of the second controller, which they program
// themselves, and whose count dma_position reads at 0xC0 + 2 x the first controller's port.
#include <stdint.h>

#include "mixer/render.h"
#include "output/device.h"
#include "output/output_open.h"
#include "output/output_state.h"
#include "platform/platform.h"

namespace {

// Register ports of the 8-bit controller; the 16-bit controller's are 0xC0 + 2 x these.
constexpr uint16_t DMA_MASK = 0x0A;       // channel + 4 masks, channel alone unmasks
constexpr uint16_t DMA_MODE = 0x0B;
constexpr uint16_t DMA_FLIP_FLOP = 0x0C;  // any write: the next byte is the low one
constexpr uint16_t SECOND_CONTROLLER = 0xC0;
constexpr uint8_t FIRST_16BIT_CHANNEL = 5;
constexpr uint8_t LAST_CHANNEL = 7;

// Single transfer, address increment, auto-initialise, read from memory; plus the channel.
constexpr uint8_t MODE_AUTO_INIT_PLAYBACK = 0x58;

// Page registers (address bits 16..23) of channels 0..7: the PC's wiring, not in channel order.
const uint8_t page_port[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};

// Two readings of a running count that are further apart than this were torn: the low byte
// wrapped between the reads of the low and the high byte.
constexpr int16_t READING_TOLERANCE = 16;
// The count moves one unit per sample; a controller that never gives two close readings is
// broken, and the last reading is used rather than polling forever.
constexpr int READINGS_MAX = 256;

// The fixed format's layout until a format sets another.
DmaLayout layout = {DMA_BUFFER_BYTES, 1};

// What a program can read back of the channel the output takes, as it was found: the current
// address and count and the page register (an AT's page registers read back). dma_stop writes
// them back. The masks and modes cannot be read on an 8237; a channel nobody uses is masked (the
// BIOS leaves them so), and dma_stop leaves it masked.
struct FoundChannel {
    uint8_t channel;
    uint8_t taken;
    uint8_t page;
    uint16_t address;
    uint16_t count;
};
FoundChannel found;

bool channel_usable(uint8_t channel) {
    return channel <= 3 || (channel >= FIRST_16BIT_CHANNEL && channel <= LAST_CHANNEL);
}

// A register of the channel's controller, by its number on the 8-bit controller.
uint16_t controller_port(uint8_t channel, uint16_t reg) {
    return channel < 4 ? reg : (uint16_t)(SECOND_CONTROLLER + 2 * reg);
}
uint16_t address_port(uint8_t channel) { return controller_port(channel, (uint16_t)((channel & 3) * 2)); }
uint16_t count_port(uint8_t channel) { return controller_port(channel, (uint16_t)((channel & 3) * 2 + 1)); }

uint16_t read_word(uint16_t port) {
    const uint8_t low = port_in(port);
    const uint8_t high = port_in(port);
    return (uint16_t)(low | high << 8);
}
uint16_t read_count(uint8_t channel) { return read_word(count_port(channel)); }

void write_word(uint16_t port, uint16_t value) {
    port_out(port, (uint8_t)value);
    port_out(port, (uint8_t)(value >> 8));
}

// A card that is not on the channel the driver programs (a wrong D in BLASTER) takes no data:
// the count stays where dma_start left it, nothing is heard, and the renderer, which follows the
// count, never plays the song on. Each reading of the count is noted against the BIOS clock's
// tick count, which the timer keeps at 18.2 a second whether the player renders from it or not.
constexpr uint32_t BIOS_TICK_COUNT = 0x46C;
// A second of the BIOS clock, and enough readings within it that the count was looked at often
// (the timer handler reads it about 70 times a second, a polling loop more often than 43).
constexpr uint32_t STALL_TICKS = 19;
constexpr uint16_t STALL_READINGS = 8;

struct IntakeWatch {
    uint32_t since;          // BIOS tick of the start, or of the first reading of `count`
    uint16_t count;          // the latest reading
    uint16_t same_readings;  // readings of `count` since `since`
    bool have_reading;
    bool moved;              // the count has moved since the start
};
IntakeWatch watch;

uint32_t bios_ticks(void) { return *(volatile uint32_t *)flat_pointer(BIOS_TICK_COUNT); }

void watch_reading(uint16_t reading) {
    IntakeWatch &w = watch;
    // The first reading is measured against the count the channel was programmed with.
    const uint16_t before = w.have_reading ? w.count : (uint16_t)(layout.units - 1);
    w.have_reading = true;
    w.count = reading;
    if (reading == before) {
        if (w.same_readings < STALL_READINGS) ++w.same_readings;
        return;
    }
    w.moved = true;
    w.same_readings = 0;
    w.since = bios_ticks();
}

}  // namespace

void dma_watch_start(void) { watch = IntakeWatch{bios_ticks(), 0, 0, false, false}; }

OutputIntake output_intake(void) {
    if (!output_state.is_open) return OUTPUT_INTAKE_NOT_YET;
    interrupts_disable();
    const IntakeWatch w = watch;
    interrupts_enable();
    // Ticks run back at midnight; the wait then starts again.
    const uint32_t now = bios_ticks();
    if (now >= w.since && now - w.since >= STALL_TICKS && w.same_readings >= STALL_READINGS)
        return OUTPUT_INTAKE_STALLED;
    return w.moved ? OUTPUT_INTAKE_TAKING : OUTPUT_INTAKE_NOT_YET;
}

void dma_set_layout(DmaLayout next) { layout = next; }

void dma_take(uint8_t channel) {
    if (!channel_usable(channel)) return;
    port_out(controller_port(channel, DMA_FLIP_FLOP), 0);
    found.address = read_word(address_port(channel));
    found.count = read_count(channel);
    found.page = port_in(page_port[channel]);
    found.channel = channel;
    found.taken = 1;
}

void dma_start(void) {
    const uint8_t channel = output_state.dma_channel;
    if (channel > 3) return;  // a word channel is the formats' own (output/output_format.cpp)
    const uint32_t address = physical_address(output_state.dma_buffer);
    const uint16_t count = (uint16_t)(layout.units - 1);  // the 8237 moves count + 1 bytes

    port_out(DMA_MASK, (uint8_t)(channel + 4));
    port_out(DMA_FLIP_FLOP, 0);
    port_out(DMA_MODE, (uint8_t)(MODE_AUTO_INIT_PLAYBACK + channel));
    port_out(address_port(channel), (uint8_t)address);
    port_out(address_port(channel), (uint8_t)(address >> 8));
    port_out(count_port(channel), (uint8_t)count);
    port_out(count_port(channel), (uint8_t)(count >> 8));
    port_out(page_port[channel], (uint8_t)(address >> 16));
    port_out(DMA_MASK, channel);
}

void dma_stop(void) {
    const uint8_t channel = output_state.dma_channel;
    if (!channel_usable(channel)) return;
    port_out(controller_port(channel, DMA_MASK), (uint8_t)((channel & 3) + 4));
    if (!found.taken || found.channel != channel) return;
    // Written to a masked channel, the base and current registers both take the values found.
    port_out(controller_port(channel, DMA_FLIP_FLOP), 0);
    write_word(address_port(channel), found.address);
    write_word(count_port(channel), found.count);
    port_out(page_port[channel], found.page);
    found.taken = 0;
}

int32_t dma_position(void) {
    const uint8_t channel = output_state.dma_channel;
    if (!channel_usable(channel)) return 0;

    port_out(controller_port(channel, DMA_FLIP_FLOP), 0);
    uint16_t reading = read_count(channel);
    for (int readings = 1; readings < READINGS_MAX; ++readings) {
        const uint16_t earlier = reading;
        reading = read_count(channel);
        const int16_t difference = (int16_t)(uint16_t)(earlier - reading);
        if (difference >= -READING_TOLERANCE && difference <= READING_TOLERANCE) break;
    }
    watch_reading(reading);
    // In frames: the count of a frame's last unit is a multiple of units_per_frame.
    if (layout.units_per_frame == 1) return (uint16_t)(layout.units - reading);
    return (int32_t)((layout.units - (uint32_t)reading + layout.units_per_frame - 1) /
                     layout.units_per_frame);
}
