// Files over int 21h for the protected-mode programs: the low-level calls the loaders use and the
// stream subset the programs use. Data passes through the runtime's DOS memory buffer in pieces
// of at most LOW_BUFFER_BYTES, since the caller's buffer may lie anywhere the processor reaches.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/dos/pm/dos_pm.h"
#include "platform/dos/program.h"

namespace {

// Counts the terminating 0, so the longest path accepted is 127 characters.
constexpr size_t PATH_MAX_BYTES = 128;
constexpr uint16_t ATTRIBUTE_FOLDER = 0x10;
constexpr size_t FOLDER_BYTES = 64;  // what function 47h writes at most, its 0 included

// DS is the low buffer's segment and EDX stays 0 from dos_regs, so DS:DX points at the buffer's
// start for the read and write calls.
RealRegs handle_regs(uint8_t function, int handle) {
    RealRegs r = dos_regs(function);
    r.ebx = (uint16_t)handle;
    r.ds = low_buffer_segment;
    return r;
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...) {
    const size_t length = path ? strlen(path) : 0;
    if (length == 0 || length >= PATH_MAX_BYTES || !low_buffer) return -1;
    memcpy(low_buffer, path, length + 1);
    // Only both flags together create or empty a file; O_CREAT alone opens an existing one and
    // fails if there is none. The low two bits of flags go to DOS as the access mode.
    const bool create = (flags & O_CREAT) && (flags & O_TRUNC);
    RealRegs r = create ? dos_regs(0x3C) : dos_regs(0x3D, (uint8_t)(flags & 3));
    r.ds = low_buffer_segment;
    r.edx = 0;
    if (!dos_call(&r)) return -1;
    return (int)(r.eax & 0xFFFF);
}

// A count of 70000 takes three DOS calls, of 32768, 32768 and 4464 bytes. Each piece must be
// copied out before the next call overwrites the buffer.
ssize_t read(int handle, void *buffer, size_t count) {
    if (handle < 0 || !low_buffer) return -1;
    uint8_t *at = (uint8_t *)buffer;
    size_t done = 0;
    while (done < count) {
        const uint32_t piece = count - done < LOW_BUFFER_BYTES ? (uint32_t)(count - done) : LOW_BUFFER_BYTES;
        RealRegs r = handle_regs(0x3F, handle);
        r.ecx = piece;
        // Bytes already delivered outweigh a later error: -1 is returned only when the first piece
        // fails.
        if (!dos_call(&r)) return done ? (ssize_t)done : -1;
        const uint32_t moved = r.eax & 0xFFFF;
        memcpy(at + done, low_buffer, moved);
        done += moved;
        if (moved < piece) break;  // the end of the file
    }
    return (ssize_t)done;
}

// A count of 0 returns 0 without calling DOS, for which a write of 0 bytes means cutting the file
// off at the current position.
ssize_t write(int handle, const void *buffer, size_t count) {
    if (handle < 0 || !low_buffer) return -1;
    const uint8_t *at = (const uint8_t *)buffer;
    size_t done = 0;
    while (done < count) {
        const uint32_t piece = count - done < LOW_BUFFER_BYTES ? (uint32_t)(count - done) : LOW_BUFFER_BYTES;
        memcpy(low_buffer, at + done, piece);
        RealRegs r = handle_regs(0x40, handle);
        r.ecx = piece;
        if (!dos_call(&r)) return done ? (ssize_t)done : -1;
        const uint32_t moved = r.eax & 0xFFFF;
        done += moved;
        if (moved < piece) break;  // a full disk
    }
    return (ssize_t)done;
}

int close(int handle) {
    if (handle < 0) return -1;
    RealRegs r = handle_regs(0x3E, handle);
    return dos_call(&r) ? 0 : -1;
}

off_t lseek(int handle, off_t offset, int whence) {
    if (handle < 0 || whence < 0 || whence > 2) return -1;
    RealRegs r = dos_regs(0x42, (uint8_t)whence);
    r.ebx = (uint16_t)handle;
    // DOS takes the signed offset as CX:DX, so -1 goes in as FFFFh:FFFFh, and returns the new
    // position in DX:AX.
    r.ecx = (uint32_t)offset >> 16;
    r.edx = (uint32_t)offset & 0xFFFF;
    if (!dos_call(&r)) return -1;
    // DOS moves before the start without complaint; such a position is an error here.
    const int32_t position = (int32_t)((r.edx & 0xFFFF) << 16 | (r.eax & 0xFFFF));
    return position < 0 ? -1 : position;
}

}  // extern "C"

// Result: DOS's attribute word, 0 or more, or -1 when the path is unusable or DOS reports an
// error.
int file_attributes(const char *path) {
    const size_t length = path ? strlen(path) : 0;
    if (length == 0 || length >= PATH_MAX_BYTES || !low_buffer) return -1;
    memcpy(low_buffer, path, length + 1);
    RealRegs r = dos_regs(0x43, 0x00);
    r.ds = low_buffer_segment;
    r.edx = 0;
    if (!dos_call(&r)) return -1;
    return (int)(r.ecx & 0xFFFF);
}

bool file_is_device(int handle) {
    if (handle < 0) return false;
    RealRegs r = dos_regs(0x44, 0x00);
    r.ebx = (uint16_t)handle;
    // Bit 7 of the device information marks a character device; a failed call counts as not a
    // device.
    return dos_call(&r) && (r.edx & 0x80);
}

bool dos_is_folder(const char *path) {
    const int attributes = file_attributes(path);
    // The sign test comes first because -1 has every bit set and would pass as a folder.
    return attributes >= 0 && (attributes & ATTRIBUTE_FOLDER);
}

bool dos_current_folder(char *text, size_t size) {
    if (!low_buffer) return false;
    RealRegs r = dos_regs(0x19);
    // Function 19h does not report through carry, so only the host's refusal is checked. Drive 0
    // is A.
    if (!real_interrupt(0x21, &r)) return false;
    const char drive = (char)('A' + (r.eax & 0xFF));
    r = dos_regs(0x47);
    r.edx = 0;  // the current drive
    r.ds = low_buffer_segment;
    r.esi = 0;
    if (!dos_call(&r)) return false;
    low_buffer[FOLDER_BYTES - 1] = 0;
    const size_t length = strlen((const char *)low_buffer);
    // The 4 are drive letter, colon, backslash and final 0: GAMES\DEMO, 10 characters, needs 14
    // bytes. In the root DOS gives an empty text, leaving just the drive and backslash.
    if (length + 4 > size) return false;
    text[0] = drive;
    text[1] = ':';
    text[2] = '\\';
    memcpy(text + 3, low_buffer, length + 1);
    return true;
}

#include "platform/dos/pm/streams.inc"
