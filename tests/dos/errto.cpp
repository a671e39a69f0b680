// ERRTO.COM FILE PROGRAM [ARGUMENTS]: runs PROGRAM (a full file name, such as MODPLAY.COM) with
// its standard error written to FILE, and ends with its errorlevel. COMMAND.COM can only redirect
// standard output; the tests need to see the one-line refusals too.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/dos/dos.h"

namespace {

struct ExecBlock {
    uint16_t environment;  // 0: a copy of ours
    uint16_t tail_offset, tail_segment;
    uint16_t fcb1_offset, fcb1_segment;
    uint16_t fcb2_offset, fcb2_segment;
} __attribute__((packed));

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fputs("usage: ERRTO FILE PROGRAM [ARGUMENTS]\n", stderr);
        return 1;
    }
    if (!memory_keep_heap(4096)) {
        fputs("ERRTO: cannot give memory back to DOS\n", stderr);
        return 1;
    }
    const int file = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC);
    if (file < 0) {
        fputs("ERRTO: cannot create the file\n", stderr);
        return 1;
    }
    Regs r = dos_regs(0x45);  // keep our standard error
    r.ebx = 2;
    dos_call(&r);
    const uint16_t saved = (uint16_t)r.eax;
    r = dos_regs(0x46);
    r.ebx = (uint16_t)file;
    r.ecx = 2;
    dos_call(&r);

    // All of this lies on the stack, inside our segment, as DOS wants segment:offset pairs.
    char program[128];
    char tail[128];
    uint8_t fcb[2][16] = {};
    size_t length = 0;
    for (int i = 3; i < argc; ++i) {
        const size_t n = strlen(argv[i]);
        if (length + n + 2 >= sizeof tail - 1) break;
        tail[1 + length++] = ' ';
        memcpy(tail + 1 + length, argv[i], n);
        length += n;
    }
    tail[0] = (char)length;
    tail[1 + length] = '\r';
    const size_t name_length = strlen(argv[2]);
    if (name_length >= sizeof program) return 1;
    memcpy(program, argv[2], name_length + 1);
    const uint16_t segment = program_segment();
    ExecBlock block = {0, (uint16_t)(uintptr_t)tail, segment, (uint16_t)(uintptr_t)fcb[0], segment,
                       (uint16_t)(uintptr_t)fcb[1], segment};
    r = dos_regs(0x4B, 0x00);
    r.ds = segment;
    r.edx = (uint16_t)(uintptr_t)program;
    r.es = segment;
    r.ebx = (uint16_t)(uintptr_t)&block;
    const bool ran = dos_call(&r);

    r = dos_regs(0x46);  // our standard error back
    r.ebx = saved;
    r.ecx = 2;
    dos_call(&r);
    r = dos_regs(0x3E);
    r.ebx = saved;
    dos_call(&r);
    close(file);
    if (!ran) {
        fputs("ERRTO: DOS could not run the program\n", stderr);
        return 1;
    }
    r = dos_regs(0x4D);  // the child's errorlevel
    dos_call(&r);
    return (int)(r.eax & 0xFF);
}
