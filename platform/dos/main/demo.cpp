// DEMO.EXE: the demo's flow on a real PC. The runtime has already checked the
// processor and set up memory; what is left is to say what the flow would end on without a word,
// and to make sure that no way out leaves the player running.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "demo/demo_flow.h"
#include "platform/platform.h"
#include "player/sequencer.h"

namespace {

constexpr uint32_t BIOS_VIDEO_MODE = 0x449;
constexpr uint8_t MODE_GRAPHICS = 0x13;
constexpr uint8_t MODE_TEXT = 0x03;

// Runs on every exit; after a normal end there is nothing left to do. A Ctrl-C in graphics mode
// would otherwise leave DOS's prompt on the graphics screen.
void leave(void) {
    player_stop();
    if (*(volatile uint8_t *)flat_pointer(BIOS_VIDEO_MODE) == MODE_GRAPHICS) bios_set_video_mode(MODE_TEXT);
}

}  // namespace

int main(int, char **) {
    // Without its palette the flow stops the player and ends with nothing on standard output; the
    // reason goes to standard error, as on Linux.
    FILE *palette = fopen("test.pal", "rb");
    if (palette) {
        fclose(palette);
    } else {
        fputs("demo: cannot open test.pal in the current folder\n", stderr);
    }
    atexit(leave);
    return demo_run();
}
