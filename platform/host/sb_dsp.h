// The modelled Sound Blaster: its DSP (reset handshake, command port, 8- and 16-bit DMA output
// paced by its time constant or output rate, its interrupts) and, on a Pro or a 16, its mixer
// chip. See sb_dsp.cpp for the details.
#pragma once
#include <stdint.h>

#include "platform/host/audio_sink.h"

// BLASTER's T for a card without one: the Sound Blaster 2.0 (DSP 2.01) the model has always been.
constexpr uint8_t SB_TYPE_DEFAULT = 0;

struct SbDspSetup {
    uint16_t port;          // base port; the card takes port .. port + 0xF
    uint8_t irq;            // as BLASTER gives it (the 16's mixer reports it)
    uint8_t pic_line;       // the 8259 line it raises (9 for an IRQ 2 on an AT)
    uint8_t dma_channel;    // 8-bit 8237 channel
    uint8_t dma16_channel;  // 16-bit 8237 channel 5 .. 7 (a 16 only), 0 for none
    uint8_t type;           // BLASTER's T (1 .. 6), or SB_TYPE_DEFAULT
};

// True when `type` is a T the model knows: 1 .. 6 (1 SB, 2 Pro, 3 SB 2.0, 4 Pro 2, 5 Pro MCA, 6 16).
bool sb_dsp_type_known(uint8_t type);

// Puts a card in its power-on state as `setup` describes it and attaches its ports.
void sb_dsp_reset(const SbDspSetup &setup);

// No card: the DSP's state is cleared and its ports are left to whatever else is on the bus.
void sb_dsp_remove(void);

// Plays every unit due at or before `until`, in order. Stops right after a unit that ends a block
// (its interrupt is then raised) so that the interrupt is taken at its moment. Result: the instant
// reached, `until` or that unit's time; *block_ended tells which.
uint64_t sb_dsp_run(uint64_t until, bool *block_ended);

// Where played samples go; samples already played are flushed to the previous sink first.
void sb_dsp_set_sink(AudioSink sink);
void sb_dsp_flush(void);  // hands the samples played so far to the sink

uint64_t sb_dsp_bytes_played(void);        // DMA units (bytes, or words at 16 bits) since the reset
uint64_t sb_dsp_sample_period(void);       // sim_clock units per unit at the present pacing

// What the sink is given now: 8-bit unsigned or 16-bit signed little-endian samples, 1 or 2
// channels (left first), at `rate` frames a second (whole Hz).
struct SbDspOutputFormat {
    uint8_t channels;
    uint8_t bits;
    uint32_t rate;
};
SbDspOutputFormat sb_dsp_output_format(void);

uint16_t sb_dsp_version(void);  // major in the high byte, as command 0xE1 answers
