#include "platform/host/arena.h"

#include "platform/platform.h"

#include <stdint.h>

namespace {
alignas(65536) uint8_t arena[ARENA_BYTES];
}

uint8_t *arena_base(void) { return arena; }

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
