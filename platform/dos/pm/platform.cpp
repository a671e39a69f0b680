// platform.h on a real PC in 32-bit protected mode: ports with in/out, the gate as cli/sti, memory
// through our flat segments (their base is the load address, and offsets wrap round to reach what
// lies below it), the extender services as the DPMI calls of dpmi.h, interrupt entry stubs, the
// video BIOS and the console through DOS.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "output/pc_ports.h"
#include "platform/dos/pm/dos_pm.h"
#include "platform/platform.h"

extern "C" {
extern char isr32_slots[], fault32_slots[];
extern uint16_t client_code_selector, client_data_selector;
extern FarPointer isr_chain_target;
int isr_dispatch(uint32_t slot);
}

uint8_t *low_buffer;
uint16_t low_buffer_segment;

namespace {

constexpr int ISR_SLOT_COUNT = 16;  // as many as start.S lays out
constexpr uint32_t ISR_SLOT_BYTES = 8;
constexpr uint32_t FAULT_SLOT_BYTES = 8;
constexpr uint8_t VECTOR_CTRL_BREAK = 0x1B;  // called by the BIOS keyboard handler
constexpr uint8_t VECTOR_CTRL_C = 0x23;      // called by DOS
constexpr uint8_t VECTOR_CRITICAL_ERROR = 0x24;
constexpr int KEY_CTRL_C = 3;
constexpr uint8_t PIT_READ_BACK_COUNTER_0 = 0xC2;  // count and status of counter 0
constexpr uint8_t PIT_STATUS_OUTPUT = 0x80;
// The exceptions a program's own mistakes raise; the rest stay the host's.
const uint8_t program_exceptions[] = {0, 1, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 16, 17};

// The real-mode handlers for Ctrl-Break, Ctrl-C and DOS's critical errors: a few bytes in a DOS
// block of their own. Ctrl-Break and Ctrl-C only note the key (the byte at offset 0) and return,
// so that the program ends the clean way at its next console call; a critical error is answered
// "fail", so that the DOS call reports an error instead of DOS ending the program.
constexpr uint16_t BREAK_FLAG_AT = 0;
constexpr uint16_t BREAK_HANDLER_AT = 1;
constexpr uint16_t CRITICAL_HANDLER_AT = 8;
const uint8_t real_mode_handlers[16] = {
    0x00,                                      // the flag
    0x2E, 0xC6, 0x06, 0x00, 0x00, 0x01, 0xCF,  // mov byte [cs:0], 1; iret
    0xB0, 0x03, 0xCF,                          // mov al, 3 (fail); iret
};
uint16_t handler_segment, handler_selector;
uint16_t low_buffer_selector;

struct IsrSlot {
    IsrBody body;
    const FarPointer *chain;
};
IsrSlot slots[ISR_SLOT_COUNT];

// Every vector this program sets, with the value it had before the first change.
struct SavedVectors {
    uint32_t changed[256 / 32];
    FarPointer original[256];
    uint32_t real_changed[256 / 32];
    uint32_t real_original[256];
    bool exception_changed[32];
    FarPointer exception_original[32];
};
SavedVectors saved;
uint8_t start_master_mask, start_slave_mask;
bool started;

// Standard input: the console device (keys through DOS, Ctrl-C checked) or a redirected file.
bool stdin_is_device;
bool stdin_ended;

uint32_t clock_divisor = 65536;
uint32_t isr_clocks;

bool bit(const uint32_t *set, uint32_t n) { return set[n >> 5] & (1u << (n & 31)); }
void bit_set(uint32_t *set, uint32_t n) { set[n >> 5] |= 1u << (n & 31); }

FarPointer vector_read(uint8_t vector) {
    DpmiRegs r = {};
    r.eax = 0x0204;
    r.ebx = vector;
    dpmi_call(&r);
    return FarPointer{r.edx, (uint16_t)r.ecx};
}

void vector_write(uint8_t vector, FarPointer handler) {
    DpmiRegs r = {};
    r.eax = 0x0205;
    r.ebx = vector;
    r.ecx = handler.selector;
    r.edx = handler.offset;
    dpmi_call(&r);
}

uint32_t real_vector_read(uint8_t vector) {
    DpmiRegs r = {};
    r.eax = 0x0200;
    r.ebx = vector;
    dpmi_call(&r);
    return (r.ecx & 0xFFFF) << 16 | (r.edx & 0xFFFF);
}

void real_vector_write(uint8_t vector, uint32_t handler) {
    DpmiRegs r = {};
    r.eax = 0x0201;
    r.ebx = vector;
    r.ecx = handler >> 16;
    r.edx = handler & 0xFFFF;
    dpmi_call(&r);
}

void real_vector_set(uint8_t vector, uint32_t handler) {
    if (!bit(saved.real_changed, vector)) {
        saved.real_original[vector] = real_vector_read(vector);
        bit_set(saved.real_changed, vector);
    }
    real_vector_write(vector, handler);
}

FarPointer exception_read(uint8_t number) {
    DpmiRegs r = {};
    r.eax = 0x0202;
    r.ebx = number;
    dpmi_call(&r);
    return FarPointer{r.edx, (uint16_t)r.ecx};
}

void exception_write(uint8_t number, FarPointer handler) {
    DpmiRegs r = {};
    r.eax = 0x0203;
    r.ebx = number;
    r.ecx = handler.selector;
    r.edx = handler.offset;
    dpmi_call(&r);
}

// Result: the block's flat address, or null.
void *dos_block(uint16_t paragraphs, uint16_t *segment, uint16_t *selector) {
    DpmiRegs r = {};
    r.eax = 0x0100;
    r.ebx = paragraphs;
    if (!dpmi_call(&r)) return nullptr;
    *segment = (uint16_t)r.eax;
    *selector = (uint16_t)r.edx;
    return flat_pointer((uint32_t)*segment << 4);
}

void dos_block_free(uint16_t selector) {
    DpmiRegs r = {};
    r.eax = 0x0101;
    r.edx = selector;
    dpmi_call(&r);
}

FarPointer ours(const char *code) { return FarPointer{(uint32_t)(uintptr_t)code, client_code_selector}; }

// Where counter 0 is in its period, in input clocks (0 .. divisor - 1). Mode 3 counts down by 2
// a clock through each half of the period, its output high in the first half and low in the
// second: the read-back command latches the output with the count, so that a reading tells the
// halves apart and two readings measure up to a whole period (14.2 ms at the player's divisor),
// as a format's timer interrupt, which renders 1024 frames at once, needs.
uint32_t pit_count(void) {
    port_out(PIT_CONTROL, PIT_READ_BACK_COUNTER_0);
    const uint8_t status = port_in(PIT_COUNTER_0);
    const uint8_t low = port_in(PIT_COUNTER_0);
    const uint8_t high = port_in(PIT_COUNTER_0);
    uint32_t count = (uint32_t)(high << 8 | low);
    if (count == 0 || count > clock_divisor) count = clock_divisor;
    const uint32_t half = clock_divisor / 2;
    return (status & PIT_STATUS_OUTPUT ? 0 : half) + (clock_divisor - count) / 2;
}

// A Ctrl-C typed while the program reads no keys from the keyboard (its input redirected from a
// file, which is what DOS then asks) waits in the BIOS keyboard buffer. Taken from there, it ends
// the program as a key read would, instead of reaching the next command.
bool ctrl_c_typed(void) {
    RealRegs r = {};
    r.eax = 0x0100;  // int 16h: the next key, left in the buffer (zero flag set: none)
    real_interrupt(0x16, &r);
    if ((r.flags & FLAG_ZERO) || (r.eax & 0xFF) != KEY_CTRL_C) return false;
    r = RealRegs{};
    r.eax = 0x0000;  // and taken
    real_interrupt(0x16, &r);
    return true;
}

// Ctrl-C or Ctrl-Break ends the program the clean way, from the foreground between two calls of
// the player's interface. Function 07h passes a Ctrl-C on as code 3.
void end_on_break(int key) {
    if (break_seen() || key == KEY_CTRL_C || ctrl_c_typed()) {
        fputs("\n", stdout);
        exit(0);
    }
}

}  // namespace

uint32_t real_vector_as_found(uint8_t vector) {
    return bit(saved.real_changed, vector) ? saved.real_original[vector] : real_vector_read(vector);
}

bool break_seen(void) {
    return handler_segment && *(volatile uint8_t *)flat_pointer((uint32_t)handler_segment * 16 + BREAK_FLAG_AT);
}

namespace {

// What console.inc calls DOS and the BIOS with.
using DosRegs = RealRegs;
void bios_interrupt(uint8_t vector, DosRegs *r) { real_interrupt(vector, r); }

}  // namespace

#include "platform/dos/pm/console.inc"

// ---- Memory ----------------------------------------------------------------------------------
void *flat_pointer(uint32_t physical) { return (void *)(uintptr_t)(physical - image_base); }

uint32_t physical_address(const void *pointer) { return (uint32_t)(uintptr_t)pointer + image_base; }

bool dos_memory_alloc(uint16_t paragraphs, uint16_t *segment, uint16_t *selector) {
    if (paragraphs == 0 || !segment || !selector) return false;
    return dos_block(paragraphs, segment, selector) != nullptr;
}

void dos_memory_free(uint16_t selector) { dos_block_free(selector); }

// ---- Vectors and entry stubs -----------------------------------------------------------------
void pic_base_vectors(uint8_t *master_base, uint8_t *slave_base) {
    DpmiRegs r = {};
    r.eax = 0x0400;
    dpmi_call(&r);
    if (master_base) *master_base = (uint8_t)(r.edx >> 8);
    if (slave_base) *slave_base = (uint8_t)r.edx;
}

FarPointer interrupt_vector_get(uint8_t vector) { return vector_read(vector); }

void interrupt_vector_set(uint8_t vector, FarPointer handler) {
    if (!bit(saved.changed, vector)) {
        saved.original[vector] = vector_read(vector);
        bit_set(saved.changed, vector);
    }
    vector_write(vector, handler);
}

uint16_t data_selector_get(void) { return client_data_selector; }

FarPointer isr_entry(IsrBody body, const FarPointer *chain) {
    if (!body) return FarPointer{0, 0};
    int free_slot = -1;
    for (int i = 0; i < ISR_SLOT_COUNT; ++i) {
        if (slots[i].body == body && slots[i].chain == chain) return ours(isr32_slots + i * ISR_SLOT_BYTES);
        if (!slots[i].body && free_slot < 0) free_slot = i;
    }
    // Distinct handlers are a fixed, small set in any program.
    if (free_slot < 0) return FarPointer{0, 0};
    interrupts_disable();
    slots[free_slot] = IsrSlot{body, chain};
    interrupts_enable();
    return ours(isr32_slots + free_slot * ISR_SLOT_BYTES);
}

namespace {

// The 8254 clocks between two readings of counter 0 (pit_count), less than a period apart.
uint32_t clocks_between(uint32_t before, uint32_t after) {
    return after >= before ? after - before : after + clock_divisor - before;
}

}  // namespace

// From the common entry path, on the private stack with interrupts off.
extern "C" int isr_dispatch(uint32_t slot) {
    if (slot >= ISR_SLOT_COUNT || !slots[slot].body) return 0;
    const uint32_t before = pit_count();
    const int pass_on = slots[slot].body();
    isr_clocks += clocks_between(before, pit_count());
    if (!pass_on || !slots[slot].chain) return 0;
    isr_chain_target = *slots[slot].chain;
    return 1;
}

uint32_t clocks_spent_in(void (*call)(void)) {
    interrupts_disable();
    const uint32_t before = pit_count();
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
bool platform_start(void) {
    low_buffer = (uint8_t *)dos_block(LOW_BUFFER_BYTES / 16, &low_buffer_segment, &low_buffer_selector);
    if (!low_buffer) return false;
    uint8_t *handlers = (uint8_t *)dos_block(1, &handler_segment, &handler_selector);
    if (!handlers) {
        handler_segment = 0;
        dos_block_free(low_buffer_selector);
        low_buffer = nullptr;
        return false;
    }
    memcpy(handlers, real_mode_handlers, sizeof real_mode_handlers);
    start_master_mask = port_in(PIC_MASTER_MASK);
    start_slave_mask = port_in(PIC_SLAVE_MASK);
    RealRegs r = dos_regs(0x44, 0x00);  // IOCTL: device information of handle 0
    r.ebx = 0;
    // A character device that is the console's input (bits 7 and 0); NUL and files are read as
    // files, whose end is the end of the keys.
    const bool known = dos_call(&r);
    stdin_is_device = known && (r.edx & 0x81) == 0x81;
    stdin_ended = known && (r.edx & 0x84) == 0x84;  // NUL: DOSBox's gives bytes, DOS's none
    const uint32_t segment = (uint32_t)handler_segment << 16;
    real_vector_set(VECTOR_CTRL_BREAK, segment | BREAK_HANDLER_AT);
    real_vector_set(VECTOR_CTRL_C, segment | BREAK_HANDLER_AT);
    real_vector_set(VECTOR_CRITICAL_ERROR, segment | CRITICAL_HANDLER_AT);
    for (uint8_t number : program_exceptions) {
        saved.exception_original[number] = exception_read(number);
        saved.exception_changed[number] = true;
        exception_write(number, ours(fault32_slots + number * FAULT_SLOT_BYTES));
    }
    started = true;
    return true;
}

// Puts back whatever a failed or interrupted run may have left: every vector we changed and
// the controllers' masks as at start. After a normal end they are so already.
void platform_finish(void) {
    if (!started) return;
    started = false;
    interrupts_disable();
    const uint8_t timer_vector = (uint8_t)(TIMER_IRQ + [] {
        uint8_t master, slave;
        pic_base_vectors(&master, &slave);
        return master;
    }());
    if (bit(saved.changed, timer_vector) &&
        !far_pointer_equal(vector_read(timer_vector), saved.original[timer_vector])) {
        port_out(PIT_CONTROL, PIT_COUNTER_0_MODE_3);  // the standard 18.2 Hz
        port_out(PIT_COUNTER_0, 0);
        port_out(PIT_COUNTER_0, 0);
    }
    for (int v = 0; v < 256; ++v)
        if (bit(saved.changed, (uint32_t)v)) vector_write((uint8_t)v, saved.original[v]);
    for (int v = 0; v < 256; ++v)
        if (bit(saved.real_changed, (uint32_t)v)) real_vector_write((uint8_t)v, saved.real_original[v]);
    for (int n = 0; n < 32; ++n)
        if (saved.exception_changed[n]) exception_write((uint8_t)n, saved.exception_original[n]);
    port_out(PIC_MASTER_MASK, start_master_mask);
    port_out(PIC_SLAVE_MASK, start_slave_mask);
    interrupts_enable();
    dos_block_free(handler_selector);
    handler_segment = 0;
    dos_block_free(low_buffer_selector);
    low_buffer = nullptr;
}
