#include "mixer/loop_copy.h"

#include <string.h>

#include "mixer/voices.h"

namespace {

constexpr uint32_t COPY_BYTES_MAX = 2048;

struct Copy {
    uint32_t loop_bytes;  // the length of the loop it holds; 0: none yet
    uint32_t bytes;
    int8_t data[COPY_BYTES_MAX + 1];
};

Copy copies[VOICE_COUNT_MAX];

}  // namespace

LoopCopy loop_copy(int voice, const int8_t *loop, uint32_t loop_bytes) {
    Copy &copy = copies[voice];
    if (copy.loop_bytes == loop_bytes && memcmp(copy.data, loop, loop_bytes) == 0)
        return LoopCopy{copy.data, copy.bytes};
    copy.loop_bytes = loop_bytes;
    copy.bytes = COPY_BYTES_MAX - COPY_BYTES_MAX % loop_bytes;
    memcpy(copy.data, loop, loop_bytes);
    // Doubling: each copy takes what is there so far, the last one the rest and the extra byte.
    for (uint32_t filled = loop_bytes; filled < copy.bytes + 1;) {
        const uint32_t more = filled < copy.bytes + 1 - filled ? filled : copy.bytes + 1 - filled;
        memcpy(copy.data + filled, copy.data, more);
        filled += more;
    }
    return LoopCopy{copy.data, copy.bytes};
}
