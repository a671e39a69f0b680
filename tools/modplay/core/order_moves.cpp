// The listener's moves between orders through music_jump: a file of its own, so that a program
// that watches passes without these moves does not link the music calls.
#include "player/music.h"
#include "tools/modplay/core/passes.h"

int32_t modplay_move_order(int32_t delta) {
    const int32_t target = modplay_passes_move(delta);
    if (target < 0) return -1;
    if (music_jump(target, MUSIC_AT_NEXT_ROW) != 0) {
        modplay_passes_move_dropped();
        return -1;
    }
    return target;
}
