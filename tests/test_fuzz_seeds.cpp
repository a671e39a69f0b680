// The fuzzers' starting corpus as make_fuzz_seeds writes it: every seed is a file the loaders
// accept, so the fuzzers start from inputs that reach past the header checks.
#include <gtest/gtest.h>
#include <dirent.h>

#include <string>
#include <vector>

#include "player/song.h"
#include "player/sound.h"
#include "tests/support/program_run.h"
#include "tests/support/test_files.h"

namespace {

const std::string MAKE_FUZZ_SEEDS = std::string(MODPLAYER_BINARY_DIR) + "/make_fuzz_seeds";

std::vector<std::string> files_in(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.') names.push_back(folder + "/" + entry->d_name);
        closedir(dir);
    }
    return names;
}

TEST(FuzzSeeds, EverySeedIsAcceptedByItsLoader) {
    const TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const ProgramRun run = run_program(MAKE_FUZZ_SEEDS + " " + folder.path());
    ASSERT_EQ(run.status, 0) << run.err;

    const auto song_loads = [](const char *path) {
        Song *song = song_load(path);
        song_free(song);
        return song != nullptr;
    };
    const auto sound_loads = [](const char *path) {
        Sound *sound = sound_load(path);
        sound_free(sound);
        return sound != nullptr;
    };
    // The voice-control seeds are the songs with calls after them, which the loader ignores.
    const struct {
        const char *folder;
        size_t files;
        bool (*loads)(const char *path);
    } kinds[] = {{"song", 4, song_loads}, {"voice", 4, song_loads}, {"sound", 3, sound_loads}};
    for (const auto &kind : kinds) {
        const std::vector<std::string> paths = files_in(folder.file(kind.folder));
        EXPECT_EQ(paths.size(), kind.files) << kind.folder;
        for (const std::string &path : paths) EXPECT_TRUE(kind.loads(path.c_str())) << path;
    }
}

TEST(FuzzSeeds, RefusesAFolderThatIsNotThere) {
    const ProgramRun run = run_program(MAKE_FUZZ_SEEDS + " /nonexistent-folder/inside");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "make_fuzz_seeds: /nonexistent-folder/inside is not a folder\n");
}

}  // namespace
