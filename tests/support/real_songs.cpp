/*
 * Asks dpkg for the files of each listed package and keeps the paths that end in .mod.
 */
#include "tests/support/real_songs.h"

#include <ctype.h>
#include <stdio.h>

const char *const REAL_SONG_PACKAGES[3] = {"circuslinux-data", "madbomber-data", "tuxmath-data"};

std::vector<std::string> package_mod_files(const std::string &package) {
    std::vector<std::string> files;
    // For a package that is not installed, dpkg prints only an error, which is discarded, so the
    // list comes out empty.
    FILE *list = popen(("dpkg -L " + package + " 2>/dev/null").c_str(), "r");
    if (!list) return files;
    char line[4096];
    while (fgets(line, sizeof line, list)) {
        std::string path(line);
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
        // Shorter paths would make the substr position below wrap around and throw.
        if (path.size() < 4) continue;
        std::string suffix = path.substr(path.size() - 4);
        // tolower is undefined for negative values, hence the unsigned char cast. Lowering the
        // suffix lets SONG.MOD match as well.
        for (char &ch : suffix) ch = (char)tolower((unsigned char)ch);
        if (suffix == ".mod") files.push_back(path);
    }
    pclose(list);
    return files;
}

std::vector<std::string> real_song_files() {
    std::vector<std::string> files;
    for (const char *package : REAL_SONG_PACKAGES) {
        const std::vector<std::string> more = package_mod_files(package);
        files.insert(files.end(), more.begin(), more.end());
    }
    return files;
}
