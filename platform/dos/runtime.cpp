// The program's life on DOS after start.S: memory, static storage and initialisers, the command
// line, the heap, and the one way out.
//
// Memory: DOS gives a .COM program the largest free block. We keep the first 64 KiB (code, data,
// stacks), then static storage, then the heap, and give the rest back, less a reserve left free for
// the DOS memory blocks the driver asks for later (its block is 1376 paragraphs).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/dos/dos.h"
#include "platform/platform.h"

extern "C" {
extern char __bss_start[], __bss_end[], __heap_start[];
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);
[[noreturn]] void runtime_start(void);
[[noreturn]] void runtime_break(void);
}

#include "platform/dos/heap.inc"

// The program's own; freestanding, so it is an ordinary C++ function.
int main(int argc, char **argv);

namespace {

constexpr uint32_t RESERVE_PARAGRAPHS = 0x600;  // 24 KiB: the driver's block and a spare
constexpr uint32_t HEAP_MIN_BYTES = 0x4000;
constexpr int ARGS_MAX = 16;
constexpr int ATEXIT_MAX = 8;

void (*atexit_functions[ATEXIT_MAX])(void);
int atexit_count;
bool exiting;

char tail[128];
char *args[ARGS_MAX + 1];
char program_name[] = "";

void refuse(const char *line) {
    fputs(line, stderr);
    exit(1);
}

// Our block: keep what static storage and the heap need, give back the rest less the reserve.
void memory_setup(void) {
    const uint16_t segment = program_segment();
    const uint32_t available = (uint32_t)*(volatile uint16_t *)2 - segment;  // PSP: end of block
    const uint32_t heap_from = ((uint32_t)(uintptr_t)__heap_start + 15) / 16;
    if (available < heap_from + RESERVE_PARAGRAPHS + HEAP_MIN_BYTES / 16)
        refuse("Not enough free memory to run this program.\n");
    const uint32_t keep = available - RESERVE_PARAGRAPHS;
    Regs r = dos_regs(0x4A);
    r.es = segment;
    r.ebx = keep;
    if (!dos_call(&r)) refuse("DOS refused to resize the program's memory.\n");
    heap_init((void *)(uintptr_t)(heap_from * 16), (keep - heap_from) * 16);
}

// The command tail, PSP offset 0x80: its length, then the text ended by a carriage return.
int parse_tail(void) {
    const uint8_t length = *(volatile uint8_t *)0x80;
    for (uint32_t i = 0; i < length && i < sizeof tail - 1; ++i) tail[i] = *(volatile char *)(0x81 + i);
    int argc = 0;
    args[argc++] = program_name;
    char *p = tail;
    while (*p && argc < ARGS_MAX) {
        while (*p == ' ' || *p == '\t') *p++ = 0;
        if (!*p || *p == '\r') break;
        args[argc++] = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r') ++p;
        if (*p == '\r') *p = 0;
    }
    for (char *q = tail; q < tail + sizeof tail; ++q)
        if (*q == '\r') *q = 0;
    args[argc] = nullptr;
    return argc;
}

}  // namespace

uint16_t program_segment(void) {
    uint16_t cs;
    __asm__ volatile("movw %%cs, %0" : "=r"(cs));
    return cs;
}

extern "C" {

void runtime_start(void) {
    memset(__bss_start, 0, (size_t)(__bss_end - __bss_start));
    memory_setup();
    platform_start();
    for (void (**f)(void) = __init_array_start; f < __init_array_end; ++f) (*f)();
    const int argc = parse_tail();
    exit(main(argc, args));
}

// Ctrl-C or Ctrl-Break, seen by DOS during one of our calls: end the program the clean way.
void runtime_break(void) {
    fputs("\n", stdout);
    exit(0);
}

int atexit(void (*function)(void)) {
    if (!function || atexit_count == ATEXIT_MAX) return -1;
    atexit_functions[atexit_count++] = function;
    return 0;
}

void exit(int status) {
    // A Ctrl-C during the clean-up must not start it over.
    if (!exiting) {
        exiting = true;
        while (atexit_count > 0) atexit_functions[--atexit_count]();
        platform_finish();
    }
    Regs r = dos_regs(0x4C, (uint8_t)status);
    int86(0x21, &r);
    for (;;) {
    }
}

}  // extern "C"

bool memory_keep_heap(uint32_t bytes) {
    const uint32_t heap_from = ((uint32_t)(uintptr_t)__heap_start + 15) / 16;
    const uint32_t paragraphs = (bytes + 15) / 16;
    if (heap_from + paragraphs > 0xFFFF) return false;
    Regs r = dos_regs(0x4A);
    r.es = program_segment();
    r.ebx = heap_from + paragraphs;
    if (!dos_call(&r)) return false;
    heap_init((void *)(uintptr_t)(heap_from * 16), paragraphs * 16);
    return true;
}

// The environment block (its segment at PSP offset 0x2C): NAME=value strings, then an empty one.
extern "C" char *getenv(const char *name) {
    const uint16_t segment = *(volatile uint16_t *)0x2C;
    if (!segment || !name) return nullptr;
    char *at = (char *)flat_pointer((uint32_t)segment << 4);
    const size_t length = strlen(name);
    while (*at) {
        if (!strncmp(at, name, length) && at[length] == '=') return at + length + 1;
        at += strlen(at) + 1;
    }
    return nullptr;
}
