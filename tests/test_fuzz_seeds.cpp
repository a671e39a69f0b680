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

    const std::vector<std::string> songs = files_in(folder.file("song"));
    EXPECT_EQ(songs.size(), 4u);
    for (const std::string &path : songs) {
        Song *song = song_load(path.c_str());
        EXPECT_NE(song, nullptr) << path;
        song_free(song);
    }
    // The voice-control seeds are the same songs with calls after them, which the loader ignores.
    const std::vector<std::string> played = files_in(folder.file("voice"));
    EXPECT_EQ(played.size(), songs.size());
    for (const std::string &path : played) {
        Song *song = song_load(path.c_str());
        EXPECT_NE(song, nullptr) << path;
        song_free(song);
    }
    const std::vector<std::string> sounds = files_in(folder.file("sound"));
    EXPECT_EQ(sounds.size(), 3u);
    for (const std::string &path : sounds) {
        Sound *sound = sound_load(path.c_str());
        EXPECT_NE(sound, nullptr) << path;
        sound_free(sound);
    }
}

TEST(FuzzSeeds, RefusesAFolderThatIsNotThere) {
    const ProgramRun run = run_program(MAKE_FUZZ_SEEDS + " /nonexistent-folder/inside");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "make_fuzz_seeds: /nonexistent-folder/inside is not a folder\n");
}

}  // namespace
