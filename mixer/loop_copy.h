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

// The length of the loop from `loop` to `end` when a voice in it, stepping `step` (fixed point with
// `fraction_bits` fraction bits), reads it from a copy: a loop of 1 .. SHORT_LOOP_BYTES_MAX bytes
// that every wrap lands inside (a step no longer than the loop), so that read k lies at
// (first + k x step) modulo the loop's length, as in the copy. Else 0.
inline uint32_t copied_loop_bytes(const int8_t *loop, const int8_t *end, uint32_t step, int fraction_bits) {
    const uintptr_t from = (uintptr_t)loop, to = (uintptr_t)end;
    if (to <= from || to - from > SHORT_LOOP_BYTES_MAX || step == 0) return 0;
    const uint32_t bytes = (uint32_t)(to - from);
    return step <= bytes << fraction_bits ? bytes : 0;
}

// Where reads from a copy leave the voice, from the loop's start in the step's units: `after` is
// the offset past the last read (first + reads x step); the result is the last read's place in
// the loop plus its step unwrapped, as a voice's own runs leave it until its next read wraps it.
inline uint32_t loop_place_after(uint32_t after, uint32_t step, uint32_t loop_units) {
    return (after - step) % loop_units + step;
}

// The copy of the `loop_bytes` (1 .. SHORT_LOOP_BYTES_MAX) bytes at `loop`, kept for `voice`
// (0 .. VOICE_COUNT_MAX - 1) until that voice asks for another. It is made afresh whenever the
// loop's bytes differ from the copy's (a new song may hold other bytes at the same address).
LoopCopy loop_copy(int voice, const int8_t *loop, uint32_t loop_bytes);
