// What the loader fuzz targets share: an invariant check that aborts (so libFuzzer keeps the
// input), and the input presented as a file the loaders open by name.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#define CHECK(condition)                                                               \
    do {                                                                               \
        if (!(condition)) {                                                            \
            fprintf(stderr, "invariant broken: %s (line %d)\n", #condition, __LINE__); \
            abort();                                                                   \
        }                                                                              \
    } while (0)

// The input lives in a memory file whose /proc path the loader opens like any other file.
inline const char *fuzz_input_path(const uint8_t *data, size_t size) {
    static int file = -1;
    static char path[64];
    if (file < 0) {
        file = memfd_create("fuzz_input", 0);
        CHECK(file >= 0);
        snprintf(path, sizeof path, "/proc/self/fd/%d", file);
    }
    CHECK(ftruncate(file, 0) == 0);
    CHECK(pwrite(file, data, size, 0) == (ssize_t)size);
    return path;
}
