// The modelled Sound Blaster's DSP: reset handshake, command port, 8-bit single-cycle DMA output
// paced by its time constant, and its interrupt. See sb_dsp.cpp for the details.
#pragma once
#include <stdint.h>

#include "platform/host/audio_sink.h"

// Puts a DSP in its power-on state at base port `port` (ports port .. port + 0xF), raising
// interrupt line `pic_line` of the 8259s and taking bytes from 8237 channel `dma_channel`.
void sb_dsp_reset(uint16_t port, uint8_t pic_line, uint8_t dma_channel);

// No card: the DSP's state is cleared and its ports are left to whatever else is on the bus.
void sb_dsp_remove(void);

// Plays every byte due at or before `until`, in order. Stops right after a byte that ends a block
// (its interrupt is then raised) so that the interrupt is taken at its moment. Result: the instant
// reached, `until` or that byte's time; *block_ended tells which.
uint64_t sb_dsp_run(uint64_t until, bool *block_ended);

// Where played bytes go; bytes already played are flushed to the previous sink first.
void sb_dsp_set_sink(AudioSink sink);
void sb_dsp_flush(void);  // hands the bytes played so far to the sink

uint64_t sb_dsp_bytes_played(void);        // since the reset
uint64_t sb_dsp_sample_period(void);       // sim_clock units per byte at the time constant
