#include "player/loader_file.h"

#include <fcntl.h>
#include <stddef.h>
#include <unistd.h>

int loader_open(const char *file_name) {
    int flags = O_RDONLY;
#ifdef O_BINARY
    flags |= O_BINARY;
#endif
    return open(file_name, flags);
}

bool loader_read_exact(int file, void *buffer, uint32_t count) {
    const ssize_t got = read(file, buffer, count);
    return got >= 0 && (size_t)got == (size_t)count;
}
