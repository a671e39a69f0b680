// Sample data that ends where an inaccessible page starts, so a read at or past its end crashes
// the test that made it.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

// `size` bytes whose end is the start of a PROT_NONE page.
class GuardedBytes {
public:
    explicit GuardedBytes(size_t size) : size_(size) {
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        const size_t data_pages = (size + page - 1) / page;
        mapped_ = (data_pages + 1) * page;
        void *base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                          -1, 0);
        if (base == MAP_FAILED) abort();
        base_ = (uint8_t *)base;
        if (mprotect(base_ + data_pages * page, page, PROT_NONE) != 0) abort();
        data_ = (int8_t *)(base_ + data_pages * page - size);
    }
    ~GuardedBytes() { munmap(base_, mapped_); }
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;

    int8_t *data() const { return data_; }
    int8_t *end() const { return data_ + size_; }
    size_t size() const { return size_; }

private:
    size_t size_;
    size_t mapped_ = 0;
    uint8_t *base_ = nullptr;
    int8_t *data_ = nullptr;
};
