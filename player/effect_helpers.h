// What the effect actions of both replay modes share: the parts of an effect word and the
// nibble-by-nibble memory of vibrato and tremolo. Only the effects' own files include it.
#pragma once
#include <stdint.h>

inline uint8_t param_of(uint16_t effect_word) { return (uint8_t)effect_word; }
inline uint8_t high_nibble(uint8_t param) { return (uint8_t)(param >> 4); }
inline uint8_t low_nibble(uint8_t param) { return (uint8_t)(param & 0x0F); }
inline uint16_t with_param(uint16_t effect_word, uint8_t param) {
    return (uint16_t)((effect_word & 0xFF00) | param);
}

// A zero nibble of the parameter takes that nibble from the memory.
inline uint8_t merged_param(uint8_t param, uint8_t memory) {
    uint8_t merged = param;
    if (low_nibble(param) == 0) merged |= low_nibble(memory);
    if (high_nibble(param) == 0) merged |= (uint8_t)(memory & 0xF0);
    return merged;
}

inline int clamped(int value, int low, int high) { return value < low ? low : value > high ? high : value; }
