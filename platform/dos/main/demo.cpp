// DEMO.EXE: the demo's flow on a real PC. The runtime has already checked the
// processor and set up memory; what is left is to refuse names the flow cannot read, to say what
// it would end on without a word, and to make sure that no way out leaves the player running.
// DOS's console is the screen the flow switches to mode 13h, which would wipe the flow's lines
// for standard error: they are written once the screen is text again.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "demo/demo_flow.h"
#include "platform/dos/program.h"
#include "platform/platform.h"
#include "player/sequencer.h"

namespace {

constexpr uint32_t BIOS_VIDEO_MODE = 0x449;
constexpr uint8_t MODE_GRAPHICS = 0x13;
constexpr uint8_t MODE_TEXT = 0x03;

// The files demo_run reads, from the current folder.
const char *const DEMO_FILES[] = {"music.mod", "effect.wav", "test.pal"};

// Runs on every exit; after a normal end there is nothing left to do. A Ctrl-C in graphics mode
// would otherwise leave DOS's prompt on the graphics screen.
void leave(void) {
    player_stop();
    if (*(volatile uint8_t *)flat_pointer(BIOS_VIDEO_MODE) == MODE_GRAPHICS) bios_set_video_mode(MODE_TEXT);
    demo_write_notices();
}

// As on Linux: a folder by one of the names is refused; without its palette the flow stops the
// player and ends with nothing on standard output, and the reason, naming the folder it looked
// in, goes to standard error.
bool check_files(void) {
    for (const char *name : DEMO_FILES)
        if (dos_is_folder(name)) {
            fprintf(stderr, "demo: %s: is a folder, not a file\n", name);
            return false;
        }
    FILE *palette = fopen("test.pal", "rb");
    if (palette) {
        fclose(palette);
    } else {
        char folder[80];
        demo_say_no_palette(dos_current_folder(folder, sizeof folder) ? folder : "the current folder");
    }
    return true;
}

}  // namespace

int main(int, char **) {
    if (!check_files()) return 1;
    demo_hold_notices(true);
    atexit(leave);
    return demo_run();
}
