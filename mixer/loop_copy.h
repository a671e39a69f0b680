// Short loops laid end to end, for the renderers' runs.
#pragma once
#include <stdint.h>

// A voice inside a loop of a few bytes would end a run every few samples: CHARGEN.MOD's 4-byte
// loop ends one every three at its usual pitch, and those runs' set-up took a quarter of a
// 300 s render's instructions. A renderer lets such a voice read a copy of its loop laid end to
// end instead: the same bytes at the same offsets from the loop's start, for as long as the copy
// lasts, and works out the place in the loop from where the run ends.
constexpr uint32_t SHORT_LOOP_BYTES_MAX = 128;

struct LoopCopy {
    const int8_t *data;
    uint32_t bytes;  // whole loops, about 2 KiB of them; data[bytes] is the loop's first byte again
};

// The copy of the `loop_bytes` (1 .. SHORT_LOOP_BYTES_MAX) bytes at `loop`, kept for `voice`
// (0 .. VOICE_COUNT_MAX - 1) until that voice asks for another. It is made afresh whenever the
// loop's bytes differ from the copy's (a new song may hold other bytes at the same address).
LoopCopy loop_copy(int voice, const int8_t *loop, uint32_t loop_bytes);
