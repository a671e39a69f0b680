// Helpers for tests of the modelled PC and of the driver on it: a log of port accesses, the
// interrupt controllers' registers read through their ports, and a record of everything the driver
// must leave as it found it (vectors and masks).
#pragma once
#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/platform.h"

struct PortAccess {
    uint16_t port;
    uint8_t value;
    bool write;
    bool gate_open;  // the interrupt gate at the access: closed in handlers and disabled stretches
    bool operator==(const PortAccess &other) const {
        return port == other.port && value == other.value && write == other.write;
    }
};

// Records every port access while it exists (one at a time).
class PortLog {
public:
    PortLog();
    ~PortLog();
    PortLog(const PortLog &) = delete;
    PortLog &operator=(const PortLog &) = delete;

    std::vector<PortAccess> accesses;
    std::vector<uint8_t> writes_to(uint16_t port) const;
    // Writes to any of the given ports, in order.
    std::vector<PortAccess> writes_to_any(std::initializer_list<uint16_t> ports) const;
    size_t count(uint16_t port, uint8_t value, bool write) const;
    void clear() { accesses.clear(); }
};

// 8259 registers through the ports (OCW3 selects IRR or ISR; reads then go back to the IRR).
uint8_t pic_in_service(bool slave);
uint8_t pic_requests(bool slave);
uint16_t pic_masks();  // slave in the high byte

// Every vector of the table, both mask registers and both DMA controllers.
struct MachineRecord {
    FarPointer vectors[256];
    uint16_t masks;
    // Both 8237s, channels 0..7: each one's mask and what a program reads back (current address
    // and count, page register).
    struct DmaChannelRecord {
        bool masked;
        uint16_t address, count;
        uint8_t page;
    } dma[8];
};
MachineRecord machine_record();
// Empty when equal; otherwise names the first differences.
std::string machine_record_differences(const MachineRecord &before, const MachineRecord &after);

// The page registers (address bits 16 .. 23) of 8237 channels 0 .. 3: the PC's wiring.
extern const uint16_t DMA_PAGE_PORTS[4];

// Programs 8237 channel `channel` through the ports the way a driver would: masked, mode (the
// channel is added), address, count (count + 1 bytes), page, unmasked.
void dma_program(uint8_t channel, uint8_t mode, uint32_t physical, uint16_t count);
// The same for auto-initialised playback (mode 0x58).
void dma_program_playback(uint8_t channel, uint32_t physical, uint16_t count);
// The channel's current address with its page, and its current count, read back through the ports.
uint32_t dma_channel_address(uint8_t channel);
uint16_t dma_channel_count(uint8_t channel);
// Rewrites channel `channel`'s count (base and current) with the channel masked meanwhile, so
// that the driver's next position read finds the position a test chose.
void dma_set_count(uint8_t channel, uint16_t count);

// Writes bytes to the DSP's command port at `base` (it is always ready on the modelled card).
void dsp_send(uint16_t base, std::initializer_list<uint8_t> bytes);

// The DSP's reset handshake through its ports. Result: the byte at its read-data port (0xAA from
// a card that answers).
uint8_t dsp_reset_handshake(uint16_t base);

// The card at `base` reset and playing single-cycle blocks of block_length_minus_1 + 1 bytes at
// time constant 211 (22222 Hz), with 8237 channel 1 going round the 1024 bytes at `buffer`.
// Result: false when the DSP did not answer its reset (nothing else done).
bool dsp_start_playback(uint16_t base, uint32_t buffer, uint16_t block_length_minus_1);

// A handler body that counts its calls and sends a non-specific EOI to the master (and to the
// slave first when told to), for tests that need to see interrupts arrive.
struct CountingHandler {
    static int calls;
    static bool slave_eoi;
    static bool send_eoi;
    static int body();
    static void reset(bool slave = false, bool eoi = true);
};
