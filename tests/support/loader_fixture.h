// Shared by the loader tests: scratch files, a count of open descriptors, and an allocator that
// counts the blocks it hands out and fails the one asked for.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "authoring/mod_writer.h"
#include "player/loader_alloc.h"
#include "tests/support/test_files.h"

// Open file descriptors of this process; the directory stream's own one is counted every time.
inline int open_descriptor_count() {
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int count = 0;
    while (readdir(dir)) ++count;
    closedir(dir);
    return count;
}

// A uniquely named file in the temporary folder, removed again when the test ends.
class ScratchFile {
public:
    explicit ScratchFile(const std::vector<uint8_t> &bytes) : path_(temp_file_path(".loader")) {
        EXPECT_TRUE(write_file(path_, bytes));
    }
    ~ScratchFile() { unlink(path_.c_str()); }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

// Installed for the lifetime of the object. Allocation number fail_at (1 = the first) fails, and
// so does any larger than size_limit; 0 never fails. live() counts blocks not yet released.
class CountingAllocator {
public:
    explicit CountingAllocator(int fail_at = 0, size_t size_limit = SIZE_MAX) {
        state() = State{};
        state().fail_at = fail_at;
        state().size_limit = size_limit;
        static const LoaderAllocator allocator = {allocate, release};
        loader_set_allocator(&allocator);
    }
    ~CountingAllocator() { loader_set_allocator(nullptr); }
    CountingAllocator(const CountingAllocator &) = delete;
    CountingAllocator &operator=(const CountingAllocator &) = delete;

    int allocations() const { return state().allocations; }
    size_t live() const { return state().live.size(); }
    size_t last_size() const { return state().last_size; }
    bool released_unknown_block() const { return state().released_unknown; }

private:
    struct State {
        int fail_at = 0;
        size_t size_limit = SIZE_MAX;
        int allocations = 0;
        size_t last_size = 0;
        bool released_unknown = false;
        std::set<void *> live;
    };
    static State &state() {
        static State s;
        return s;
    }
    static void *allocate(size_t size, int zero_fill) {
        State &s = state();
        s.last_size = size;
        if (++s.allocations == s.fail_at || size > s.size_limit) return nullptr;
        void *block = zero_fill ? calloc(1, size) : malloc(size);
        if (block) s.live.insert(block);
        return block;
    }
    static void release(void *block) {
        State &s = state();
        if (s.live.erase(block) == 0) s.released_unknown = true;
        free(block);
    }
};
