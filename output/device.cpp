// Start-up and shut-down of the Sound Blaster output, and the DSP and interrupt-controller
// operations under them. The DMA channel's operations are in dma.cpp.
//
// Arguments are checked before anything is stored: a voice count outside 1 .. 16 would make the
// mixer read past the voice table, a rate outside 3892 .. 35714 Hz is one the card cannot be
// given or the timer cannot keep up with (output/dsp_rate.h), and an IRQ above 15 or a DMA
// channel above 3 names no line or 8-bit channel. Such an output_open fails at once, changing
// nothing, as opening an open device does. Each failure leaves its reason for player_start's
// caller (player/failure.h).
//
// card_irq_install notes whether the card's line was masked, and card_irq_remove leaves it so
// again: leaving it masked whatever it was before would, for a card on IRQ 2, mask the cascade
// input and with it every line of the slave controller (the hard disk's IRQ 14 among them).
#include "output/device.h"

#include <string.h>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/interrupts.h"
#include "output/output_state.h"
#include "output/pc_ports.h"
#include "platform/platform.h"
#include "player/failure.h"

// The formats' open and close (output/output_format.cpp), present only where a program chose a
// format. Each answers false when the fixed format's steps are to run (nothing chosen, or a
// format those steps play); otherwise it has done the work, and the open's result is *failure.
bool output_format_open(uint8_t voice_count, uint16_t mix_rate, uint16_t port, uint8_t irq,
                        uint8_t dma_channel, uint8_t polling, PlayerFailure *failure)
    __attribute__((weak));
bool output_format_close(void) __attribute__((weak));

namespace {

// Bounded waits, in port reads.
constexpr int32_t WRITE_READY_READS = 65536;
constexpr int32_t RESET_ATTEMPTS = 64;
constexpr int32_t RESET_DELAY_READS = 256;
constexpr int32_t RESET_ANSWER_READS = 1024;

// The DOS memory block and its layout, offsets from its start. The sums and the OutputTable come
// first; then either the buffer-first layout (the DMA buffer, then the VolumeTable) or, when the
// buffer would end too near a 64 KiB page's end there, the table-first layout (the VolumeTable,
// then the DMA buffer behind it, past that page's end). The VolumeTable starts at the next multiple of 256 after its offset.
constexpr uint16_t BLOCK_PARAGRAPHS = 1376;  // 22016 bytes
constexpr uint32_t SUM_BUFFER_AT = 0x0000;
constexpr uint32_t OUTPUT_TABLE_AT = 0x0800;
constexpr uint32_t DMA_BUFFER_AT = 0x1000;           // buffer first
constexpr uint32_t VOLUME_TABLE_AFTER_DMA = 0x1400;  // buffer first
constexpr uint32_t VOLUME_TABLE_MOVED_AT = 0x1000;   // table first
constexpr uint32_t DMA_BUFFER_MOVED_AT = 0x5200;     // table first
// The 8237's address counter has 16 bits and the page does not advance: a buffer whose low 16
// address bits start here or higher would come nearer a 64 KiB boundary than DMA_PAGE_END_ROOM.
constexpr uint32_t DMA_BUFFER_LAST_START = 0x10000 - DMA_BUFFER_BYTES - DMA_PAGE_END_ROOM;

constexpr uint8_t SILENCE = 0x80;

constexpr uint8_t VOICE_COUNT_MIN = 1;
constexpr uint8_t IRQ_MAX = 15;
constexpr uint8_t DMA_CHANNEL_MAX = 3;

// Whether the card's line was masked before card_irq_install opened it.
uint8_t card_line_was_masked = 1;

}  // namespace

void timer_program(uint16_t divisor) {
    interrupts_disable();
    port_out(PIT_CONTROL, PIT_COUNTER_0_MODE_3);
    port_out(PIT_COUNTER_0, (uint8_t)divisor);
    port_out(PIT_COUNTER_0, (uint8_t)(divisor >> 8));
    interrupts_enable();
}

namespace {

// Places the DMA buffer and the VolumeTable in the block, buffer first where the buffer fits in
// its page there, table first otherwise.
void block_layout(uint8_t *block, uint32_t block_physical) {
    const uint32_t gap = (256 - (block_physical & 0xFF)) & 0xFF;
    if (((block_physical + DMA_BUFFER_AT) & 0xFFFF) < DMA_BUFFER_LAST_START) {
        output_state.dma_buffer = block + DMA_BUFFER_AT;
        output_state.volume_table = (int8_t *)(block + VOLUME_TABLE_AFTER_DMA + gap);
    } else {
        output_state.volume_table = (int8_t *)(block + VOLUME_TABLE_MOVED_AT + gap);
        output_state.dma_buffer = block + DMA_BUFFER_MOVED_AT;
    }
}

// output_open's work; the result is the reason it failed, or PLAYER_FAILURE_NONE.
PlayerFailure open_device(uint8_t voice_count, uint16_t mix_rate, uint16_t port, uint8_t irq,
                          uint8_t dma_channel, uint8_t polling) {
    OutputState &os = output_state;
    // A format other than the fixed one opens by its own steps; only a program that chose one
    // links them (output/output_format.h), so the fixed format's programs go without.
    PlayerFailure format_failure;
    if (output_format_open &&
        output_format_open(voice_count, mix_rate, port, irq, dma_channel, polling, &format_failure))
        return format_failure;
    if (os.is_open) return PLAYER_FAILURE_BUSY;
    if (voice_count < VOICE_COUNT_MIN || voice_count > VOICE_COUNT_MAX || irq > IRQ_MAX ||
        dma_channel > DMA_CHANNEL_MAX)
        return PLAYER_FAILURE_BAD_ARGUMENT;
    if (!dsp_rate_playable(mix_rate)) return PLAYER_FAILURE_RATE;

    if (!output_settings_take(voice_count, mix_rate, port, irq, dma_channel, polling))
        return PLAYER_FAILURE_NO_CARD;

    output_render_reset();

    uint16_t segment, selector;
    if (!dos_memory_alloc(BLOCK_PARAGRAPHS, &segment, &selector)) return PLAYER_FAILURE_OUT_OF_MEMORY;
    // Only now that nothing is left to fail: a failed open leaves the tick handler as it was, as
    // player_start promises its caller.
    single_store(&os.tick_handler, empty_tick_handler);
    const uint32_t block_physical = (uint32_t)segment * 16;
    uint8_t *block = (uint8_t *)flat_pointer(block_physical);
    os.dos_selector = selector;
    os.sum_buffer = (int32_t *)(block + SUM_BUFFER_AT);
    os.output_table = block + OUTPUT_TABLE_AT;
    block_layout(block, block_physical);

    memset(os.dma_buffer, SILENCE, DMA_BUFFER_BYTES);
    render_clock_reset();  // the stream starts after this silence
    volume_table_build(os.volume_table);
    output_table_build(os.output_table);

    dma_take(os.dma_channel);
    dma_start();
    card_irq_install();
    dsp_start();
    if (!os.polling) {
        os.old_timer_vector = irq_swap_vector(TIMER_IRQ, isr_entry(timer_isr, &os.old_timer_vector));
        timer_program(TIMER_DIVISOR);
    }
    os.is_open = 1;
    return PLAYER_FAILURE_NONE;
}

}  // namespace

bool output_open(uint8_t voice_count, uint16_t mix_rate, uint16_t port, uint8_t irq,
                 uint8_t dma_channel, uint8_t polling) {
    const PlayerFailure failure = open_device(voice_count, mix_rate, port, irq, dma_channel, polling);
    player_set_failure(failure);
    return failure == PLAYER_FAILURE_NONE;
}

void output_close(void) {
    OutputState &os = output_state;
    if (os.is_open != 1) return;
    if (output_format_close && output_format_close()) return;
    if (!os.polling) {
        timer_program(TIMER_DIVISOR_STANDARD);
        irq_swap_vector(TIMER_IRQ, os.old_timer_vector);
    }
    dsp_stop();
    card_irq_remove();
    dma_stop();
    dos_memory_free(os.dos_selector);
    os.is_open = 0;
}

void dsp_write(uint8_t value) {
    const uint16_t port = dsp_port(DSP_WRITE);
    for (int32_t reads = 0; reads < WRITE_READY_READS; ++reads)
        if (!(port_in(port) & DSP_BUSY)) break;
    port_out(port, value);
}

bool dsp_reset(void) {
    for (int32_t attempt = 0; attempt < RESET_ATTEMPTS; ++attempt) {
        port_out(dsp_port(DSP_RESET), 1);
        for (int32_t reads = 0; reads < RESET_DELAY_READS; ++reads) port_in(dsp_port(DSP_RESET));
        port_out(dsp_port(DSP_RESET), 0);
        for (int32_t reads = 0; reads < RESET_ANSWER_READS; ++reads)
            if (port_in(dsp_port(DSP_READ_STATUS)) & DSP_DATA_WAITING) break;
        if (port_in(dsp_port(DSP_READ_DATA)) == DSP_RESET_ANSWER) return true;
    }
    return false;
}

void dsp_start(void) {
    // Only output_open's checked rate reaches here; without one there is no time constant.
    if (output_state.mix_rate == 0) return;
    dsp_write(DSP_SPEAKER_ON);
    dsp_write(DSP_TIME_CONSTANT);
    dsp_write(dsp_time_constant(output_state.mix_rate));
    dsp_write(DSP_SINGLE_CYCLE_8BIT);
    dsp_write(DSP_BLOCK_LENGTH_LOW);
    dsp_write(DSP_BLOCK_LENGTH_HIGH);
}

void dsp_stop(void) {
    dsp_reset();  // also ends the transfer in progress
    dsp_write(DSP_SPEAKER_OFF);
}

FarPointer irq_swap_vector(uint8_t irq, FarPointer handler) {
    if (irq > IRQ_MAX) return FarPointer{0, 0};
    uint8_t master_base, slave_base;
    pic_base_vectors(&master_base, &slave_base);
    const uint8_t vector = (uint8_t)(irq < 8 ? master_base + irq : slave_base + irq - 8);
    const FarPointer previous = interrupt_vector_get(vector);
    interrupt_vector_set(vector, handler);
    return previous;
}

void irq_set_mask(uint8_t irq, uint8_t masked) {
    if (irq > IRQ_MAX) return;
    uint16_t masks = pic_read_masks();
    const uint16_t bit = (uint16_t)(1u << irq);
    masks = (uint16_t)(masked ? masks | bit : masks & ~bit);
    port_out(PIC_MASTER_MASK, (uint8_t)masks);
    port_out(PIC_SLAVE_MASK, (uint8_t)(masks >> 8));
}

void card_irq_install(void) { card_irq_install_body(card_isr); }

void card_irq_install_body(IsrBody body) {
    OutputState &os = output_state;
    os.data_selector = data_selector_get();
    os.old_card_vector = irq_swap_vector(os.irq, isr_entry(body, nullptr));
    card_line_was_masked = (uint8_t)((pic_read_masks() >> (os.irq & IRQ_MAX)) & 1);
    irq_set_mask(os.irq, 0);
}

void card_irq_remove(void) {
    OutputState &os = output_state;
    irq_set_mask(os.irq, 1);
    irq_swap_vector(os.irq, os.old_card_vector);
    if (!card_line_was_masked) irq_set_mask(os.irq, 0);
    card_line_was_masked = 1;
}
