// Start-up and shut-down of the Sound Blaster output, and the DSP, DMA and interrupt controller
// operations under them.
#pragma once
#include <stdint.h>
#include <string.h>

#include "mixer/voices.h"
#include "output/dma_position.h"
#include "output/dsp_rate.h"
#include "output/output_open.h"
#include "output/output_state.h"

// A port of the DSP that output_state.port names, by its offset (DSP_READ_STATUS and the others).
inline uint16_t dsp_port(uint16_t offset) { return (uint16_t)(output_state.port + offset); }

void dsp_write(uint8_t value);   // bounded wait for write-ready, then writes anyway
bool dsp_reset(void);            // true when the DSP answered 0xAA within 64 attempts

// What every way of opening the output does once its arguments are checked: the start's settings
// into OutputState (the DSP's ports follow from port), then the DSP's reset. Result: false when
// the DSP did not answer.
inline bool output_settings_take(uint8_t voice_count, uint16_t mix_rate, uint16_t port, uint8_t irq,
                                 uint8_t dma_channel, uint8_t polling) {
    OutputState &os = output_state;
    os.polling = polling;
    os.voice_count = voice_count;
    os.mix_rate = mix_rate;
    os.port = port;
    os.irq = irq;
    os.dma_channel = dma_channel;
    dma_watch_start();
    return dsp_reset();
}

// What every way of opening does once nothing but the memory is left to fail: the renderer's
// state as the first block finds it (the first half to fill, a tick due at once, the empty
// handler's 256 samples a tick) and every voice silent.
inline void output_render_reset(void) {
    OutputState &os = output_state;
    os.render_half = 0;
    os.samples_to_tick = 0;
    single_store(&os.samples_per_tick, 256);
    memset(&voice_table, 0, sizeof voice_table);
}

void dsp_start(void);            // speaker on, time constant, one 65536-byte block
void dsp_stop(void);             // reset, speaker off

// Reads what can be read back of a channel (0..3, 5..7) before the output programs it, for
// dma_stop to put back.
void dma_take(uint8_t channel);
void dma_start(void);            // auto-initialise over the 1024-byte DMA buffer
void dma_stop(void);             // masks the channel (either controller's), writes back what
                                 // dma_take read

// The DMA buffer as dma_start programs it and dma_position reads it: `units` transfers (bytes,
// or words on channels 5..7) round, `units_per_frame` of them per sample frame. The fixed format's
// is {1024, 1}; dma_position then counts frames.
struct DmaLayout {
    uint32_t units;
    uint32_t units_per_frame;
};
void dma_set_layout(DmaLayout layout);

// DOSBox's Sound Blaster takes its DMA bytes in reads of about a millisecond's worth and stops
// the whole emulator ("DMA segbound wrapping (read)") when such a read would run past a 64 KiB
// page's end, though the 8237 wraps to the buffer's start at its count: DEMO.EXE at 22222 Hz
// stopped with its buffer ending 16 bytes before a page's end and played with 32 bytes. A real
// 8237 needs no room; a buffer keeps this much between its end and the end of its page (for a
// word channel, of its 128 KiB), about 6 ms at the largest byte rate, 176400 a second.
constexpr uint32_t DMA_PAGE_END_ROOM = 1024;

// Counter 0 of the 8254 at a divisor, with interrupts disabled for the writes.
void timer_program(uint16_t divisor);

// Installs a handler on an IRQ line's vector. Result: the handler it replaces.
FarPointer irq_swap_vector(uint8_t irq, FarPointer handler);

// Masks (1) or unmasks (0) one IRQ line, leaving the other fifteen as they are.
void irq_set_mask(uint8_t irq, uint8_t masked);

void card_irq_install(void);
void card_irq_remove(void);
// card_irq_install with another handler body (the formats' own, output/output_format.cpp).
void card_irq_install_body(IsrBody body);
