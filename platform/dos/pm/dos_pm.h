// What the protected-mode runtime's own files share: DOS and BIOS calls through DPMI, the DOS
// memory their data passes through, and the program's place in memory.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/dos/pm/dpmi.h"
#include "platform/dos/program.h"

extern "C" {
extern uint32_t image_base;  // the linear address our segments start at (start.S)
extern uint16_t psp_segment, env_segment;
}

// A real-mode interrupt (DOS, BIOS) with the registers of *r, which receives them afterwards.
// Result: false when the host refused the call.
bool real_interrupt(uint8_t vector, RealRegs *r);

inline RealRegs dos_regs(uint8_t function, uint8_t al = 0) {
    RealRegs r = {};
    r.eax = (uint32_t)function << 8 | al;
    return r;
}
// An int 21h call. Result: true when DOS reports success (carry clear).
inline bool dos_call(RealRegs *r) { return real_interrupt(0x21, r) && !(r->flags & FLAG_CARRY); }

// DOS memory that DOS calls read from and write to (a DOS call takes a real-mode address, and our
// own memory may lie above 1 MiB): LOW_BUFFER_BYTES at real-mode segment low_buffer_segment.
constexpr uint32_t LOW_BUFFER_BYTES = 0x8000;
extern uint8_t *low_buffer;
extern uint16_t low_buffer_segment;

// Called once by the runtime before main: the DOS memory above, the vectors and masks to put
// back at exit, the Ctrl-C, Ctrl-Break and critical-error handlers and the exception handlers.
// Result: false if DOS memory is short.
bool platform_start(void);
// Puts back every vector the program changed, both masks and the timer's rate, and frees the
// DOS memory platform_start took.
void platform_finish(void);

// A real-mode vector (segment << 16 | offset) as it was before the program started: the runtime
// points Ctrl-Break, Ctrl-C and DOS's critical errors at its own handlers while it runs.
uint32_t real_vector_as_found(uint8_t vector);

// Ctrl-C or Ctrl-Break seen (by DOS or the BIOS) since the start.
bool break_seen(void);
