// The allocator behind the loaders and their free operations. By default it is the standard
// allocator (calloc for zero-filled blocks, malloc otherwise, free); tests and fuzz targets
// install their own to fail chosen allocations and to count the blocks still held.
#pragma once
#include <stddef.h>

struct LoaderAllocator {
    void *(*allocate)(size_t size, int zero_fill);  // null when the block cannot be had
    void (*release)(void *block);                   // never called with null
};

// Installs an allocator (null: the standard one again). Only while no loaded block is held.
void loader_set_allocator(const LoaderAllocator *allocator);

// One block of size bytes, zero-filled when asked; null on failure.
void *loader_allocate(size_t size, int zero_fill);

// Releases a block from loader_allocate; null does nothing.
void loader_release(void *block);
