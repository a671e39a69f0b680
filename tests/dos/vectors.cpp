// VECTORS.EXE FILE: writes the real-mode interrupt vector table (1024 bytes) as DOS programs
// find it and the two interrupt controllers' masks (master, slave) to FILE, so that a test can
// compare before and after a run. The vectors this program's own runtime has pointed at itself
// while it runs (Ctrl-Break, Ctrl-C, critical errors) are written as it found them.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "output/pc_ports.h"
#include "platform/dos/pm/dos_pm.h"
#include "platform/platform.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: VECTORS FILE\n", stderr);
        return 1;
    }
    uint8_t record[1024 + 2];
    const uint8_t *table = (const uint8_t *)flat_pointer(0);
    interrupts_disable();
    for (int i = 0; i < 1024; ++i) record[i] = table[i];
    record[1024] = port_in(PIC_MASTER_MASK);
    record[1025] = port_in(PIC_SLAVE_MASK);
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
