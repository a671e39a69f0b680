/*
 * Routes block requests and releases through one current allocator, so a block must go back to its
 * supplier.
 */
#include "player/loader_alloc.h"

#include <stdlib.h>

namespace {

void *standard_allocate(size_t size, int zero_fill) { return zero_fill ? calloc(1, size) : malloc(size); }

const LoaderAllocator StandardAllocator = {standard_allocate, free};

// A constant address, so nothing here needs a constructor at start-up.
const LoaderAllocator *installed_allocator = &StandardAllocator;

}  // namespace

void loader_set_allocator(const LoaderAllocator *allocator) {
    // Null selects the standard pair, so the pointer is never null and its users need no check.
    installed_allocator = allocator ? allocator : &StandardAllocator;
}

void *loader_allocate(size_t size, int zero_fill) { return installed_allocator->allocate(size, zero_fill); }

void loader_release(void *block) {
    if (block) installed_allocator->release(block);
}
