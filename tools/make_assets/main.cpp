// make_assets OUTDIR: writes the demo's music.mod, effect.wav and test.pal into OUTDIR.
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "tools/make_assets/assets.h"

// Checks that its one argument is an existing folder, then builds all three files in memory before
// writing them in turn; it exits with 2 for a wrong argument count and 1 for a bad folder or a
// failed write.
int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_assets OUTDIR\n");
        return 2;
    }
    const std::string folder = argv[1];
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        fprintf(stderr, "make_assets: %s is not a folder\n", folder.c_str());
        return 1;
    }
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
    } files[] = {
        {"music.mod", mod_file_bytes(assets_song())},
        {"effect.wav", assets_effect_wav()},
        {"test.pal", assets_palette_file()},
    };
    for (const auto &file : files) {
        const std::string path = folder + "/" + file.name;
        // The first failure ends the run; files written before it stay in the folder.
        if (!write_file(path, file.bytes)) {
            fprintf(stderr, "make_assets: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
