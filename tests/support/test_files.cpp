/*
 * File helpers for tests, built around one temporary root: names come from the process id and a
 * counter, folders from mkdtemp. Failures show as empty results rather than errors.
 */
#include "tests/support/test_files.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::string temp_root() {
    const char *dir = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return (dir && *dir) ? dir : "/tmp";
}

}  // namespace

std::vector<uint8_t> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string &path) {
    const std::vector<uint8_t> bytes = read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

bool path_exists(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

std::string temp_file_path(const std::string &suffix) {
    static std::atomic<unsigned> counter{0};
    // The process id separates test programs running at once, the atomic counter the calls within
    // one.
    return temp_root() + "/modplayer-test-" + std::to_string((long)getpid()) + "-" +
           std::to_string(counter++) + suffix;
}

TempFolder::TempFolder() {
    std::string pattern = temp_root() + "/modplayer-test-XXXXXX";
    // mkdtemp replaces the X's in place. On failure path_ stays empty and the destructor removes
    // nothing.
    if (mkdtemp(&pattern[0])) path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

uint32_t le32(const std::vector<uint8_t> &bytes, size_t at) {
    // at() throws when the field runs past the end; the bytes 44 AC 00 00 give 44100.
    return (uint32_t)bytes.at(at) | (uint32_t)bytes.at(at + 1) << 8 |
           (uint32_t)bytes.at(at + 2) << 16 | (uint32_t)bytes.at(at + 3) << 24;
}
