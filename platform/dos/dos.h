// What the DOS runtime's own files share: software interrupts, the program's segment and the
// conversions between our 32-bit offsets and real-mode addresses.
#pragma once
#include <stdint.h>

#include "platform/dos/program.h"

// The registers of a software interrupt, in and out. Must live on the stack (see int86 in start.S).
struct Regs {
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp;
    uint16_t ds, es;
    uint32_t flags;
};

constexpr uint32_t FLAG_CARRY = 0x0001;
constexpr uint32_t FLAG_ZERO = 0x0040;

extern "C" void int86(uint32_t vector, Regs *regs);
extern "C" void unreal_refresh(void);

// An int 21h call with AH = function and the given AL. Result: the registers afterwards.
inline Regs dos_regs(uint8_t function, uint8_t al = 0) {
    Regs r = {};
    r.eax = (uint32_t)function << 8 | al;
    return r;
}
inline bool dos_call(Regs *r) {
    int86(0x21, r);
    return !(r->flags & FLAG_CARRY);
}

// Our segment (the program segment prefix's): CS, SS and, between calls, DS and ES.
uint16_t program_segment(void);
inline uint32_t program_base(void) { return (uint32_t)program_segment() << 4; }

// A real-mode segment:offset for a pointer into conventional memory, with the offset below 16 so
// that a DOS call can move up to 65520 bytes from there.
inline void real_address(const void *pointer, uint16_t *segment, uint16_t *offset) {
    const uint32_t linear = (uint32_t)(uintptr_t)pointer + program_base();
    *segment = (uint16_t)(linear >> 4);
    *offset = (uint16_t)(linear & 15);
}

// exit (stdlib.h) runs the atexit functions in reverse order, then platform_finish (vectors and
// interrupt-controller masks as at start, the timer's standard rate), then int 21h 4Ch.


// Called once by the runtime before main: remembers the vectors and masks to put back at exit,
// and installs the Ctrl-C and critical-error handlers.
void platform_start(void);
void platform_finish(void);

// For a program that starts others: gives back all memory beyond a heap of the given size.
// Everything malloc gave before is lost. Result: false if DOS refused.
bool memory_keep_heap(uint32_t bytes);
