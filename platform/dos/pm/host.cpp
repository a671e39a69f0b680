// Our own DPMI host, for plain DOS (and DOSBox), where int 2Fh AX=1687h finds none: the int 31h
// functions of dpmi.h over a flat ring-0 protected mode of our own, entered by start.S.
//
// Interrupts. Every vector's default protected-mode handler reflects the interrupt down to its
// real-mode handler (host_reflect). When the program sets the protected-mode vector of an IRQ,
// the real-mode vector table points that IRQ at an up stub of start.S, so that the program's
// handler runs whatever mode the processor is in when the IRQ arrives (a DOS or BIOS call in
// progress); passing the interrupt on then reaches the real-mode handler that was there before.
// The controllers keep their bases (08h and 70h): start.S tells the master's IRQs from the
// exceptions that share their vectors by the in-service register.
//
// Memory above 1 MiB comes from XMS (A20 through XMS's local enable) or, where there is no XMS,
// from int 15h AH=88h's extended memory above 1 MiB (A20 through port 92h or the keyboard
// controller). No paging: linear addresses are physical ones.
//
// Leaving (int 21h AH=4Ch, or a fault with no handler of the program's): the IRQs' real-mode
// vectors, the extended memory, A20, the controllers' masks and, if the timer IRQ was still hooked,
// the timer's standard rate are put back before DOS ends the program.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "output/pc_ports.h"
#include "platform/dos/pm/dpmi.h"

namespace {

constexpr uint16_t SEL_CODE32 = 0x08;
constexpr uint16_t SEL_DATA32 = 0x10;
constexpr uint32_t STUB_BYTES = 16;     // idt_stubs and reflect_stubs
constexpr uint32_t UP_STUB_BYTES = 8;
constexpr uint8_t GATE_INTERRUPT_32 = 0x8E;  // present, DPL 0, 32-bit interrupt gate
constexpr uint32_t CALL_INTERRUPT = 0x100;   // rm_call: flags pushed, IRET returns
constexpr uint32_t CALL_WITH_IF = 0x200;
constexpr uint32_t ARITHMETIC_FLAGS = 0x8D5;  // CF PF AF ZF SF OF

constexpr uint16_t ERROR_UNSUPPORTED = 0x8001;
constexpr uint16_t ERROR_INVALID_VALUE = 0x8021;
constexpr uint16_t ERROR_NO_MEMORY = 0x8013;
constexpr uint16_t ERROR_INVALID_HANDLE = 0x8023;
constexpr uint8_t MASTER_BASE = 0x08;
constexpr uint8_t SLAVE_BASE = 0x70;
constexpr int BLOCKS_MAX = 16;
constexpr uint32_t ONE_MIB = 0x100000;

}  // namespace

struct HostFrame {  // what start.S pushes: ES, DS, then PUSHAD
    uint32_t es, ds, edi, esi, ebp, esp0, ebx, edx, ecx, eax;
};
struct Int31Frame {
    HostFrame r;
    uint32_t eip, cs, eflags;
};
struct ReflectFrame {
    HostFrame r;
    uint32_t vector, eip, cs, eflags;
};
struct PmVector {
    uint32_t offset;
    uint16_t selector, unused;
};
// Filled by start.S at a fault; the field offsets are written there too.
struct FaultRecord {
    uint32_t vector, error, eip, cs, eflags, esp, ss;
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp, ds, es, fs, gs;
};
static_assert(sizeof(FaultRecord) == 72, "start.S writes these offsets");

extern "C" {
extern char idt_stubs[], reflect_stubs[], up_stubs[], host_low_buffer[];
extern uint32_t image_base;
extern uint16_t realseg;
extern PmVector exception_target;
void rm_call(RealRegs *regs, uint32_t how);
void host_load_idt(void);
void exception_call(void);

alignas(8) uint64_t idt[256];
PmVector pm_vectors[256];
FaultRecord fault_record;

void host_start(void);
void host_int31(Int31Frame *frame);
void host_reflect(ReflectFrame *frame);
void host_fault(void);
[[noreturn]] void host_exit(uint32_t errorlevel);
}

namespace {

// Each IRQ whose real-mode vector points at our up stub, and what it pointed at before.
bool irq_hooked[16];
uint32_t irq_original[16];
PmVector exception_handlers[32];
uint8_t start_master_mask, start_slave_mask;
bool in_fault;

// Memory above 1 MiB.
uint32_t xms_entry;  // segment:offset, 0 without XMS
bool a20_by_xms;
uint8_t a20_port92_before;
bool a20_by_port92, a20_by_keyboard;
uint32_t extended_next, extended_end;  // without XMS: int 15h's range, handed out in order
struct Block {
    bool used;
    uint16_t xms_handle;
    uint32_t address, bytes;
};
Block blocks[BLOCKS_MAX];

volatile uint32_t *vector_table(void) { return (volatile uint32_t *)(uintptr_t)(0u - image_base); }
volatile uint8_t *linear(uint32_t address) { return (volatile uint8_t *)(uintptr_t)(address - image_base); }

uint16_t lo(uint32_t v) { return (uint16_t)v; }
void set_lo(uint32_t *r, uint16_t v) { *r = (*r & 0xFFFF0000u) | v; }

int irq_of_vector(uint32_t vector) {
    if (vector >= MASTER_BASE && vector < MASTER_BASE + 8u) return (int)(vector - MASTER_BASE);
    if (vector >= SLAVE_BASE && vector < SLAVE_BASE + 8u) return (int)(vector - SLAVE_BASE + 8);
    return -1;
}

// The real-mode handler an interrupt of this vector goes to: past our own up stub.
uint32_t real_mode_handler(uint32_t vector) {
    const int irq = irq_of_vector(vector);
    if (irq >= 0 && irq_hooked[irq]) return irq_original[irq];
    return vector_table()[vector];
}

void real_interrupt(uint8_t vector, RealRegs *r, uint32_t how = 0) {
    const uint32_t handler = real_mode_handler(vector);
    r->ip = (uint16_t)handler;
    r->cs = (uint16_t)(handler >> 16);
    rm_call(r, CALL_INTERRUPT | how);
}

uint16_t xms(uint16_t ax, uint16_t dx, uint16_t *bx_out = nullptr, uint16_t *dx_out = nullptr) {
    RealRegs r = {};
    r.eax = ax;
    r.edx = dx;
    r.ip = (uint16_t)xms_entry;
    r.cs = (uint16_t)(xms_entry >> 16);
    rm_call(&r, 0);
    if (bx_out) *bx_out = (uint16_t)r.ebx;
    if (dx_out) *dx_out = (uint16_t)r.edx;
    return (uint16_t)r.eax;
}

// A20 is on when 1 MiB above an address is not the same byte.
bool a20_on(void) {
    volatile uint8_t *low = linear(0x500), *high = linear(0x500 + ONE_MIB);
    const uint8_t saved = *low;
    *low = 0x55;
    *high = 0xAA;
    const bool on = *low == 0x55;
    *low = saved;
    return on;
}

void keyboard_controller_wait(void) {
    for (int32_t reads = 0; reads < 65536 && (port_in(0x64) & 2); ++reads) {
    }
}

void keyboard_controller_a20(uint8_t output_port) {
    keyboard_controller_wait();
    port_out(0x64, 0xD1);  // write the output port
    keyboard_controller_wait();
    port_out(0x60, output_port);
    keyboard_controller_wait();
}

void memory_start(void) {
    RealRegs r = {};
    r.eax = 0x4300;
    real_interrupt(0x2F, &r);
    if ((r.eax & 0xFF) == 0x80) {
        r = RealRegs{};
        r.eax = 0x4310;
        real_interrupt(0x2F, &r);
        xms_entry = (uint32_t)r.es << 16 | (uint16_t)r.ebx;
        a20_by_xms = xms(0x0500, 0) == 1;  // local enable: its disable puts back what it found
        return;
    }
    if (!a20_on()) {
        a20_port92_before = port_in(0x92);
        port_out(0x92, (uint8_t)((a20_port92_before | 2) & ~1));  // bit 0 would reset the PC
        a20_by_port92 = true;
        if (!a20_on()) {
            keyboard_controller_a20(0xDF);
            a20_by_keyboard = true;
        }
        if (!a20_on()) return;  // no memory above 1 MiB then
    }
    r = RealRegs{};
    r.eax = 0x8800;
    real_interrupt(0x15, &r);
    if (!(r.flags & FLAG_CARRY) && (r.eax & 0xFFFF)) {
        extended_next = ONE_MIB;
        extended_end = ONE_MIB + (r.eax & 0xFFFF) * 1024u;
    }
}

void memory_finish(void) {
    for (Block &b : blocks) {
        if (!b.used) continue;
        if (xms_entry) {
            xms(0x0D00, b.xms_handle);
            xms(0x0A00, b.xms_handle);
        }
        b.used = false;
    }
    if (a20_by_xms) xms(0x0600, 0);
    if (a20_by_keyboard) keyboard_controller_a20(0xDD);
    if (a20_by_port92) port_out(0x92, (uint8_t)(a20_port92_before & ~1));
    a20_by_xms = a20_by_keyboard = a20_by_port92 = false;
}

uint32_t largest_free(void) {
    if (xms_entry) return (uint32_t)xms(0x0800, 0) * 1024;
    return extended_end - extended_next;
}

// Result: the block's index, or -1.
int memory_alloc(uint32_t bytes) {
    if (bytes == 0) return -1;
    int slot = -1;
    for (int i = 0; i < BLOCKS_MAX && slot < 0; ++i)
        if (!blocks[i].used) slot = i;
    if (slot < 0) return -1;
    Block &b = blocks[slot];
    if (xms_entry) {
        const uint32_t kib = (bytes + 1023) / 1024;
        if (kib > 0xFFFF) return -1;
        uint16_t handle, low, high;
        if (xms(0x0900, (uint16_t)kib, nullptr, &handle) != 1) return -1;
        if (xms(0x0C00, handle, &low, &high) != 1) {
            xms(0x0A00, handle);
            return -1;
        }
        b = Block{true, handle, (uint32_t)high << 16 | low, bytes};
        return slot;
    }
    const uint32_t rounded = (bytes + 15) & ~15u;
    if (rounded < bytes || rounded > extended_end - extended_next) return -1;
    b = Block{true, 0, extended_next, rounded};
    extended_next += rounded;
    return slot;
}

bool memory_free(uint32_t handle) {
    if (handle >= BLOCKS_MAX || !blocks[handle].used) return false;
    Block &b = blocks[handle];
    if (xms_entry) {
        xms(0x0D00, b.xms_handle);
        xms(0x0A00, b.xms_handle);
    } else if (b.address + b.bytes == extended_next) {
        extended_next = b.address;  // the last one handed out: its room can be used again
    }
    b.used = false;
    return true;
}

void gate_set(uint32_t vector, uint32_t offset) {
    idt[vector] = (uint64_t)(offset & 0xFFFF) | (uint64_t)SEL_CODE32 << 16 |
                  (uint64_t)GATE_INTERRUPT_32 << 40 | (uint64_t)(offset >> 16) << 48;
}

PmVector default_vector(uint32_t vector) {
    return PmVector{(uint32_t)(uintptr_t)(reflect_stubs + vector * STUB_BYTES), SEL_CODE32, 0};
}

void pm_vector_set(uint32_t vector, PmVector handler) {
    pm_vectors[vector] = handler;
    const int irq = irq_of_vector(vector);
    if (irq < 0) return;
    const PmVector standard = default_vector(vector);
    const bool is_default = handler.offset == standard.offset && handler.selector == standard.selector;
    volatile uint32_t *table = vector_table();
    if (!is_default && !irq_hooked[irq]) {
        irq_original[irq] = table[vector];
        table[vector] = (uint32_t)realseg << 16 | (uint32_t)(uintptr_t)(up_stubs + irq * UP_STUB_BYTES);
        irq_hooked[irq] = true;
    } else if (is_default && irq_hooked[irq]) {
        table[vector] = irq_original[irq];
        irq_hooked[irq] = false;
    }
}

// A line on standard error through DOS, from the host's own real-mode buffer.
void host_message(const char *text) {
    const size_t length = strlen(text);
    memcpy(host_low_buffer, text, length);
    RealRegs r = {};
    r.eax = 0x4000;
    r.ebx = 2;
    r.ecx = (uint32_t)length;
    r.edx = (uint32_t)(uintptr_t)host_low_buffer;
    r.ds = realseg;
    real_interrupt(0x21, &r);
}

void fail(Int31Frame *f, uint16_t code) {
    set_lo(&f->r.eax, code);
    f->eflags |= FLAG_CARRY;
}

}  // namespace

extern "C" {

void host_start(void) {
    for (uint32_t v = 0; v < 256; ++v) {
        gate_set(v, (uint32_t)(uintptr_t)(idt_stubs + v * STUB_BYTES));
        pm_vectors[v] = default_vector(v);
    }
    host_load_idt();
    start_master_mask = port_in(PIC_MASTER_MASK);
    start_slave_mask = port_in(PIC_SLAVE_MASK);
    memory_start();
    __asm__ volatile("sti");
}

void host_int31(Int31Frame *f) {
    HostFrame &r = f->r;
    const uint16_t function = lo(r.eax);
    const uint8_t bl = (uint8_t)r.ebx;
    f->eflags &= ~FLAG_CARRY;
    switch (function) {
        case 0x0100: {  // DOS memory
            RealRegs d = {};
            d.eax = 0x4800;
            d.ebx = lo(r.ebx);
            real_interrupt(0x21, &d);
            if (d.flags & FLAG_CARRY) {
                set_lo(&r.ebx, (uint16_t)d.ebx);
                return fail(f, (uint16_t)d.eax);
            }
            // No descriptor of its own: our segments reach it already, and the "selector" the
            // program keeps for 0101h is the segment.
            set_lo(&r.eax, (uint16_t)d.eax);
            set_lo(&r.edx, (uint16_t)d.eax);
            return;
        }
        case 0x0101: {
            RealRegs d = {};
            d.eax = 0x4900;
            d.es = lo(r.edx);
            real_interrupt(0x21, &d);
            if (d.flags & FLAG_CARRY) return fail(f, (uint16_t)d.eax);
            return;
        }
        case 0x0200: {
            const uint32_t handler = real_mode_handler(bl);
            set_lo(&r.ecx, (uint16_t)(handler >> 16));
            set_lo(&r.edx, (uint16_t)handler);
            return;
        }
        case 0x0201: {
            const uint32_t handler = (uint32_t)lo(r.ecx) << 16 | lo(r.edx);
            const int irq = irq_of_vector(bl);
            if (irq >= 0 && irq_hooked[irq]) irq_original[irq] = handler;
            else vector_table()[bl] = handler;
            return;
        }
        case 0x0202:
        case 0x0203: {
            if (bl >= 32) return fail(f, ERROR_INVALID_VALUE);
            if (function == 0x0202) {
                set_lo(&r.ecx, exception_handlers[bl].selector);
                r.edx = exception_handlers[bl].offset;
            } else {
                exception_handlers[bl] = PmVector{r.edx, lo(r.ecx), 0};
            }
            return;
        }
        case 0x0204:
            set_lo(&r.ecx, pm_vectors[bl].selector);
            r.edx = pm_vectors[bl].offset;
            return;
        case 0x0205:
            pm_vector_set(bl, PmVector{r.edx, lo(r.ecx), 0});
            return;
        case 0x0300: {
            // Our segments are the program's: ES:EDI is a plain pointer when ES is ours.
            if (lo(r.ecx) != 0 || lo(r.es) != SEL_DATA32) return fail(f, ERROR_INVALID_VALUE);
            RealRegs *call = (RealRegs *)(uintptr_t)r.edi;
            real_interrupt(bl, call, (f->eflags & FLAG_INTERRUPTS) ? CALL_WITH_IF : 0);
            return;
        }
        case 0x0400:
            set_lo(&r.eax, 0x005A);  // 0.90
            set_lo(&r.ebx, 0x0001);  // a 32-bit host
            r.ecx = (r.ecx & ~0xFFu) | 3;  // a 386 or later
            set_lo(&r.edx, (uint16_t)(MASTER_BASE << 8 | SLAVE_BASE));
            return;
        case 0x0500: {
            if (lo(r.es) != SEL_DATA32) return fail(f, ERROR_INVALID_VALUE);
            uint32_t *info = (uint32_t *)(uintptr_t)r.edi;
            memset(info, 0xFF, 48);  // what a host does not know reads -1
            info[0] = largest_free();
            return;
        }
        case 0x0501: {
            const int block = memory_alloc((uint32_t)lo(r.ebx) << 16 | lo(r.ecx));
            if (block < 0) return fail(f, ERROR_NO_MEMORY);
            set_lo(&r.ebx, (uint16_t)(blocks[block].address >> 16));
            set_lo(&r.ecx, (uint16_t)blocks[block].address);
            set_lo(&r.esi, 0);
            set_lo(&r.edi, (uint16_t)block);
            return;
        }
        case 0x0502:
            if (!memory_free((uint32_t)lo(r.esi) << 16 | lo(r.edi))) return fail(f, ERROR_INVALID_HANDLE);
            return;
        default:
            return fail(f, ERROR_UNSUPPORTED);
    }
}

// A vector's default handler: the interrupt, with the registers as they are, at its real-mode
// handler. A software interrupt's results (registers and arithmetic flags) come back; an IRQ's
// handler returns nothing, and the code it interrupted must find its registers and flags intact.
void host_reflect(ReflectFrame *f) {
    HostFrame &h = f->r;
    RealRegs r = {};
    r.edi = h.edi;
    r.esi = h.esi;
    r.ebp = h.ebp;
    r.ebx = h.ebx;
    r.edx = h.edx;
    r.ecx = h.ecx;
    r.eax = h.eax;
    r.ds = r.es = realseg;
    real_interrupt((uint8_t)f->vector, &r);
    if (irq_of_vector(f->vector) >= 0) return;
    h.edi = r.edi;
    h.esi = r.esi;
    h.ebp = r.ebp;
    h.ebx = r.ebx;
    h.edx = r.edx;
    h.ecx = r.ecx;
    h.eax = r.eax;
    f->eflags = (f->eflags & ~ARITHMETIC_FLAGS) | (r.flags & ARITHMETIC_FLAGS);
}

// From start.S with fault_record filled, on the host's fault stack. Returning resumes the program
// as fault_record then says (the program's handler may have changed where it goes on).
void host_fault(void) {
    const uint32_t number = fault_record.vector;
    if (!in_fault && number < 32 && exception_handlers[number].selector) {
        in_fault = true;
        exception_target = exception_handlers[number];
        exception_call();
        in_fault = false;
        return;
    }
    char line[96];
    snprintf(line, sizeof line, "Ended by a CPU fault: %s at %04x:%08x.\r\n", exception_name(number),
             (unsigned)(fault_record.cs & 0xFFFF), (unsigned)fault_record.eip);
    host_message(line);
    host_exit(255);
}

void host_exit(uint32_t errorlevel) {
    __asm__ volatile("cli");
    if (irq_hooked[TIMER_IRQ]) {  // the program's timer handler goes with it
        port_out(PIT_CONTROL, PIT_COUNTER_0_MODE_3);
        port_out(PIT_COUNTER_0, 0);
        port_out(PIT_COUNTER_0, 0);
    }
    for (uint32_t v = 0; v < 256; ++v) pm_vector_set(v, default_vector(v));
    memory_finish();
    port_out(PIC_MASTER_MASK, start_master_mask);
    port_out(PIC_SLAVE_MASK, start_slave_mask);
    RealRegs r = {};
    r.eax = 0x4C00 | (errorlevel & 0xFF);
    real_interrupt(0x21, &r);
    for (;;) {
    }
}

}  // extern "C"
