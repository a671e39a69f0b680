// Conventional memory of the modelled PC: 1 MiB, aligned to 64 KiB, so that a physical address is
// an offset into the arena and the low 16 bits of a host pointer equal those of its physical address.
#pragma once
#include <stdint.h>

constexpr uint32_t ARENA_BYTES = 1u << 20;
constexpr uint32_t VGA_FRAME_BUFFER = 0xA0000;

uint8_t *arena_base(void);
// Zeroes the whole arena, as at power-on, without touching memory that nothing uses: its pages
// go back to the kernel, which hands out zeroed ones when they are next touched.
void arena_clear(void);
bool arena_contains(const void *pointer, uint32_t bytes);
