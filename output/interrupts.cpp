// The timer and card interrupt handlers, and rendering from the foreground in polling mode.
// The platform's entry stub loads the data selector before a body runs and, when a body returns
// nonzero, passes the interrupt on through the saved previous handler.
#include "output/interrupts.h"

#include "mixer/render.h"
#include "output/device.h"
#include "output/output_state.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t PIC_MASTER_COMMAND = 0x20;
constexpr uint16_t PIC_SLAVE_COMMAND = 0xA0;
constexpr uint8_t END_OF_INTERRUPT = 0x20;
constexpr uint8_t FIRST_SLAVE_IRQ = 8;

// Added per timer interrupt: the divisor output_open sets. A carry out of 16 bits comes on
// average once per 65536 input ticks, the previous handler's standard 18.2 Hz.
constexpr uint32_t TIMER_DIVISOR = 17000;

constexpr uint16_t DSP_READ_STATUS = 0xE;  // reading it acknowledges the 8-bit interrupt
constexpr uint8_t DSP_SINGLE_CYCLE_8BIT = 0x14;
constexpr uint8_t DSP_BLOCK_LENGTH_LOW = 0xFF;  // 65536 bytes
constexpr uint8_t DSP_BLOCK_LENGTH_HIGH = 0xFF;

}  // namespace

int timer_isr(void) {
    OutputState &os = output_state;
    mixer_render_block();
    const uint32_t sum = os.timer_chain_count + TIMER_DIVISOR;
    os.timer_chain_count = (uint16_t)sum;
    if (sum > 0xFFFF) return 1;  // the previous handler ends this interrupt itself
    port_out(PIC_MASTER_COMMAND, END_OF_INTERRUPT);
    return 0;
}

int card_isr(void) {
    const OutputState &os = output_state;
    if (os.irq >= FIRST_SLAVE_IRQ) port_out(PIC_SLAVE_COMMAND, END_OF_INTERRUPT);
    port_out(PIC_MASTER_COMMAND, END_OF_INTERRUPT);
    port_in((uint16_t)(os.port + DSP_READ_STATUS));
    // The time constant and the speaker stay as dsp_start set them; only the block restarts.
    dsp_write(DSP_SINGLE_CYCLE_8BIT);
    dsp_write(DSP_BLOCK_LENGTH_LOW);
    dsp_write(DSP_BLOCK_LENGTH_HIGH);
    return 0;
}

void player_poll(void) {
    if (!output_state.polling) return;
    if (!output_state.is_open) return;
    mixer_render_block();
}
