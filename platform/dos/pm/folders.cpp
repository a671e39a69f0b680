// platform/dos/folders.h for the protected-mode programs: names and answers pass through the
// runtime's DOS memory buffer.
#include "platform/dos/folders.h"

#include <string.h>

#include "platform/dos/pm/dos_pm.h"
#include "platform/dos/program.h"

namespace {

constexpr uint16_t ATTRIBUTE_FOLDER = 0x10;
constexpr size_t FOLDER_BYTES = 64;  // what function 47h writes at most, its 0 included

}  // namespace

bool dos_is_folder(const char *path) {
    const int attributes = file_attributes(path);
    return attributes >= 0 && (attributes & ATTRIBUTE_FOLDER);
}

bool dos_current_folder(char *text, size_t size) {
    if (!low_buffer) return false;
    RealRegs r = dos_regs(0x19);
    if (!real_interrupt(0x21, &r)) return false;
    const char drive = (char)('A' + (r.eax & 0xFF));
    r = dos_regs(0x47);
    r.edx = 0;  // the current drive
    r.ds = low_buffer_segment;
    r.esi = 0;
    if (!dos_call(&r)) return false;
    low_buffer[FOLDER_BYTES - 1] = 0;
    const size_t length = strlen((const char *)low_buffer);
    if (length + 4 > size) return false;
    text[0] = drive;
    text[1] = ':';
    text[2] = '\\';
    memcpy(text + 3, low_buffer, length + 1);
    return true;
}
