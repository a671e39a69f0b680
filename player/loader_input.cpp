#include "player/loader_input.h"

#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

// On the host (a POSIX system) a name can lead to a FIFO, whose open would wait for a writer that
// may never come, and reads may come up short (a pipe gives 64 KiB at a time) or be cut by a
// signal. DOS has neither FIFOs nor signals, and its runtime's read already loops.
#ifdef O_NONBLOCK
#include <errno.h>
#include <sys/stat.h>
#define LOADER_POSIX 1
#endif

namespace {

int32_t read_file(LoaderInput *input, void *buffer, uint32_t count) {
    for (;;) {
        const ssize_t got = read(input->file, buffer, count);
#ifdef LOADER_POSIX
        if (got < 0 && errno == EINTR) continue;
#endif
        return got < 0 ? -1 : (int32_t)got;
    }
}

int32_t read_memory(LoaderInput *input, void *buffer, uint32_t count) {
    const size_t n = input->left < count ? input->left : count;
    if (n == 0) return 0;
    memcpy(buffer, input->bytes, n);
    input->bytes += n;
    input->left -= n;
    return (int32_t)n;
}

// The largest piece one read asks for: a result of int32_t holds it.
constexpr uint32_t PIECE_MAX = 0x40000000;

}  // namespace

bool loader_input_open(LoaderInput *input, const char *file_name) {
    input->read = read_file;
    input->bytes = 0;
    input->left = 0;
    input->failure = PLAYER_FAILURE_NONE;
    int flags = O_RDONLY;
#ifdef O_BINARY
    flags |= O_BINARY;
#endif
#ifdef LOADER_POSIX
    // Opened without waiting, then read with waiting: a FIFO nobody writes to reads as empty at
    // once instead of hanging the open.
    input->file = open(file_name, flags | O_NONBLOCK | O_CLOEXEC);
    if (input->file < 0) {
        input->failure = errno == ENOENT || errno == ENOTDIR ? PLAYER_FAILURE_NO_FILE : PLAYER_FAILURE_READ;
        return false;
    }
    struct stat status;
    const int file_flags = fcntl(input->file, F_GETFL);
    if (fstat(input->file, &status) != 0 || S_ISDIR(status.st_mode) || file_flags < 0 ||
        fcntl(input->file, F_SETFL, file_flags & ~O_NONBLOCK) != 0) {
        close(input->file);
        input->file = -1;
        input->failure = PLAYER_FAILURE_READ;
        return false;
    }
#else
    // DOS says only that it refused the name.
    input->file = open(file_name, flags);
    if (input->file < 0) {
        input->failure = PLAYER_FAILURE_NO_FILE;
        return false;
    }
#endif
    return true;
}

void loader_input_memory(LoaderInput *input, const void *data, size_t size) {
    input->read = read_memory;
    input->file = -1;
    input->bytes = (const uint8_t *)data;
    input->left = data ? size : 0;
    input->failure = PLAYER_FAILURE_NONE;
}

void loader_input_close(LoaderInput *input) {
    if (input->file >= 0) close(input->file);
    input->file = -1;
}

int64_t loader_input_read(LoaderInput *input, void *buffer, uint32_t count) {
    uint8_t *at = (uint8_t *)buffer;
    uint32_t left = count;
    while (left > 0) {
        const int32_t got = input->read(input, at, left < PIECE_MAX ? left : PIECE_MAX);
        if (got < 0) return -1;
        if (got == 0) break;  // the end of the input
        at += got;
        left -= (uint32_t)got;
    }
    return (int64_t)(count - left);
}

bool loader_input_exact(LoaderInput *input, void *buffer, uint32_t count) {
    const int64_t got = loader_input_read(input, buffer, count);
    if (got == (int64_t)count) return true;
    input->failure = got < 0 ? PLAYER_FAILURE_READ : PLAYER_FAILURE_TRUNCATED;
    return false;
}

bool loader_input_skip(LoaderInput *input, uint32_t count) {
    if (input->file < 0) {
        if (input->left < count) {
            input->left = 0;
            input->failure = PLAYER_FAILURE_TRUNCATED;
            return false;
        }
        input->bytes += count;
        input->left -= count;
        return true;
    }
    // Read through rather than seek: a pipe cannot seek, and a seek past the end says nothing.
    uint8_t scratch[256];
    while (count > 0) {
        const uint32_t piece = count < sizeof scratch ? count : (uint32_t)sizeof scratch;
        if (!loader_input_exact(input, scratch, piece)) return false;
        count -= piece;
    }
    return true;
}

uint64_t loader_input_left(LoaderInput *input) {
    if (input->file < 0) return input->left;
#ifdef LOADER_POSIX
    // Only a regular file knows its size; from a pipe the read itself finds out.
    struct stat status;
    if (fstat(input->file, &status) != 0 || !S_ISREG(status.st_mode)) return LOADER_SIZE_UNKNOWN;
    const off_t at = lseek(input->file, 0, SEEK_CUR);
    if (at < 0 || at > status.st_size) return 0;
    return (uint64_t)(status.st_size - at);
#else
    return LOADER_SIZE_UNKNOWN;
#endif
}
