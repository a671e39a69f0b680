#include "mixer/panning.h"

#include "output/output_state.h"

uint16_t voice_pan[VOICE_COUNT_MAX];

namespace {

enum PanReading : uint8_t { PAN_NONE, PAN_HALVES, PAN_WHOLE };

// Measured with libopenmpt 0.6 on songs made for it: a song whose largest 8xx is 2F keeps its
// channels where they are, one whose largest is 30 moves them; largest 80 reads 40 as the middle,
// FF reads 80 as the middle.
constexpr uint8_t PANNING_SMALLEST_LARGEST = 0x30;
constexpr uint8_t HALVES_LARGEST = 0x80;
// The 7-bit trackers' "surround", which a song of halves may hold beside them: the middle here.
constexpr uint8_t SURROUND = 0xA4;

PanReading pan_reading = PAN_NONE;

PanReading reading_of(const Song *song) {
    uint8_t largest = 0;
    bool any = false;
    for (int p = 0; p < SONG_MAX_PATTERNS; ++p) {
        const PatternCell *cell = song->patterns[p];
        if (!cell) continue;
        for (uint32_t i = 0; i < (uint32_t)PATTERN_ROWS * song->channel_count; ++i, ++cell) {
            if ((cell->effect_command & 0x0F) != 0x8) continue;
            any = true;
            if (cell->effect_param != SURROUND && cell->effect_param > largest) largest = cell->effect_param;
        }
    }
    if (!any || largest < PANNING_SMALLEST_LARGEST) return PAN_NONE;
    return largest <= HALVES_LARGEST ? PAN_HALVES : PAN_WHOLE;
}

}  // namespace

void voice_pan_start(const Song *song) {
    const uint16_t channels = song ? song->channel_count : 0;
    for (int v = 0; v < VOICE_COUNT_MAX; ++v) {
        // Channel c of every four: 0 and 3 left, 1 and 2 right.
        const int place = v & 3;
        // One store each: the renderer may be mixing (player_start starts the song on a running
        // output), and takes each voice's place whole, old or new.
        single_store(&voice_pan[v], v >= channels ? PAN_MIDDLE : (place == 0 || place == 3) ? PAN_LEFT : PAN_RIGHT);
    }
    pan_reading = song ? reading_of(song) : PAN_NONE;
}

void voice_pan_effect(uint8_t channel, uint8_t param) {
    if (channel >= VOICE_COUNT_MAX || pan_reading == PAN_NONE) return;
    if (pan_reading == PAN_HALVES)
        voice_pan[channel] = param == SURROUND ? PAN_MIDDLE : param >= HALVES_LARGEST ? PAN_RIGHT : (uint16_t)(param * 2);
    else
        voice_pan[channel] = param;  // in the tick, inside the renderer: nothing mixes meanwhile
}
