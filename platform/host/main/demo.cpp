// The demo on the modelled PC. The machine is powered on with the card that the BLASTER
// variable describes (A220 I7 D1 when it is not set), its clock is paced by the audio device, the
// screen goes to a window when there is a display, and then the demo's flow runs on it.
// A real PC needs none of this: its start-up calls demo_run directly.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "demo/demo_flow.h"
#include "platform/host/console.h"
#include "platform/host/file_kind.h"
#include "platform/host/live.h"
#include "platform/host/machine.h"
#include "platform/host/settings.h"
#include "platform/host/window.h"

namespace {

constexpr uint32_t DEMO_MIX_RATE = 22222;  // what the flow asks of player_start
constexpr int WINDOW_SCALE = 3;

// The files demo_run reads, from the current folder.
const char *const DEMO_FILES[] = {"music.mod", "effect.wav", "test.pal"};

// One line on stderr when a file cannot be used as the flow expects: a name that is not a file
// (a FIFO would hang the open) is refused; a missing test.pal ends the flow early without a word
// on stdout, so the reason goes to stderr.
bool check_files(void) {
    for (const char *name : DEMO_FILES) {
        struct stat status;
        const bool exists = stat(name, &status) == 0;
        if (exists && !S_ISREG(status.st_mode)) {
            fprintf(stderr, "demo: %s: %s\n", name, file_refusal(name).c_str());
            return false;
        }
        if (!exists && !strcmp(name, "test.pal")) {
            char folder[4096];
            demo_say_no_palette(getcwd(folder, sizeof folder) ? folder : "the current folder");
        }
    }
    return true;
}

}  // namespace

int main(void) {
    const std::string setting = settings_problem(true);
    if (!setting.empty()) {
        fprintf(stderr, "demo: %s\n", setting.c_str());
        return 1;
    }
    if (!check_files()) return 1;
    settings_reset_machine();
    if (!live_start(live_settings(DEMO_MIX_RATE))) {
        fputs("demo: cannot start the modelled PC's clock\n", stderr);
        return 1;
    }
    if (!live_has_audio())
        fprintf(stderr, "demo: no audio device (%s), going on without sound\n", live_no_audio_reason());
    const WindowOpenResult window = window_open("demo", WINDOW_SCALE);
    if (window == WINDOW_FAILED)
        fprintf(stderr, "demo: no window (%s), the screen is not shown\n", window_error());
    if (window == WINDOW_OPENED) {
        console_set_idle(window_service);
        live_set_foreground_service(window_service);
    }
    console_set_wait(live_wait_ms);

    const int status = demo_run();

    console_set_idle(nullptr);
    console_set_wait(nullptr);
    window_close();
    live_stop();
    console_restore_terminal();
    return status;
}
