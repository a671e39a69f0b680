// VECTORS.COM FILE: writes the interrupt vector table (1024 bytes) and the two interrupt
// controllers' masks (master, slave) to FILE, so that a test can compare before and after a run.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "output/pc_ports.h"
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
    const int handle = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC);
    if (handle < 0 || write(handle, record, sizeof record) != (ssize_t)sizeof record) {
        fputs("VECTORS: cannot write the file\n", stderr);
        return 1;
    }
    close(handle);
    return 0;
}
