// File access shared by the loaders: the low-level calls, in exact counts.
#pragma once
#include <stdint.h>

// Opens a file for reading, bytes as stored (no text-mode translation on DOS), without waiting
// for a writer when the name is a FIFO. Result: the descriptor, or -1 (also for a directory).
int loader_open(const char *file_name);

// Reads exactly count bytes, in as many reads as it takes. Result: false on an error or when the
// file ends first, which the loaders treat alike: the file is not what its header says.
bool loader_read_exact(int file, void *buffer, uint32_t count);

// False when the file is known to hold fewer than `count` bytes from where it is read: a size
// the header claims and the file does not have is refused before it is allocated.
bool loader_size_possible(int file, uint32_t count);
