/*
 * Maps a key code to an action by searching a table, and works out the volume that follows a
 * volume action. Nothing is kept between calls.
 */
#include "tools/modplay/core/keys.h"

namespace {

constexpr int KEY_ESC = 27;
constexpr int SCAN_LEFT = 0x4B;
constexpr int SCAN_RIGHT = 0x4D;
constexpr uint32_t VOLUME_STEP = 16;

struct KeyAction {
    int key;
    ModplayAction action;
};

// Matched exactly, so letters need a row for each case.
const KeyAction Keys[] = {
    {' ', MODPLAY_PAUSE},
    {'q', MODPLAY_QUIT},
    {'Q', MODPLAY_QUIT},
    {KEY_ESC, MODPLAY_QUIT},
    {'n', MODPLAY_NEXT_SONG},
    {'N', MODPLAY_NEXT_SONG},
    {'p', MODPLAY_PREVIOUS_SONG},
    {'P', MODPLAY_PREVIOUS_SONG},
    {MODPLAY_KEY_EXTENDED | SCAN_LEFT, MODPLAY_ORDER_BACK},
    {MODPLAY_KEY_EXTENDED | SCAN_RIGHT, MODPLAY_ORDER_FORWARD},
    {'+', MODPLAY_VOLUME_UP},
    {'=', MODPLAY_VOLUME_UP},
    {'-', MODPLAY_VOLUME_DOWN},
    {'_', MODPLAY_VOLUME_DOWN},
};

}  // namespace

ModplayAction modplay_key_action(int key) {
    for (const KeyAction &k : Keys)
        if (k.key == key) return k.action;
    return MODPLAY_NO_ACTION;
}

uint32_t modplay_volume_after(uint32_t volume, ModplayAction action) {
    // 250 goes to 255, not 266. From 255 a step down gives 239, so up and down need not cancel
    // out.
    if (action == MODPLAY_VOLUME_UP) return volume + VOLUME_STEP > 255 ? 255 : volume + VOLUME_STEP;
    // Compared before subtracting, since an unsigned 10 - 16 would wrap to a huge volume; 10 goes
    // to 0.
    if (action == MODPLAY_VOLUME_DOWN) return volume < VOLUME_STEP ? 0 : volume - VOLUME_STEP;
    return volume;
}
