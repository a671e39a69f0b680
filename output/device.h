// Start-up and shut-down of the Sound Blaster output, and the DSP, DMA and interrupt controller
// operations under them.
#pragma once
#include <stdint.h>
#include "output/dma_position.h"
#include "output/dsp_rate.h"
#include "output/output_open.h"
#include "output/output_state.h"

// A port of the DSP that output_state.port names, by its offset (DSP_READ_STATUS and the others).
inline uint16_t dsp_port(uint16_t offset) { return (uint16_t)(output_state.port + offset); }

void dsp_write(uint8_t value);   // bounded wait for write-ready, then writes anyway
bool dsp_reset(void);            // true when the DSP answered 0xAA within 64 attempts
void dsp_start(void);            // speaker on, time constant, one 65536-byte block
void dsp_stop(void);             // reset, speaker off

void dma_start(void);            // auto-initialise over the 1024-byte DMA buffer
void dma_stop(void);             // masks the channel

// Installs a handler on an IRQ line's vector. Result: the handler it replaces.
FarPointer irq_swap_vector(uint8_t irq, FarPointer handler);

// Masks (1) or unmasks (0) one IRQ line, leaving the other fifteen as they are.
void irq_set_mask(uint8_t irq, uint8_t masked);

void card_irq_install(void);
void card_irq_remove(void);
