#include "platform/host/arena.h"

#include "platform/platform.h"

#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

namespace {
// Zero-initialised storage, whole pages (it is aligned to 64 KiB and a multiple of it), so it lies
// wholly in the program's anonymous memory past its file-backed data.
alignas(65536) uint8_t arena[ARENA_BYTES];
}

uint8_t *arena_base(void) { return arena; }

void arena_clear(void) {
    // A process's first reset would otherwise fault in and zero all 256 pages; most are never used.
    if (madvise(arena, ARENA_BYTES, MADV_DONTNEED) != 0) memset(arena, 0, ARENA_BYTES);
}

bool arena_contains(const void *pointer, uint32_t bytes) {
    const uint8_t *p = static_cast<const uint8_t *>(pointer);
    return p >= arena && bytes <= ARENA_BYTES && (uint32_t)(p - arena) <= ARENA_BYTES - bytes;
}

void *flat_pointer(uint32_t physical) { return arena + (physical & (ARENA_BYTES - 1)); }

// Only meaningful for pointers into the arena; anything else gives its distance from the arena,
// truncated, which the modelled DMA controller then finds outside memory.
uint32_t physical_address(const void *pointer) {
    return (uint32_t)((uintptr_t)pointer - (uintptr_t)arena);
}
