#include "player/loader_alloc.h"

#include <stdlib.h>

// Null means the standard allocator, so nothing here needs a constructor at start-up.
static const LoaderAllocator *installed_allocator = 0;

void loader_set_allocator(const LoaderAllocator *allocator) { installed_allocator = allocator; }

void *loader_allocate(size_t size, int zero_fill) {
    if (installed_allocator) return installed_allocator->allocate(size, zero_fill);
    return zero_fill ? calloc(1, size) : malloc(size);
}

void loader_release(void *block) {
    if (!block) return;
    if (installed_allocator)
        installed_allocator->release(block);
    else
        free(block);
}
