// ERRTO.EXE [-b N | -k N] FILE PROGRAM [ARGUMENTS]: runs PROGRAM (a full file name, such as
// MODPLAY.EXE) with its standard error written to FILE, and ends with its errorlevel. COMMAND.COM
// can only redirect standard output; the tests need to see the one-line refusals too. PROGRAM
// starts in real mode (this program's host goes down to real mode for the DOS call), so a
// protected-mode PROGRAM finds the machine as DOS would give it, with the extended memory free.
// With -b N, Ctrl-Break is pressed (int 1Bh, as the BIOS keyboard handler calls it) during
// PROGRAM's Nth DOS read (int 21h AH=3Fh): the demo's first reads are its song's. With -k N,
// Ctrl-C is typed (into the BIOS keyboard buffer) during PROGRAM's Nth DOS write (AH=40h), and
// once PROGRAM has ended ERRTO says on standard output whether a key was left in the buffer.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/dos/pm/dos_pm.h"
#include "platform/platform.h"

// A heap of 64 KiB is plenty here; the rest of the extended memory stays free for PROGRAM.
extern "C" const uint32_t program_heap_bytes_max = 64u << 10;

namespace {

// The int 21h hook for -b and -k, copied into a DOS block of its own (offsets from 0): byte 0
// counts the calls of one function down; at zero the hook acts, then goes on to DOS, whose vector
// is at 25h.
const uint8_t hook_code[41] = {
    0x00,                                // calls left
    0x80, 0xFC, 0x00,                    // cmp ah, (the function)
    0x75, 0x1A,                          // jne chain
    0x2E, 0x80, 0x3E, 0x00, 0x00, 0x00,  // cmp byte [cs:0], 0
    0x74, 0x12,                          // je chain
    0x2E, 0xFE, 0x0E, 0x00, 0x00,        // dec byte [cs:0]
    0x75, 0x0B,                          // jnz chain
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,     // the action
    0x2E, 0xFF, 0x2E, 0x25, 0x00,        // chain: jmp far [cs:25h]
};
constexpr uint32_t HOOK_FUNCTION_AT = 3;
constexpr uint32_t HOOK_ACTION_AT = 0x15;
constexpr uint32_t HOOK_CHAIN_AT = 0x25;
// Ctrl-Break as the BIOS keyboard handler reports it: int 1Bh (and nothing more).
const uint8_t action_break[11] = {0xCD, 0x1B, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
// Ctrl-C typed: push ax, cx; int 16h AH=05h with CX = 2E03h (its scan code and character); pop.
const uint8_t action_ctrl_c[11] = {0x50, 0x51, 0xB4, 0x05, 0xB9, 0x03, 0x2E, 0xCD, 0x16, 0x59, 0x58};

struct ExecBlock {
    uint16_t environment;  // 0: a copy of ours
    uint16_t tail_offset, tail_segment;
    uint16_t fcb1_offset, fcb1_segment;
    uint16_t fcb2_offset, fcb2_segment;
} __attribute__((packed));

// Where the exec call's data lies in the runtime's DOS memory (DOS wants segment:offset pairs).
constexpr uint16_t PROGRAM_AT = 0, TAIL_AT = 128, FCB_AT = 256, BLOCK_AT = 288;

}  // namespace

int main(int argc, char **argv) {
    uint8_t break_at = 0;
    bool ctrl_c = false;
    if (argc >= 3 && (!strcmp(argv[1], "-b") || !strcmp(argv[1], "-k"))) {
        ctrl_c = argv[1][1] == 'k';
        break_at = (uint8_t)(argv[2][0] - '0');
        argv += 2;
        argc -= 2;
    }
    if (argc < 3) {
        fputs("usage: ERRTO [-b N | -k N] FILE PROGRAM [ARGUMENTS]\n", stderr);
        return 1;
    }
    uint16_t hook_segment = 0, hook_selector = 0;
    uint32_t dos_vector = 0;
    volatile uint32_t *vectors = (volatile uint32_t *)flat_pointer(0);
    if (break_at) {
        if (!dos_memory_alloc(3, &hook_segment, &hook_selector)) return 1;
        uint8_t *hook = (uint8_t *)flat_pointer((uint32_t)hook_segment << 4);
        memcpy(hook, hook_code, sizeof hook_code);
        hook[0] = break_at;
        hook[HOOK_FUNCTION_AT] = ctrl_c ? 0x40 : 0x3F;
        memcpy(hook + HOOK_ACTION_AT, ctrl_c ? action_ctrl_c : action_break, sizeof action_break);
        interrupts_disable();
        dos_vector = vectors[0x21];
        memcpy(hook + HOOK_CHAIN_AT, &dos_vector, 4);
        vectors[0x21] = (uint32_t)hook_segment << 16 | 1;
        interrupts_enable();
    }
    const int file = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC);
    if (file < 0) {
        fputs("ERRTO: cannot create the file\n", stderr);
        return 1;
    }
    RealRegs r = dos_regs(0x45);  // keep our standard error
    r.ebx = 2;
    dos_call(&r);
    const uint16_t saved = (uint16_t)r.eax;
    r = dos_regs(0x46);
    r.ebx = (uint16_t)file;
    r.ecx = 2;
    dos_call(&r);

    char *tail = (char *)low_buffer + TAIL_AT;
    size_t length = 0;
    for (int i = 3; i < argc; ++i) {
        const size_t n = strlen(argv[i]);
        if (length + n + 2 >= 127) break;
        tail[1 + length++] = ' ';
        memcpy(tail + 1 + length, argv[i], n);
        length += n;
    }
    tail[0] = (char)length;
    tail[1 + length] = '\r';
    const size_t name_length = strlen(argv[2]);
    if (name_length >= TAIL_AT - PROGRAM_AT) return 1;
    memcpy(low_buffer + PROGRAM_AT, argv[2], name_length + 1);
    memset(low_buffer + FCB_AT, 0, 32);
    const uint16_t segment = low_buffer_segment;
    const ExecBlock block = {0, TAIL_AT, segment, FCB_AT, segment, FCB_AT + 16, segment};
    memcpy(low_buffer + BLOCK_AT, &block, sizeof block);
    r = dos_regs(0x4B, 0x00);
    r.ds = segment;
    r.edx = PROGRAM_AT;
    r.es = segment;
    r.ebx = BLOCK_AT;
    const bool ran = dos_call(&r);
    if (break_at) {
        interrupts_disable();
        vectors[0x21] = dos_vector;
        interrupts_enable();
        dos_memory_free(hook_selector);
    }
    if (ctrl_c) {
        RealRegs k = {};
        k.eax = 0x0100;  // int 16h: is a key waiting (zero flag clear)?
        real_interrupt(0x16, &k);
        fputs(k.flags & FLAG_ZERO ? "ERRTO: the keyboard buffer is empty\n" : "ERRTO: a key was left in the keyboard buffer\n",
              stdout);
    }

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
