// Files over int 21h: the low-level calls the loaders use and the stream subset the programs use.
// Reads and writes go straight between the file and the caller's buffer, wherever it lies in
// conventional memory: each DOS call gets the buffer's own segment, in pieces of at most 65520
// bytes (the offset left below 16 keeps a piece inside its segment).
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/dos/dos.h"

namespace {

constexpr uint32_t PIECE_BYTES = 0xFFF0;
constexpr size_t PATH_MAX_BYTES = 128;

// Moves count bytes with function 3Fh (read) or 40h (write). Result: bytes moved, or -1.
ssize_t transfer(uint8_t function, int handle, const void *buffer, size_t count) {
    const uint8_t *at = (const uint8_t *)buffer;
    size_t done = 0;
    while (done < count) {
        const uint32_t piece = count - done < PIECE_BYTES ? (uint32_t)(count - done) : PIECE_BYTES;
        Regs r = dos_regs(function);
        r.ebx = (uint16_t)handle;
        r.ecx = piece;
        uint16_t segment, offset;
        real_address(at + done, &segment, &offset);
        r.ds = segment;
        r.edx = offset;
        if (!dos_call(&r)) return -1;
        const uint32_t moved = r.eax & 0xFFFF;
        done += moved;
        if (moved < piece) break;  // end of file, or a full disk
    }
    return (ssize_t)done;
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...) {
    // DOS takes the name from DS:DX; a copy on the stack is inside our segment whatever path is.
    char name[PATH_MAX_BYTES];
    const size_t length = strlen(path);
    if (length == 0 || length >= sizeof name) return -1;
    memcpy(name, path, length + 1);
    const bool create = (flags & O_CREAT) && (flags & O_TRUNC);
    Regs r = create ? dos_regs(0x3C) : dos_regs(0x3D, (uint8_t)(flags & 3));
    r.ds = program_segment();
    r.edx = (uint32_t)(uintptr_t)name;
    if (!dos_call(&r)) return -1;
    return (int)(r.eax & 0xFFFF);
}

ssize_t read(int handle, void *buffer, size_t count) {
    if (handle < 0) return -1;
    return transfer(0x3F, handle, buffer, count);
}

ssize_t write(int handle, const void *buffer, size_t count) {
    if (handle < 0) return -1;
    return transfer(0x40, handle, buffer, count);
}

int close(int handle) {
    if (handle < 0) return -1;
    Regs r = dos_regs(0x3E);
    r.ebx = (uint16_t)handle;
    return dos_call(&r) ? 0 : -1;
}

off_t lseek(int handle, off_t offset, int whence) {
    if (handle < 0 || whence < 0 || whence > 2) return -1;
    Regs r = dos_regs(0x42, (uint8_t)whence);
    r.ebx = (uint16_t)handle;
    r.ecx = (uint32_t)offset >> 16;
    r.edx = (uint32_t)offset & 0xFFFF;
    if (!dos_call(&r)) return -1;
    // DOS moves before the start without complaint; such a position is an error here.
    const int32_t position = (int32_t)((r.edx & 0xFFFF) << 16 | (r.eax & 0xFFFF));
    return position < 0 ? -1 : position;
}

}  // extern "C"

#include "platform/dos/streams.inc"
