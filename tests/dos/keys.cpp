// KEYS.EXE WORD...: puts keys into the BIOS keyboard buffer (int 16h function 05h), each given as
// four hex digits, scan code then character: 011B is Esc, 2E03 is Ctrl-C, 3920 is space. The next
// program reads them as typed keys.
#include <stdio.h>

#include "platform/dos/pm/dos_pm.h"

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        uint32_t word = 0;
        const char *p = argv[i];
        for (; *p; ++p) {
            const char c = *p;
            const int digit = c >= '0' && c <= '9' ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) break;
            word = word << 4 | (uint32_t)digit;
        }
        if (*p || p - argv[i] != 4) {
            fputs("usage: KEYS WORD... (four hex digits each: scan code, character)\n", stderr);
            return 1;
        }
        RealRegs r = {};
        r.eax = 0x0500;
        r.ecx = word;
        real_interrupt(0x16, &r);
        if (r.eax & 0xFF) {
            fputs("KEYS: the keyboard buffer is full\n", stderr);
            return 1;
        }
    }
    return 0;
}
