// platform/dos/folders.h for the real-mode programs: DOS reads and writes our own segment.
#include "platform/dos/folders.h"

#include <stdint.h>
#include <string.h>

#include "platform/dos/dos.h"

namespace {

constexpr uint16_t ATTRIBUTE_FOLDER = 0x10;
constexpr size_t FOLDER_BYTES = 64;  // what function 47h writes at most, its 0 included

}  // namespace

bool dos_is_folder(const char *path) {
    if (!path || !*path) return false;
    Regs r = dos_regs(0x43, 0x00);
    uint16_t segment, offset;
    real_address(path, &segment, &offset);
    r.ds = segment;
    r.edx = offset;
    return dos_call(&r) && (r.ecx & ATTRIBUTE_FOLDER);
}

bool dos_current_folder(char *text, size_t size) {
    Regs r = dos_regs(0x19);
    int86(0x21, &r);
    const char drive = (char)('A' + (r.eax & 0xFF));
    char folder[FOLDER_BYTES];
    r = dos_regs(0x47);
    uint16_t segment, offset;
    real_address(folder, &segment, &offset);
    r.edx = 0;  // the current drive
    r.ds = segment;
    r.esi = offset;
    if (!dos_call(&r)) return false;
    folder[FOLDER_BYTES - 1] = 0;
    const size_t length = strlen(folder);
    if (length + 4 > size) return false;
    text[0] = drive;
    text[1] = ':';
    text[2] = '\\';
    memcpy(text + 3, folder, length + 1);
    return true;
}
