// modplay: plays a MOD song through the modelled Sound Blaster, live or into a WAV file.
#include <stdio.h>

#include <string>

#include "platform/host/settings.h"
#include "tools/modplay/options.h"
#include "tools/modplay/play_live.h"
#include "tools/modplay/render_wav.h"

int main(int argc, char **argv) {
    ModplayOptions options;
    std::string error;
    bool help = false;
    if (!modplay_parse_options(argc, argv, &options, &error, &help)) {
        fprintf(stderr, "modplay: %s (try modplay --help)\n", error.c_str());
        return 1;
    }
    if (help) {
        fputs(MODPLAY_USAGE, stdout);
        return 0;
    }
    const std::string setting = settings_problem(options.output_path.empty());
    if (!setting.empty()) {
        fprintf(stderr, "modplay: %s\n", setting.c_str());
        return 1;
    }
    const int status = options.output_path.empty() ? play_live(options, &error)
                                                   : render_to_wav(options, &error);
    if (status != 0) fprintf(stderr, "modplay: %s\n", error.c_str());
    return status;
}
