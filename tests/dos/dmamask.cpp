// DMAMASK.EXE [-u] CHANNEL...: says for each 8237 channel given (the card's 8-bit one, 0..3, and a
// Sound Blaster 16's 16-bit one, 5..7) whether it is masked, which the 8237 cannot be asked: the
// card at BLASTER's A (220h without it) is asked for a 16-byte single-cycle transfer on the channel
// without a touch of the 8237's registers, and a masked channel's address and count stay where
// they are while an unmasked one's move or, where an auto-initialised channel goes round in fewer
// than 16 transfers, its terminal count shows in the status register. Prints "N masked" or "N unmasked" a line; the DSP is reset afterwards,
// which ends a transfer still waiting. With -u each channel is unmasked first and masked again at
// the end: the check must then say "unmasked".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "output/device.h"
#include "output/output_state.h"
#include "output/pc_ports.h"
#include "platform/platform.h"

namespace {

uint16_t dma_port(uint8_t c, uint16_t reg) { return c < 4 ? reg : (uint16_t)(0xC0 + 2 * reg); }

// The channel's current address and count, as one number.
uint32_t position(uint8_t c) {
    port_out(dma_port(c, 0x0C), 0);
    uint32_t value = 0;
    for (uint16_t reg = 0; reg < 2; ++reg)
        for (int byte = 0; byte < 2; ++byte)
            value = value << 8 | port_in(dma_port(c, (uint16_t)((c & 3) * 2 + reg)));
    return value;
}

uint16_t blaster_port(void) {
    const char *b = getenv("BLASTER");
    if (!b || b[0] != 'A') return 0x220;
    uint16_t port = 0;
    for (const char *p = b + 1; (*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'F'); ++p)
        port = (uint16_t)(port * 16 + (*p <= '9' ? *p - '0' : *p - 'A' + 10));
    return port;
}

}  // namespace

int main(int argc, char **argv) {
    int first = 1;
    const bool unmask = argc > 1 && !strcmp(argv[1], "-u");
    if (unmask) first = 2;
    if (argc <= first) {
        fputs("usage: DMAMASK [-u] CHANNEL...\n", stderr);
        return 1;
    }
    output_state.port = blaster_port();
    for (int i = first; i < argc; ++i) {
        const uint8_t c = (uint8_t)(argv[i][0] - '0');
        if (argv[i][1] || c > 7 || c == 4 || !dsp_reset()) {
            fputs("DMAMASK: no such channel or no card\n", stderr);
            return 1;
        }
        if (unmask) port_out(dma_port(c, 0x0A), (uint8_t)(c & 3));
        const uint16_t status = c < 4 ? 0x08 : 0xD0;  // reading clears the terminal counts
        port_in(status);
        const uint32_t before = position(c);
        if (c < 4) {
            dsp_write(DSP_TIME_CONSTANT);
            dsp_write(211);
            dsp_write(DSP_SINGLE_CYCLE_8BIT);
        } else {
            dsp_write(0x41);  // the 16's output rate, 22050 Hz
            dsp_write(0x56);
            dsp_write(0x22);
            dsp_write(0xB0);  // 16-bit single-cycle output
            dsp_write(0x10);  // mono, signed
        }
        dsp_write(15);
        dsp_write(0);
        console_wait_ms(20);
        const uint32_t after = position(c);
        const bool counted_out = port_in(status) & (1u << (c & 3));
        dsp_reset();
        if (unmask) port_out(dma_port(c, 0x0A), (uint8_t)((c & 3) + 4));
        printf("%u %s\n", (unsigned)c, before == after && !counted_out ? "masked" : "unmasked");
    }
    return 0;
}
