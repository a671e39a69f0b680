// File access shared by the loaders: the low-level calls, in exact counts.
#pragma once
#include <stdint.h>

// Opens a file for reading, bytes as stored (no text-mode translation on DOS). Result: the
// descriptor, or -1.
int loader_open(const char *file_name);

// Reads exactly count bytes. Result: false on an error or a short read, which the loaders treat
// alike: the file is not what its header says.
bool loader_read_exact(int file, void *buffer, uint32_t count);
