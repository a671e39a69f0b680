// The protected-mode program's life after start.S: static initialisers, the heap (one block of
// extended memory from the host, or of DOS memory where there is none), the command line, the
// environment, the end of a fault, and the one way out.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/dos/pm/dos_pm.h"
#include "platform/platform.h"

extern "C" {
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);
[[noreturn]] void runtime_start(void);
[[noreturn]] void runtime_fault(void);
uint32_t runtime_fault_number, runtime_fault_address, runtime_fault_selector;
}

// A program that starts others (a test tool) defines this to leave them the memory, extended or
// DOS; the others take up to HEAP_MAX_BYTES.
extern "C" const uint32_t program_heap_bytes_max __attribute__((weak));

// The program's own; freestanding, so it is an ordinary C++ function.
int main(int argc, char **argv);

#include "platform/dos/pm/heap.inc"

namespace {

// At most this much extended memory for the heap: more than any song needs, and a host with
// virtual memory may offer far more than the machine has.
constexpr uint32_t HEAP_MAX_BYTES = 64u << 20;
constexpr uint32_t HEAP_MIN_BYTES = 64u << 10;
// Without extended memory the heap is DOS memory, less what the driver's block (1376 paragraphs)
// and a spare need later.
constexpr uint32_t DOS_RESERVE_PARAGRAPHS = 0x700;
constexpr int ARGS_MAX = 64;
constexpr int ATEXIT_MAX = 8;

enum class HeapKind { NONE, EXTENDED, DOS };
HeapKind heap_kind;
uint32_t heap_handle;  // 0501h's SI:DI, or 0100h's selector

void (*atexit_functions[ATEXIT_MAX])(void);
int atexit_count;
bool exiting, finishing;

char tail[128];
char *args[ARGS_MAX + 1];
char program_name[] = "";

[[noreturn]] void refuse(const char *line) {
    fputs(line, stderr);
    exit(1);
}

bool heap_from_extended(void) {
    uint32_t info[12];
    DpmiRegs r = {};
    r.eax = 0x0500;
    r.edi = (uint32_t)(uintptr_t)info;
    if (!dpmi_call(&r)) return false;
    const uint32_t most = &program_heap_bytes_max ? program_heap_bytes_max : HEAP_MAX_BYTES;
    uint32_t bytes = info[0] > most ? most : info[0];
    bytes &= ~0xFFFu;
    if (bytes < HEAP_MIN_BYTES) return false;
    r = DpmiRegs{};
    r.eax = 0x0501;
    r.ebx = bytes >> 16;
    r.ecx = bytes & 0xFFFF;
    if (!dpmi_call(&r)) return false;
    const uint32_t address = (r.ebx & 0xFFFF) << 16 | (r.ecx & 0xFFFF);
    heap_handle = (r.esi & 0xFFFF) << 16 | (r.edi & 0xFFFF);
    heap_kind = HeapKind::EXTENDED;
    heap_init((void *)(uintptr_t)(address - image_base), bytes);
    return true;
}

bool heap_from_dos(void) {
    DpmiRegs r = {};
    r.eax = 0x0100;
    r.ebx = 0xFFFF;  // fails, and says how much there is
    dpmi_call(&r);
    const uint32_t largest = r.ebx & 0xFFFF;
    if (largest < DOS_RESERVE_PARAGRAPHS + HEAP_MIN_BYTES / 16) return false;
    uint32_t paragraphs = largest - DOS_RESERVE_PARAGRAPHS;
    if (&program_heap_bytes_max && paragraphs > program_heap_bytes_max / 16) paragraphs = program_heap_bytes_max / 16;
    r = DpmiRegs{};
    r.eax = 0x0100;
    r.ebx = paragraphs;
    if (!dpmi_call(&r)) return false;
    heap_handle = r.edx & 0xFFFF;
    heap_kind = HeapKind::DOS;
    heap_init(flat_pointer((r.eax & 0xFFFF) * 16u), paragraphs * 16);
    return true;
}

void heap_release(void) {
    DpmiRegs r = {};
    if (heap_kind == HeapKind::EXTENDED) {
        r.eax = 0x0502;
        r.esi = heap_handle >> 16;
        r.edi = heap_handle & 0xFFFF;
        dpmi_call(&r);
    } else if (heap_kind == HeapKind::DOS) {
        r.eax = 0x0101;
        r.edx = heap_handle;
        dpmi_call(&r);
    }
    heap_kind = HeapKind::NONE;
    free_list = nullptr;
    heap_bytes = 0;
}

// The command tail, PSP offset 0x80: its length, then the text ended by a carriage return.
int parse_tail(void) {
    const volatile uint8_t *psp = (const volatile uint8_t *)flat_pointer((uint32_t)psp_segment << 4);
    const uint8_t length = psp[0x80];
    for (uint32_t i = 0; i < length && i < sizeof tail - 1; ++i) tail[i] = (char)psp[0x81 + i];
    int argc = 0;
    args[argc++] = program_name;
    char *p = tail;
    while (argc < ARGS_MAX) {
        while (*p == ' ' || *p == '\t') *p++ = 0;
        if (!*p || *p == '\r') break;
        args[argc++] = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r') ++p;
    }
    for (char *q = tail; q < tail + sizeof tail; ++q)
        if (*q == '\r') *q = 0;
    args[argc] = nullptr;
    return argc;
}

}  // namespace

bool real_interrupt(uint8_t vector, RealRegs *r) {
    DpmiRegs d = {};
    d.eax = 0x0300;
    d.ebx = vector;
    d.edi = (uint32_t)(uintptr_t)r;
    r->sp = r->ss = 0;  // the host's stack
    return dpmi_call(&d);
}

extern "C" {

void runtime_start(void) {
    if (!platform_start()) refuse("Not enough free DOS memory to run this program.\n");
    if (!heap_from_extended() && !heap_from_dos()) refuse("Not enough free memory to run this program.\n");
    for (void (**f)(void) = __init_array_start; f < __init_array_end; ++f) (*f)();
    const int argc = parse_tail();
    exit(main(argc, args));
}

// After a processor exception, on a fresh stack (fault32_common in start.S): one line naming the
// fault, then the same way out as every other end.
void runtime_fault(void) {
    static bool reported;
    if (reported) exit(255);  // a fault in the report or the clean-up: each part runs once
    reported = true;
    char line[96];
    snprintf(line, sizeof line, "Ended by a CPU fault: %s at %04x:%08x.\n",
             exception_name(runtime_fault_number), (unsigned)(runtime_fault_selector & 0xFFFF),
             (unsigned)runtime_fault_address);
    fputs(line, stderr);
    exit(255);
}

int atexit(void (*function)(void)) {
    if (!function || atexit_count == ATEXIT_MAX) return -1;
    atexit_functions[atexit_count++] = function;
    return 0;
}

void exit(int status) {
    // A Ctrl-C or a fault during the clean-up must not start it over, but the machine's own state
    // is put back whatever happened in the program's part.
    if (!exiting) {
        exiting = true;
        while (atexit_count > 0) atexit_functions[--atexit_count]();
    }
    if (!finishing) {
        finishing = true;
        platform_finish();
        heap_release();
    }
    __asm__ volatile("int $0x21" : : "a"(0x4C00 | (status & 0xFF)));
    for (;;) {
    }
}

// The environment block (its segment from PSP offset 0x2C, kept by start.S before a host could
// change it): NAME=value strings, then an empty one.
char *getenv(const char *name) {
    if (!env_segment || !name) return nullptr;
    char *at = (char *)flat_pointer((uint32_t)env_segment << 4);
    const size_t length = strlen(name);
    while (*at) {
        if (!strncmp(at, name, length) && at[length] == '=') return at + length + 1;
        at += strlen(at) + 1;
    }
    return nullptr;
}

}  // extern "C"
