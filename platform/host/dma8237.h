// The modelled 8237 DMA controllers of an AT: the 8-bit one (channels 0..3), the 16-bit one
// (channels 4..7, 4 being the cascade) and their page registers. See dma8237.cpp for what is
// modelled and what is not.
#pragma once
#include <stdint.h>

constexpr int DMA8237_CHANNELS = 4;

struct Dma8237Channel {
    uint16_t base_address;     // as programmed; reloaded into current_address by auto-initialise
                               // (the second controller: a word address, physical / 2)
    uint16_t base_count;       // as programmed: transfers - 1 (bytes or words)
    uint16_t current_address;  // next unit's address within its 64 KiB page (128 KiB of words)
    uint16_t current_count;    // counts down; 0xFFFF after the last transfer without reload
    uint8_t mode;              // the mode register's byte as written, channel bits included
    uint8_t page;              // address bits 16..23 (17..23 on the second); never advanced
    bool masked;
};

struct Dma8237 {
    Dma8237Channel channel[DMA8237_CHANNELS];
    bool flip_flop_high;  // the next address or count byte is the high one
    uint8_t command;      // written at 0x08, kept but without effect
    uint8_t status;       // bits 0..3: terminal count reached, cleared by reading 0x08
};

// Each controller's record (channels 0..3, and 4..7 as the second's 0..3); tests and the machine
// may inspect them. Change them only through ports.
extern Dma8237 dma8237;
extern Dma8237 dma8237_second;

// Power-on state of both: every register zero, every channel masked, flip-flops on the low byte.
void dma8237_reset(void);

// Puts the controllers on the port bus: 0x00..0x0F, 0xC0..0xDF and the page registers 0x81..0x83,
// 0x87 and 0x89..0x8B, 0x8F.
void dma8237_attach(void);

// One single-mode transfer from memory to the device on `channel`, as the Sound Blaster's DSP
// asks for it: reads the byte at page:current_address from conventional memory into *byte,
// steps address and count, and at terminal count reloads (auto-initialise) or masks the channel.
// Result: false, touching nothing, if the channel is out of range, masked, or not programmed to
// read from memory.
bool dma8237_transfer_byte(uint8_t channel, uint8_t *byte);

// Up to `count` such transfers in a row, exactly as that many calls of dma8237_transfer_byte would
// make them, stopping only where one of those calls would fail. Result: the bytes written to
// `bytes`. Lets the DSP take a run of bytes at a time.
uint32_t dma8237_transfer_bytes(uint8_t channel, uint8_t *bytes, uint32_t count);

// The same for a 16-bit channel 5..7 of the second controller: up to `count` word transfers, two
// bytes each (low byte first) into `bytes`. Result: the words transferred; 0 for channels 0..4.
uint32_t dma8237_transfer_words(uint8_t channel, uint8_t *bytes, uint32_t count);
