// Where the loaders read from: a file opened by name, or a block of memory the program holds.
// Both are read in exact counts; the loaders never seek backwards, so a pipe serves as a file.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "player/failure.h"

// What the input does not know: the size left in a pipe, and anything on DOS.
constexpr uint64_t LOADER_SIZE_UNKNOWN = ~(uint64_t)0;

struct LoaderInput {
    // Reads up to count bytes. Result: the bytes read, fewer only where the input ends; -1 on an
    // error. Through a pointer, so that a program loading only files links no memory reader.
    int32_t (*read)(LoaderInput *input, void *buffer, uint32_t count);
    int file;              // the descriptor of a file input; -1 for memory
    const uint8_t *bytes;  // a memory input: what is still to be read
    size_t left;
    // Why the last failed loader_input_exact or loader_input_skip failed: PLAYER_FAILURE_READ
    // (an error) or PLAYER_FAILURE_TRUNCATED (the input ended first).
    PlayerFailure failure;
};

// Opens the file for reading, bytes as stored (no text-mode translation on DOS), without waiting
// for a writer when the name is a FIFO. Result: true; false with input->failure set to
// PLAYER_FAILURE_NO_FILE (no such file or folder) or PLAYER_FAILURE_READ (a folder, no permission).
bool loader_input_open(LoaderInput *input, const char *file_name);

// A memory input over size bytes at data (copied from nowhere: the bytes must stay while it is read).
void loader_input_memory(LoaderInput *input, const void *data, size_t size);

// Closes a file input; a memory input has nothing to close.
void loader_input_close(LoaderInput *input);

// Reads up to count bytes, in as many reads as it takes. Result: the bytes read (fewer where the
// input ends), or -1 on an error.
int64_t loader_input_read(LoaderInput *input, void *buffer, uint32_t count);

// Reads exactly count bytes. Result: true; false with input->failure saying why.
bool loader_input_exact(LoaderInput *input, void *buffer, uint32_t count);

// Reads past count bytes. Result: true; false with input->failure saying why.
bool loader_input_skip(LoaderInput *input, uint32_t count);

// The bytes still to be read, or LOADER_SIZE_UNKNOWN: what a loader checks a size the header
// claims against before it allocates for it.
uint64_t loader_input_left(LoaderInput *input);

// False when the input is known to hold fewer than count bytes from where it is read.
inline bool loader_input_size_possible(LoaderInput *input, uint32_t count) {
    const uint64_t left = loader_input_left(input);
    return left == LOADER_SIZE_UNKNOWN || left >= count;
}
