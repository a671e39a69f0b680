// VECTORS.EXE FILE: writes the real-mode interrupt vector table (1024 bytes) as DOS programs
// find it, the two interrupt controllers' masks (master, slave) and what can be read back of both
// DMA controllers to FILE, so that a test can compare before and after a run. The vectors this
// program's own runtime has pointed at itself while it runs (Ctrl-Break, Ctrl-C, critical errors)
// are written as it found them. The 8237s give each channel's current address and count
// (channels 0..7, four bytes each, low bytes first) and the page registers (0x87, 0x83, 0x81,
// 0x82, 0x8F, 0x8B, 0x89, 0x8A: channels 0..7); their masks and modes cannot be read (DMAMASK.EXE
// finds the masks), and the status register is left alone (reading it clears its terminal counts).
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "output/pc_ports.h"
#include "platform/dos/pm/dos_pm.h"
#include "platform/platform.h"

namespace {

constexpr int CHANNELS = 8;
const uint8_t page_ports[CHANNELS] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};

// A register of channel c by its number on the first controller (the second's are 0xC0 + 2n).
uint16_t dma_port(int c, uint16_t reg) { return c < 4 ? reg : (uint16_t)(0xC0 + 2 * reg); }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: VECTORS FILE\n", stderr);
        return 1;
    }
    uint8_t record[1024 + 2 + CHANNELS * 4 + CHANNELS];
    const uint8_t *table = (const uint8_t *)flat_pointer(0);
    interrupts_disable();
    for (int i = 0; i < 1024; ++i) record[i] = table[i];
    record[1024] = port_in(PIC_MASTER_MASK);
    record[1025] = port_in(PIC_SLAVE_MASK);
    uint8_t *dma = record + 1026;
    for (int c = 0; c < CHANNELS; ++c) {
        port_out(dma_port(c, 0x0C), 0);  // the flip-flop: low byte next
        for (uint16_t reg = 0; reg < 2; ++reg) {
            const uint16_t port = dma_port(c, (uint16_t)((c & 3) * 2 + reg));
            *dma++ = port_in(port);
            *dma++ = port_in(port);
        }
    }
    for (int c = 0; c < CHANNELS; ++c) *dma++ = port_in(page_ports[c]);
    interrupts_enable();
    for (int v = 0; v < 256; ++v) {
        const uint32_t found = real_vector_as_found((uint8_t)v);
        const uint16_t entry[2] = {(uint16_t)(found & 0xFFFF), (uint16_t)(found >> 16)};
        memcpy(record + v * 4, entry, 4);
    }
    const int handle = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC);
    if (handle < 0 || write(handle, record, sizeof record) != (ssize_t)sizeof record) {
        fputs("VECTORS: cannot write the file\n", stderr);
        return 1;
    }
    close(handle);
    return 0;
}
