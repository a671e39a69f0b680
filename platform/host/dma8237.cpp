// The modelled 8237 DMA controllers of an AT: the first (8-bit channels 0..3) and the second
// (16-bit channels 4..7, channel 4 carrying the first one as its cascade).
//
// Modelled, per controller: per channel the base and current address and count registers, the
// mode register, the mask bit and the page register; the byte flip-flop shared by all address and
// count ports (low byte first, cleared by the clear-flip-flop port, by master clear and by reset);
// read-back of the current address and count; single, demand and block transfers from memory with
// address increment or decrement, taken by the device one unit at a time (dma8237_transfer_byte)
// or as a run of such transfers (dma8237_transfer_bytes, dma8237_transfer_words); terminal count
// when the count passes 0, which sets the channel's status bit and either reloads base into
// current (auto-initialise) or leaves the count at 0xFFFF and masks the channel, as the real part
// does. The second controller moves words: its address and count registers count words, the
// address sent out is the word address shifted left by one with the page register's bits 1..7 as
// address bits 17..23 (its bit 0 is not wired), so a transfer wraps within its 128 KiB block.
//
// Port map of the first controller (the second's registers are at 0xC0 + 2 x the same offset):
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
//   0x8F, 0x8B, 0x89, 0x8A   page registers of channels 4, 5, 6, 7
//
// Knowingly left out: memory-to-memory and write-to-memory transfers (a device gets nothing from
// them), verify transfers, DREQ/DACK timing and priorities (the device pulls units when it wants
// them), the request register and the request bits of the status register, the command
// register's effects, and the cascade's own behaviour (channel 4 answers no device, and the first
// controller works whatever channel 4 holds).
#include "platform/host/dma8237.h"

#include <string.h>

#include "platform/host/port_bus.h"
#include "platform/platform.h"

Dma8237 dma8237;
Dma8237 dma8237_second;

namespace {

// Register numbers within a controller: the first decodes them at ports 0x00 + n, the second
// at 0xC0 + 2n (its address lines are shifted by one, as it moves words).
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
constexpr uint16_t REGISTERS = 0x10;
constexpr uint16_t FIRST_BASE = 0x00;
constexpr uint16_t SECOND_BASE = 0xC0;
constexpr uint16_t SECOND_PORTS = 2 * REGISTERS;  // 0xC0 .. 0xDF; odd ports decode nothing

// Page register ports: the PC's wiring, not in channel order.
enum PagePort : uint16_t {
    PAGE_CHANNEL_2 = 0x81,
    PAGE_CHANNEL_3 = 0x82,
    PAGE_CHANNEL_1 = 0x83,
    PAGE_CHANNEL_0 = 0x87,
    PAGE_CHANNEL_6 = 0x89,
    PAGE_CHANNEL_7 = 0x8A,
    PAGE_CHANNEL_5 = 0x8B,
    PAGE_CHANNEL_4 = 0x8F,
};
const uint16_t page_port[2 * DMA8237_CHANNELS] = {PAGE_CHANNEL_0, PAGE_CHANNEL_1, PAGE_CHANNEL_2,
                                                  PAGE_CHANNEL_3, PAGE_CHANNEL_4, PAGE_CHANNEL_5,
                                                  PAGE_CHANNEL_6, PAGE_CHANNEL_7};

// Mode register fields.
constexpr uint8_t MODE_TRANSFER_MASK = 0x0C;
constexpr uint8_t MODE_TRANSFER_READ = 0x08;  // memory to device
constexpr uint8_t MODE_AUTO_INIT = 0x10;
constexpr uint8_t MODE_DECREMENT = 0x20;
constexpr uint8_t MODE_SELECT_MASK = 0xC0;
constexpr uint8_t MODE_SELECT_CASCADE = 0xC0;

constexpr uint8_t CASCADE_CHANNEL = 4;  // the second controller's channel 0

// Writes one byte of a 16-bit register pair, low byte first as the flip-flop says.
void write_pair(Dma8237 &dc, uint16_t &base, uint16_t &current, uint8_t value) {
    if (dc.flip_flop_high)
        base = (uint16_t)((base & 0x00FF) | value << 8);
    else
        base = (uint16_t)((base & 0xFF00) | value);
    current = base;
    dc.flip_flop_high = !dc.flip_flop_high;
}

uint8_t read_pair(Dma8237 &dc, uint16_t current) {
    const uint8_t value = dc.flip_flop_high ? (uint8_t)(current >> 8) : (uint8_t)current;
    dc.flip_flop_high = !dc.flip_flop_high;
    return value;
}

void controller_reset(Dma8237 &dc) {
    memset(&dc, 0, sizeof dc);
    for (Dma8237Channel &ch : dc.channel) ch.masked = true;
}

uint8_t register_read(Dma8237 &dc, uint16_t reg) {
    if (reg <= REG_COUNT_3) {
        Dma8237Channel &ch = dc.channel[reg >> 1];
        return read_pair(dc, (reg & 1) ? ch.current_count : ch.current_address);
    }
    switch (reg) {
        case REG_COMMAND_STATUS: {
            const uint8_t status = dc.status;
            dc.status = 0;
            return status;
        }
        case REG_MASTER_CLEAR:  // reads the temporary register, used only by memory-to-memory
            return 0;
        default:  // the other registers are write-only
            return 0xFF;
    }
}

void register_write(Dma8237 &dc, uint16_t reg, uint8_t value) {
    if (reg <= REG_COUNT_3) {
        Dma8237Channel &ch = dc.channel[reg >> 1];
        if (reg & 1)
            write_pair(dc, ch.base_count, ch.current_count, value);
        else
            write_pair(dc, ch.base_address, ch.current_address, value);
        return;
    }
    switch (reg) {
        case REG_COMMAND_STATUS:
            dc.command = value;
            break;
        case REG_REQUEST:
            break;
        case REG_SINGLE_MASK:
            dc.channel[value & 3].masked = (value & 4) != 0;
            break;
        case REG_MODE:
            dc.channel[value & 3].mode = value;
            break;
        case REG_CLEAR_FLIP_FLOP:
            dc.flip_flop_high = false;
            break;
        case REG_MASTER_CLEAR:
            controller_reset(dc);
            break;
        case REG_CLEAR_MASKS:
            for (Dma8237Channel &ch : dc.channel) ch.masked = false;
            break;
        case REG_WRITE_MASKS:
            for (int c = 0; c < DMA8237_CHANNELS; ++c) dc.channel[c].masked = (value >> c) & 1;
            break;
        default:
            break;
    }
}

uint8_t first_read(uint16_t port) { return register_read(dma8237, (uint16_t)(port - FIRST_BASE)); }
void first_write(uint16_t port, uint8_t value) {
    register_write(dma8237, (uint16_t)(port - FIRST_BASE), value);
}

// The second controller is wired to the even ports only.
uint8_t second_read(uint16_t port) {
    const uint16_t offset = (uint16_t)(port - SECOND_BASE);
    return (offset & 1) ? 0xFF : register_read(dma8237_second, (uint16_t)(offset >> 1));
}
void second_write(uint16_t port, uint8_t value) {
    const uint16_t offset = (uint16_t)(port - SECOND_BASE);
    if (!(offset & 1)) register_write(dma8237_second, (uint16_t)(offset >> 1), value);
}

int page_channel(uint16_t port) {
    for (int c = 0; c < 2 * DMA8237_CHANNELS; ++c)
        if (page_port[c] == port) return c;
    return -1;
}

Dma8237Channel &channel_record(int channel) {
    return channel < DMA8237_CHANNELS ? dma8237.channel[channel]
                                      : dma8237_second.channel[channel - DMA8237_CHANNELS];
}

uint8_t page_read(uint16_t port) {
    const int c = page_channel(port);
    return c < 0 ? 0xFF : channel_record(c).page;
}

void page_write(uint16_t port, uint8_t value) {
    const int c = page_channel(port);
    if (c >= 0) channel_record(c).page = value;
}

// A device's request is answered only by an unmasked channel programmed to read memory.
bool answers(const Dma8237Channel &ch) {
    return !ch.masked && (ch.mode & MODE_TRANSFER_MASK) == MODE_TRANSFER_READ &&
           (ch.mode & MODE_SELECT_MASK) != MODE_SELECT_CASCADE;
}

// The count has passed 0: the channel reports it and either starts over from its base registers
// (auto-initialise) or masks itself.
void terminal_count(Dma8237 &dc, uint8_t index) {
    Dma8237Channel &ch = dc.channel[index];
    dc.status |= (uint8_t)(1u << index);
    if (ch.mode & MODE_AUTO_INIT) {
        ch.current_address = ch.base_address;
        ch.current_count = ch.base_count;
    } else {
        ch.masked = true;
    }
}

// One transfer of `unit` bytes (1 on the first controller, 2 on the second) from the address the
// channel's registers give.
bool transfer_unit(Dma8237 &dc, uint8_t index, uint8_t *into, uint32_t unit) {
    Dma8237Channel &ch = dc.channel[index];
    if (!answers(ch)) return false;
    // The address counter has 16 bits; the page register stays, so a transfer wraps within its
    // 64 KiB page (128 KiB block of words) rather than crossing into the next.
    const uint32_t physical = unit == 1 ? (uint32_t)ch.page << 16 | ch.current_address
                                        : (uint32_t)(ch.page & 0xFE) << 16 | (uint32_t)ch.current_address << 1;
    memcpy(into, flat_pointer(physical), unit);
    ch.current_address = (uint16_t)(ch.current_address + ((ch.mode & MODE_DECREMENT) ? -1 : 1));
    if (ch.current_count-- == 0) terminal_count(dc, index);  // passed 0
    return true;
}

// Up to `count` transfers of `unit` bytes, as that many transfer_unit calls would make them.
uint32_t transfer_run(Dma8237 &dc, uint8_t index, uint8_t *into, uint32_t count, uint32_t unit) {
    Dma8237Channel &ch = dc.channel[index];
    uint32_t done = 0;
    while (done < count) {
        if (ch.mode & MODE_DECREMENT) {
            if (!transfer_unit(dc, index, into + done * unit, unit)) break;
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
        const uint32_t physical = unit == 1 ? (uint32_t)ch.page << 16 | ch.current_address
                                            : (uint32_t)(ch.page & 0xFE) << 16 | (uint32_t)ch.current_address << 1;
        memcpy(into + done * unit, flat_pointer(physical), run * unit);
        done += run;
        ch.current_address = (uint16_t)(ch.current_address + run);
        ch.current_count = (uint16_t)(ch.current_count - run);
        if (run == to_terminal) terminal_count(dc, index);
    }
    return done;
}

}  // namespace

void dma8237_reset(void) {
    controller_reset(dma8237);
    controller_reset(dma8237_second);
}

void dma8237_attach(void) {
    port_bus_attach(FIRST_BASE, REGISTERS, first_read, first_write);
    port_bus_attach(SECOND_BASE, SECOND_PORTS, second_read, second_write);
    for (uint16_t port : page_port) port_bus_attach(port, 1, page_read, page_write);
}

bool dma8237_transfer_byte(uint8_t channel, uint8_t *byte) {
    if (channel >= DMA8237_CHANNELS) return false;
    return transfer_unit(dma8237, channel, byte, 1);
}

uint32_t dma8237_transfer_bytes(uint8_t channel, uint8_t *bytes, uint32_t count) {
    if (channel >= DMA8237_CHANNELS) return 0;
    return transfer_run(dma8237, channel, bytes, count, 1);
}

uint32_t dma8237_transfer_words(uint8_t channel, uint8_t *bytes, uint32_t count) {
    if (channel <= CASCADE_CHANNEL || channel >= 2 * DMA8237_CHANNELS) return 0;
    return transfer_run(dma8237_second, (uint8_t)(channel - DMA8237_CHANNELS), bytes, count, 2);
}
