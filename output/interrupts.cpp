// The timer and card interrupt handlers, and rendering from the foreground in polling mode.
// The platform's entry stub loads the data selector before a body runs and, when a body returns
// nonzero, passes the interrupt on through the saved previous handler.
#include "output/interrupts.h"

#include "mixer/render.h"
#include "output/device.h"
#include "output/output_state.h"
#include "output/pc_ports.h"
#include "platform/platform.h"

// Formats other than the fixed one render through their own call (output/output_format.cpp),
// linked only into a program that chose one.
bool output_format_poll(void) __attribute__((weak));

int timer_isr(void) {
    mixer_render_block();
    return timer_chain();
}

int timer_chain(void) {
    OutputState &os = output_state;
    // Added per interrupt: the divisor output_open set, so the carries keep the standard rate.
    const uint32_t sum = (uint32_t)os.timer_chain_count + TIMER_DIVISOR;
    os.timer_chain_count = (uint16_t)sum;
    if (sum > 0xFFFF) return 1;  // the previous handler ends this interrupt itself
    pic_end_of_interrupt(TIMER_IRQ);
    return 0;
}

int card_isr(void) {
    const OutputState &os = output_state;
    pic_end_of_interrupt(os.irq);
    port_in(dsp_port(DSP_READ_STATUS));
    // The time constant and the speaker stay as dsp_start set them; only the block restarts.
    dsp_write(DSP_SINGLE_CYCLE_8BIT);
    dsp_write(DSP_BLOCK_LENGTH_LOW);
    dsp_write(DSP_BLOCK_LENGTH_HIGH);
    return 0;
}

void player_poll(void) {
    if (!output_state.polling) return;
    if (!output_state.is_open) return;
    if (output_format_poll && output_format_poll()) return;
    mixer_render_block();
}
