// platform.h on a real PC in real mode: ports with in/out, the gate as cli/sti, conventional memory
// through 4 GiB segment limits, DOS memory and vectors through int 21h, interrupt entry stubs,
// the video BIOS and the console through DOS.
//
// The DOS extender's services become their real-mode forms: a DOS memory block's selector is its
// segment; a FarPointer is a real-mode segment:offset (the offset's upper half is 0).
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "output/pc_ports.h"
#include "platform/dos/dos.h"
#include "platform/platform.h"

extern "C" {
extern char isr_slots[];
extern uint32_t isr_chain_target;
extern char break_entry[], critical_error_entry[];
int isr_dispatch(uint32_t slot);
[[noreturn]] void runtime_break(void);
}

namespace {

constexpr int ISR_SLOT_COUNT = 16;  // as many as start.S lays out
constexpr uint32_t ISR_SLOT_BYTES = 8;
constexpr uint8_t VECTOR_CTRL_BREAK = 0x1B;  // called by the BIOS keyboard handler
constexpr uint8_t VECTOR_CTRL_C = 0x23;
constexpr int KEY_CTRL_C = 3;
constexpr uint8_t VECTOR_CRITICAL_ERROR = 0x24;
constexpr uint8_t PIC_MASTER_BASE = 0x08;
constexpr uint8_t PIC_SLAVE_BASE = 0x70;
constexpr uint8_t PIT_LATCH_COUNTER_0 = 0x00;

struct IsrSlot {
    IsrBody body;
    const FarPointer *chain;
};
IsrSlot slots[ISR_SLOT_COUNT];

// Every vector this program sets, with the value it had before the first change.
struct SavedVectors {
    uint32_t changed[256 / 32];
    FarPointer original[256];
};
SavedVectors saved;
uint8_t start_master_mask, start_slave_mask;
bool started;

// Standard input: the console device (keys through DOS, Ctrl-C checked) or a redirected file.
bool stdin_is_device;
bool stdin_ended;

// Set by the BIOS's Ctrl-Break call, in the keyboard interrupt; acted on at the next console call.
volatile bool break_pressed;

int ctrl_break_isr(void) {
    break_pressed = true;
    return 0;
}

// Ctrl-C or Ctrl-Break ends the program the clean way, from the foreground between two calls of
// the player's interface. DOS itself sees a Ctrl-C only in some calls; 07h passes it on as code 3.
void end_on_break(int key) {
    if (break_pressed || key == KEY_CTRL_C) runtime_break();
}

uint32_t clock_divisor = 65536;
uint32_t isr_clocks;

FarPointer vector_read(uint8_t vector) {
    Regs r = dos_regs(0x35, vector);
    dos_call(&r);
    return FarPointer{r.ebx & 0xFFFF, r.es};
}

void vector_write(uint8_t vector, FarPointer handler) {
    Regs r = dos_regs(0x25, vector);
    r.ds = handler.selector;
    r.edx = handler.offset & 0xFFFF;
    dos_call(&r);
}

FarPointer ours(const char *code) {
    return FarPointer{(uint32_t)(uintptr_t)code, program_segment()};
}

uint16_t pit_count(void) {
    port_out(PIT_CONTROL, PIT_LATCH_COUNTER_0);
    const uint8_t low = port_in(PIT_COUNTER_0);
    const uint8_t high = port_in(PIT_COUNTER_0);
    return (uint16_t)(high << 8 | low);
}

}  // namespace

namespace {

// What console.inc calls DOS and the BIOS with.
using DosRegs = Regs;
void bios_interrupt(uint8_t vector, DosRegs *r) { int86(vector, r); }

}  // namespace

#include "platform/dos/console.inc"

// ---- Memory: offsets in our segment reach all of memory, wrapping below it ------------------
void *flat_pointer(uint32_t physical) { return (void *)(uintptr_t)(physical - program_base()); }

uint32_t physical_address(const void *pointer) {
    return (uint32_t)(uintptr_t)pointer + program_base();
}

bool dos_memory_alloc(uint16_t paragraphs, uint16_t *segment, uint16_t *selector) {
    if (paragraphs == 0 || !segment || !selector) return false;
    Regs r = dos_regs(0x48);
    r.ebx = paragraphs;
    if (!dos_call(&r)) return false;
    *segment = *selector = (uint16_t)r.eax;
    return true;
}

void dos_memory_free(uint16_t selector) {
    Regs r = dos_regs(0x49);
    r.es = selector;
    dos_call(&r);
}

// ---- Vectors and entry stubs -----------------------------------------------------------------
void pic_base_vectors(uint8_t *master_base, uint8_t *slave_base) {
    if (master_base) *master_base = PIC_MASTER_BASE;
    if (slave_base) *slave_base = PIC_SLAVE_BASE;
}

FarPointer interrupt_vector_get(uint8_t vector) { return vector_read(vector); }

void interrupt_vector_set(uint8_t vector, FarPointer handler) {
    const uint32_t bit = 1u << (vector & 31);
    if (!(saved.changed[vector >> 5] & bit)) {
        saved.original[vector] = vector_read(vector);
        saved.changed[vector >> 5] |= bit;
    }
    vector_write(vector, handler);
}

uint16_t data_selector_get(void) { return program_segment(); }

FarPointer isr_entry(IsrBody body, const FarPointer *chain) {
    if (!body) return FarPointer{0, 0};
    int free_slot = -1;
    for (int i = 0; i < ISR_SLOT_COUNT; ++i) {
        if (slots[i].body == body && slots[i].chain == chain)
            return ours(isr_slots + i * ISR_SLOT_BYTES);
        if (!slots[i].body && free_slot < 0) free_slot = i;
    }
    // Distinct handlers are a fixed, small set in any program.
    if (free_slot < 0) return FarPointer{0, 0};
    interrupts_disable();
    slots[free_slot] = IsrSlot{body, chain};
    interrupts_enable();
    return ours(isr_slots + free_slot * ISR_SLOT_BYTES);
}

// The 8254 clocks between two readings of counter 0, less than a period apart. Mode 3 counts
// down by 2 per input clock, twice per period.
uint32_t clocks_between(uint16_t before, uint16_t after) {
    const uint32_t counted = before >= after ? before - after : before + clock_divisor - after;
    return counted / 2;
}

// From the common entry path, on the private stack with interrupts off.
extern "C" int isr_dispatch(uint32_t slot) {
    if (slot >= ISR_SLOT_COUNT || !slots[slot].body) return 0;
    const uint16_t before = pit_count();
    const int pass_on = slots[slot].body();
    isr_clocks += clocks_between(before, pit_count());
    if (!pass_on || !slots[slot].chain) return 0;
    const FarPointer next = *slots[slot].chain;
    isr_chain_target = (uint32_t)next.selector << 16 | (next.offset & 0xFFFF);
    return 1;
}

uint32_t clocks_spent_in(void (*call)(void)) {
    interrupts_disable();
    const uint16_t before = pit_count();
    interrupts_enable();
    call();
    interrupts_disable();
    const uint32_t clocks = clocks_between(before, pit_count());
    interrupts_enable();
    return clocks;
}

uint32_t isr_clocks_spent(void) {
    interrupts_disable();
    const uint32_t clocks = isr_clocks;
    interrupts_enable();
    return clocks;
}

void isr_clock_divisor_set(uint32_t divisor) { clock_divisor = divisor ? divisor : 65536; }

// ---- Start and end ---------------------------------------------------------------------------
void platform_start(void) {
    start_master_mask = port_in(PIC_MASTER_MASK);
    start_slave_mask = port_in(PIC_SLAVE_MASK);
    Regs r = dos_regs(0x44, 0x00);  // IOCTL: device information of handle 0
    r.ebx = 0;
    // A character device that is the console's input (bits 7 and 0); NUL and files are read as
    // files, whose end is the end of the keys.
    const bool known = dos_call(&r);
    stdin_is_device = known && (r.edx & 0x81) == 0x81;
    stdin_ended = known && (r.edx & 0x84) == 0x84;  // NUL: DOSBox's gives bytes, DOS's none
    interrupt_vector_set(VECTOR_CTRL_BREAK, isr_entry(ctrl_break_isr, nullptr));
    interrupt_vector_set(VECTOR_CTRL_C, ours(break_entry));
    interrupt_vector_set(VECTOR_CRITICAL_ERROR, ours(critical_error_entry));
    started = true;
}

// Puts back whatever a failed or interrupted run may have left: every vector we changed and
// the controllers' masks as at start. After a normal end they are so already.
void platform_finish(void) {
    if (!started) return;
    interrupts_disable();
    const uint8_t timer_vector = PIC_MASTER_BASE + TIMER_IRQ;
    if (vector_read(timer_vector).selector == program_segment()) {
        port_out(PIT_CONTROL, PIT_COUNTER_0_MODE_3);  // the standard 18.2 Hz
        port_out(PIT_COUNTER_0, 0);
        port_out(PIT_COUNTER_0, 0);
    }
    for (int v = 0; v < 256; ++v)
        if (saved.changed[v >> 5] & (1u << (v & 31))) vector_write((uint8_t)v, saved.original[v]);
    port_out(PIC_MASTER_MASK, start_master_mask);
    port_out(PIC_SLAVE_MASK, start_slave_mask);
    interrupts_enable();
}
