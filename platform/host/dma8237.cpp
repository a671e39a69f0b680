// The modelled 8237 DMA controller (the PC's first controller: 8-bit channels 0..3).
//
// Modelled: per channel the base and current address and count registers, the mode register,
// the mask bit and the page register; the byte flip-flop shared by all address and count ports
// (low byte first, cleared by 0x0C, by master clear and by reset); read-back of the current
// address and count; single, demand and block transfers from memory with address increment or
// decrement, taken by the device one byte at a time (dma8237_transfer_byte) or as a run of such
// transfers (dma8237_transfer_bytes); terminal count when the count passes 0, which sets the
// channel's status bit and either reloads base into current (auto-initialise) or leaves the count
// at 0xFFFF and masks the channel, as the real part does.
//
// Port map:
//   0x00, 0x02, 0x04, 0x06   channel 0..3 address, low then high byte (writes base and current)
//   0x01, 0x03, 0x05, 0x07   channel 0..3 count, likewise; reads give the current register
//   0x08   write: command register (stored only); read: status, terminal-count bits cleared
//   0x09   request register: ignored
//   0x0A   single mask: bits 0..1 channel, bit 2 set = mask, clear = unmask
//   0x0B   mode: bits 0..1 channel, 2..3 transfer type, 4 auto-initialise, 5 decrement, 6..7 mode
//   0x0C   any write clears the flip-flop
//   0x0D   write: master clear (as reset); read: temporary register, reads 0
//   0x0E   any write unmasks all four channels
//   0x0F   write all mask bits: bits 0..3
//   0x87, 0x83, 0x81, 0x82   page registers of channels 0, 1, 2, 3
//
// Knowingly left out: the 16-bit controller (channels 4..7) and cascade, memory-to-memory and
// write-to-memory transfers (a device gets nothing from them), verify transfers, DREQ/DACK
// timing and priorities (the device pulls bytes when it wants them), the request register and
// the request bits of the status register, and the command register's effects.
#include "platform/host/dma8237.h"

#include <string.h>

#include "platform/host/port_bus.h"
#include "platform/platform.h"

Dma8237 dma8237;

namespace {

// Offsets from the controller's base port 0x00.
enum Register : uint16_t {
    REG_ADDRESS_0 = 0x00,      // channel c: 2c address, 2c + 1 count
    REG_COUNT_3 = 0x07,
    REG_COMMAND_STATUS = 0x08,
    REG_REQUEST = 0x09,
    REG_SINGLE_MASK = 0x0A,
    REG_MODE = 0x0B,
    REG_CLEAR_FLIP_FLOP = 0x0C,
    REG_MASTER_CLEAR = 0x0D,
    REG_CLEAR_MASKS = 0x0E,
    REG_WRITE_MASKS = 0x0F,
};
constexpr uint16_t CONTROLLER_PORTS = 0x10;

// Page register ports: the PC's wiring, not in channel order.
enum PagePort : uint16_t {
    PAGE_CHANNEL_2 = 0x81,
    PAGE_CHANNEL_3 = 0x82,
    PAGE_CHANNEL_1 = 0x83,
    PAGE_CHANNEL_0 = 0x87,
};
const uint16_t page_port[DMA8237_CHANNELS] = {PAGE_CHANNEL_0, PAGE_CHANNEL_1,
                                              PAGE_CHANNEL_2, PAGE_CHANNEL_3};

// Mode register fields.
constexpr uint8_t MODE_TRANSFER_MASK = 0x0C;
constexpr uint8_t MODE_TRANSFER_READ = 0x08;  // memory to device
constexpr uint8_t MODE_AUTO_INIT = 0x10;
constexpr uint8_t MODE_DECREMENT = 0x20;
constexpr uint8_t MODE_SELECT_MASK = 0xC0;
constexpr uint8_t MODE_SELECT_CASCADE = 0xC0;

// Writes one byte of a 16-bit register pair, low byte first as the flip-flop says.
void write_pair(uint16_t &base, uint16_t &current, uint8_t value) {
    if (dma8237.flip_flop_high)
        base = (uint16_t)((base & 0x00FF) | value << 8);
    else
        base = (uint16_t)((base & 0xFF00) | value);
    current = base;
    dma8237.flip_flop_high = !dma8237.flip_flop_high;
}

uint8_t read_pair(uint16_t current) {
    const uint8_t value = dma8237.flip_flop_high ? (uint8_t)(current >> 8) : (uint8_t)current;
    dma8237.flip_flop_high = !dma8237.flip_flop_high;
    return value;
}

uint8_t controller_read(uint16_t port) {
    const uint16_t offset = port;  // the controller's base port is 0x00
    if (offset <= REG_COUNT_3) {
        Dma8237Channel &ch = dma8237.channel[offset >> 1];
        return read_pair((offset & 1) ? ch.current_count : ch.current_address);
    }
    switch (offset) {
        case REG_COMMAND_STATUS: {
            const uint8_t status = dma8237.status;
            dma8237.status = 0;
            return status;
        }
        case REG_MASTER_CLEAR:  // reads the temporary register, used only by memory-to-memory
            return 0;
        default:  // the other registers are write-only
            return 0xFF;
    }
}

void controller_write(uint16_t port, uint8_t value) {
    const uint16_t offset = port;
    if (offset <= REG_COUNT_3) {
        Dma8237Channel &ch = dma8237.channel[offset >> 1];
        if (offset & 1)
            write_pair(ch.base_count, ch.current_count, value);
        else
            write_pair(ch.base_address, ch.current_address, value);
        return;
    }
    switch (offset) {
        case REG_COMMAND_STATUS:
            dma8237.command = value;
            break;
        case REG_REQUEST:
            break;
        case REG_SINGLE_MASK:
            dma8237.channel[value & 3].masked = (value & 4) != 0;
            break;
        case REG_MODE:
            dma8237.channel[value & 3].mode = value;
            break;
        case REG_CLEAR_FLIP_FLOP:
            dma8237.flip_flop_high = false;
            break;
        case REG_MASTER_CLEAR:
            dma8237_reset();
            break;
        case REG_CLEAR_MASKS:
            for (Dma8237Channel &ch : dma8237.channel) ch.masked = false;
            break;
        case REG_WRITE_MASKS:
            for (int c = 0; c < DMA8237_CHANNELS; ++c) dma8237.channel[c].masked = (value >> c) & 1;
            break;
        default:
            break;
    }
}

int page_channel(uint16_t port) {
    switch (port) {
        case PAGE_CHANNEL_0: return 0;
        case PAGE_CHANNEL_1: return 1;
        case PAGE_CHANNEL_2: return 2;
        case PAGE_CHANNEL_3: return 3;
        default: return -1;
    }
}

uint8_t page_read(uint16_t port) {
    const int c = page_channel(port);
    return c < 0 ? 0xFF : dma8237.channel[c].page;
}

void page_write(uint16_t port, uint8_t value) {
    const int c = page_channel(port);
    if (c >= 0) dma8237.channel[c].page = value;
}

// A device's request is answered only by an unmasked channel programmed to read memory.
bool answers(const Dma8237Channel &ch) {
    return !ch.masked && (ch.mode & MODE_TRANSFER_MASK) == MODE_TRANSFER_READ &&
           (ch.mode & MODE_SELECT_MASK) != MODE_SELECT_CASCADE;
}

// The count has passed 0: the channel reports it and either starts over from its base registers
// (auto-initialise) or masks itself.
void terminal_count(uint8_t channel) {
    Dma8237Channel &ch = dma8237.channel[channel];
    dma8237.status |= (uint8_t)(1u << channel);
    if (ch.mode & MODE_AUTO_INIT) {
        ch.current_address = ch.base_address;
        ch.current_count = ch.base_count;
    } else {
        ch.masked = true;
    }
}

}  // namespace

void dma8237_reset(void) {
    memset(&dma8237, 0, sizeof dma8237);
    for (Dma8237Channel &ch : dma8237.channel) ch.masked = true;
}

void dma8237_attach(void) {
    port_bus_attach(REG_ADDRESS_0, CONTROLLER_PORTS, controller_read, controller_write);
    for (uint16_t port : page_port) port_bus_attach(port, 1, page_read, page_write);
}

bool dma8237_transfer_byte(uint8_t channel, uint8_t *byte) {
    if (channel >= DMA8237_CHANNELS) return false;
    Dma8237Channel &ch = dma8237.channel[channel];
    if (!answers(ch)) return false;

    // The address counter has 16 bits; the page register stays, so a transfer wraps within its
    // 64 KiB page rather than crossing into the next.
    const uint32_t physical = (uint32_t)ch.page << 16 | ch.current_address;
    *byte = *(const uint8_t *)flat_pointer(physical);
    ch.current_address = (uint16_t)(ch.current_address + ((ch.mode & MODE_DECREMENT) ? -1 : 1));

    if (ch.current_count-- == 0) terminal_count(channel);  // passed 0
    return true;
}

uint32_t dma8237_transfer_bytes(uint8_t channel, uint8_t *bytes, uint32_t count) {
    if (channel >= DMA8237_CHANNELS) return 0;
    Dma8237Channel &ch = dma8237.channel[channel];
    uint32_t done = 0;
    while (done < count) {
        if (ch.mode & MODE_DECREMENT) {
            if (!dma8237_transfer_byte(channel, bytes + done)) break;
            ++done;
            continue;
        }
        if (!answers(ch)) break;
        // One copy up to terminal count or the end of the page, whichever comes first.
        const uint32_t to_terminal = (uint32_t)ch.current_count + 1;
        const uint32_t to_page_end = 0x10000u - ch.current_address;
        uint32_t run = count - done;
        if (run > to_terminal) run = to_terminal;
        if (run > to_page_end) run = to_page_end;
        const uint32_t physical = (uint32_t)ch.page << 16 | ch.current_address;
        memcpy(bytes + done, flat_pointer(physical), run);
        done += run;
        ch.current_address = (uint16_t)(ch.current_address + run);
        ch.current_count = (uint16_t)(ch.current_count - run);
        if (run == to_terminal) terminal_count(channel);
    }
    return done;
}
