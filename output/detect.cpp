// Finds the Sound Blaster's base port by resetting the DSP at each candidate port, then its IRQ
// line by hooking the five candidate lines and asking the DSP for an interrupt (command 0xF2).
// The DMA channel cannot be probed this way and is reported as 1.
#include "output/detect.h"

#include "output/device.h"
#include "output/output_state.h"
#include "output/pc_ports.h"
#include "platform/platform.h"

namespace {

// The DSP base ports a Sound Blaster's jumpers offer, in the order tried.
const uint16_t candidate_ports[] = {0x210, 0x220, 0x230, 0x240, 0x250, 0x260};
constexpr int PORT_COUNT = sizeof candidate_ports / sizeof candidate_ports[0];

// The lines a Sound Blaster's jumpers offer, hooked in this order and unhooked in reverse.
const uint8_t candidate_lines[] = {2, 3, 5, 7, 10};
constexpr int LINE_COUNT = sizeof candidate_lines / sizeof candidate_lines[0];

constexpr int32_t IRQ_WAIT_READS = 65536;
constexpr uint8_t REPORTED_DMA_CHANNEL = 1;

// The shared body of the five probe handlers: whatever interrupt arrives on a hooked line is
// taken as the card's.
int probe(uint8_t line) {
    output_state.irq = line;
    port_in(dsp_port(DSP_READ_STATUS));
    pic_end_of_interrupt(line);
    return 0;
}

int irq_probe_isr_2(void) { return probe(2); }
int irq_probe_isr_3(void) { return probe(3); }
int irq_probe_isr_5(void) { return probe(5); }
int irq_probe_isr_7(void) { return probe(7); }
int irq_probe_isr_10(void) { return probe(10); }

const IsrBody probe_bodies[LINE_COUNT] = {irq_probe_isr_2, irq_probe_isr_3, irq_probe_isr_5,
                                          irq_probe_isr_7, irq_probe_isr_10};

}  // namespace

int32_t card_detect(uint16_t *port, uint8_t *irq, uint8_t *dma) {
    if (!port || !irq || !dma) return -1;
    OutputState &os = output_state;
    if (os.is_open == 1) return -1;

    bool answered = false;
    for (int i = 0; i < PORT_COUNT && !answered; ++i) {
        os.port = candidate_ports[i];
        answered = dsp_reset();
    }
    if (!answered) {
        *port = 0;
        *irq = 0;
        *dma = 0;
        return -1;
    }

    os.data_selector = data_selector_get();
    const uint16_t masks = pic_read_masks();
    uint8_t was_masked[LINE_COUNT];
    FarPointer previous[LINE_COUNT];
    for (int i = 0; i < LINE_COUNT; ++i) {
        was_masked[i] = (uint8_t)((masks >> candidate_lines[i]) & 1);
        previous[i] = irq_swap_vector(candidate_lines[i], isr_entry(probe_bodies[i], nullptr));
        irq_set_mask(candidate_lines[i], 0);
    }

    os.irq = 0;
    dsp_write(DSP_RAISE_IRQ);
    // The handler writes irq behind the compiler's back: every poll must read memory.
    const volatile uint8_t *found = &os.irq;
    for (int32_t reads = 0; reads < IRQ_WAIT_READS; ++reads)
        if (*found) break;

    for (int i = LINE_COUNT - 1; i >= 0; --i) {
        irq_set_mask(candidate_lines[i], was_masked[i]);
        irq_swap_vector(candidate_lines[i], previous[i]);
    }

    *port = os.port;
    *irq = os.irq;
    *dma = REPORTED_DMA_CHANNEL;
    return os.irq ? 0 : -1;
}
