#include "player/loader_file.h"

#include <fcntl.h>
#include <stddef.h>
#include <unistd.h>

// On the host (a POSIX system) a name can lead to a FIFO, whose open would wait for a writer that
// may never come, and reads may come up short (a pipe gives 64 KiB at a time) or be cut by a
// signal. DOS has neither FIFOs nor signals, and its runtime's read already loops.
#ifdef O_NONBLOCK
#include <errno.h>
#include <sys/stat.h>
#define LOADER_POSIX 1
#endif

int loader_open(const char *file_name) {
    int flags = O_RDONLY;
#ifdef O_BINARY
    flags |= O_BINARY;
#endif
#ifdef LOADER_POSIX
    // Opened without waiting, then read with waiting: a FIFO nobody writes to reads as empty at
    // once instead of hanging the open.
    const int file = open(file_name, flags | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return -1;
    struct stat status;
    const int file_flags = fcntl(file, F_GETFL);
    if (fstat(file, &status) != 0 || S_ISDIR(status.st_mode) || file_flags < 0 ||
        fcntl(file, F_SETFL, file_flags & ~O_NONBLOCK) != 0) {
        close(file);
        return -1;
    }
    return file;
#else
    return open(file_name, flags);
#endif
}

bool loader_read_exact(int file, void *buffer, uint32_t count) {
    uint8_t *at = (uint8_t *)buffer;
    uint32_t left = count;
    while (left > 0) {
        const ssize_t got = read(file, at, left);
        if (got > 0) {
            at += got;
            left -= (uint32_t)got;
            continue;
        }
#ifdef LOADER_POSIX
        if (got < 0 && errno == EINTR) continue;
#endif
        return false;  // an error, or the end of the file before `count` bytes
    }
    return true;
}

bool loader_size_possible(int file, uint32_t count) {
#ifdef LOADER_POSIX
    // Only a regular file knows its size; from a pipe the read itself finds out.
    struct stat status;
    if (fstat(file, &status) != 0) return false;
    if (!S_ISREG(status.st_mode)) return true;
    const off_t at = lseek(file, 0, SEEK_CUR);
    return at >= 0 && at <= status.st_size && (uint64_t)(status.st_size - at) >= count;
#else
    (void)file;
    (void)count;
    return true;
#endif
}
