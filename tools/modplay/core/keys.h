// modplay's keys, for both machines: what each key does, and the volume steps.
#pragma once
#include <stdint.h>

enum ModplayAction : uint8_t {
    MODPLAY_NO_ACTION = 0,
    MODPLAY_PAUSE,           // space: pause or go on
    MODPLAY_QUIT,            // q, Esc
    MODPLAY_NEXT_SONG,       // n
    MODPLAY_PREVIOUS_SONG,   // p
    MODPLAY_ORDER_BACK,      // left
    MODPLAY_ORDER_FORWARD,   // right
    MODPLAY_VOLUME_UP,       // + (or = on its key)
    MODPLAY_VOLUME_DOWN,     // - (or _)
};

// A key that comes as 0 and then a scan code (the arrows, on both consoles) is this plus the scan
// code; any other key is its character.
constexpr int MODPLAY_KEY_EXTENDED = 0x100;

ModplayAction modplay_key_action(int key);

// The music volume after a volume key, held to 0 .. 255; any other action leaves it.
uint32_t modplay_volume_after(uint32_t volume, ModplayAction action);
