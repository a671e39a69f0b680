// The DPMI 0.9 interface as the protected-mode runtime uses it, from a host found at start or from
// our own (host.cpp), which provides exactly these functions of int 31h:
//
// | AX    | service                                    | in                          | out                          |
// |-------|--------------------------------------------|-----------------------------|------------------------------|
// | 0100h | allocate a DOS memory block                | BX paragraphs               | AX segment, DX selector; on failure BX = largest |
// | 0101h | free a DOS memory block                    | DX selector                 |                              |
// | 0200h | get a real-mode interrupt vector           | BL vector                   | CX:DX segment:offset         |
// | 0201h | set a real-mode interrupt vector           | BL vector, CX:DX            |                              |
// | 0202h | get a processor exception handler          | BL exception                | CX:EDX selector:offset       |
// | 0203h | set a processor exception handler          | BL exception, CX:EDX        |                              |
// | 0204h | get a protected-mode interrupt vector      | BL vector                   | CX:EDX selector:offset       |
// | 0205h | set a protected-mode interrupt vector      | BL vector, CX:EDX           |                              |
// | 0300h | simulate a real-mode interrupt (DOS, BIOS) | BL vector, CX 0, ES:EDI RealRegs | the RealRegs afterwards |
// | 0400h | get the version                            |                             | AX 005Ah, DH:DL the interrupt controllers' bases |
// | 0500h | free memory information                    | ES:EDI 48 bytes             | its first dword: the largest free block in bytes |
// | 0501h | allocate a memory block                    | BX:CX bytes                 | BX:CX linear address, SI:DI handle |
// | 0502h | free a memory block                        | SI:DI handle                |                              |
//
// Under a host found at start the start-up also uses 0000h (allocate descriptors), 0003h (the
// selector increment), 0007h, 0008h and 0009h (a descriptor's base, limit and access rights) for
// the flat code and data segments, and the program ends with int 21h AH=4Ch in protected mode.
// Carry set means the call failed, with an error code in AX.
#pragma once
#include <stdint.h>

// The registers of a real-mode call (function 0300h), in the layout DPMI fixes.
struct RealRegs {
    uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
    uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
} __attribute__((packed));
static_assert(sizeof(RealRegs) == 50, "DPMI's real-mode call structure is 50 bytes");

constexpr uint32_t FLAG_CARRY = 0x0001;
constexpr uint32_t FLAG_ZERO = 0x0040;
constexpr uint32_t FLAG_INTERRUPTS = 0x0200;

// The general registers of an int 31h call, in and out.
struct DpmiRegs {
    uint32_t eax, ebx, ecx, edx, esi, edi;
};

// Result: true when the host reports success (carry clear). In start.S: a call needs all six
// registers, more than the compiler can give an asm statement around its frame pointer.
extern "C" bool dpmi_call(DpmiRegs *r);

// The processor's exceptions by number, for the one line a fault ends the program with.
inline const char *exception_name(uint32_t number) {
    static const char *const names[] = {
        "division by zero",          // 0: divide error (also a quotient too large)
        "debug trap",                // 1
        "non-maskable interrupt",    // 2
        "breakpoint",                // 3
        "overflow",                  // 4: INTO
        "bound range exceeded",      // 5
        "invalid opcode",            // 6
        "no coprocessor",            // 7
        "double fault",              // 8
        "coprocessor segment overrun",  // 9
        "invalid task state segment",   // 10
        "segment not present",       // 11
        "stack fault",               // 12
        "general protection fault",  // 13
        "page fault",                // 14
        "reserved exception 15",     // 15
        "coprocessor error",         // 16
        "alignment check",           // 17
    };
    return number < sizeof names / sizeof names[0] ? names[number] : "processor exception";
}
