// Each side owns one counter and only reads the other's: the producer publishes bytes with a
// release store of `written`, the consumer frees room with a release store of `read`. Counters
// are 64-bit totals, so full and empty never look alike and wrap-around is a mask.
#include "platform/host/byte_ring.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t RING_CAPACITY_MAX = 1u << 30;

// The `count` bytes at total position `at` lie in the ring in one piece or, across its end, two:
// calls piece(offset in the ring, offset from the first byte, length) for each.
template <typename Piece>
void for_each_piece(const ByteRing *ring, uint64_t at, size_t count, Piece piece) {
    if (count == 0) return;  // an empty write may come with no buffer at all
    const uint32_t start = (uint32_t)(at & (ring->capacity - 1));
    const size_t first = count < ring->capacity - start ? count : ring->capacity - start;
    piece(start, (size_t)0, first);
    if (first < count) piece(0u, first, count - first);
}

// The producer's side of a write: what fits of `count` bytes is put in by `copy` (called as a
// Piece), then published; the rest is counted as dropped.
template <typename Copy>
size_t produce(ByteRing *ring, size_t count, Copy copy) {
    const uint64_t written = ring->written.load(std::memory_order_relaxed);
    const uint64_t room = ring->capacity - (written - ring->read.load(std::memory_order_acquire));
    const size_t taken = count < room ? count : (size_t)room;
    for_each_piece(ring, written, taken, copy);
    ring->written.store(written + taken, std::memory_order_release);
    if (taken < count) ring->dropped.fetch_add(count - taken, std::memory_order_relaxed);
    return taken;
}

}  // namespace

bool byte_ring_init(ByteRing *ring, uint32_t capacity) {
    ring->bytes = nullptr;
    ring->capacity = 0;
    ring->written.store(0);
    ring->read.store(0);
    ring->dropped.store(0);
    ring->underruns.store(0);
    if (capacity == 0 || capacity > RING_CAPACITY_MAX) return false;
    uint32_t size = 1;
    while (size < capacity) size <<= 1;
    ring->bytes = static_cast<uint8_t *>(malloc(size));
    if (!ring->bytes) return false;
    ring->capacity = size;
    return true;
}

void byte_ring_free(ByteRing *ring) {
    free(ring->bytes);
    ring->bytes = nullptr;
    ring->capacity = 0;
}

size_t byte_ring_write(ByteRing *ring, const uint8_t *bytes, size_t count) {
    return produce(ring, count, [&](uint32_t at, size_t from, size_t n) {
        memcpy(ring->bytes + at, bytes + from, n);
    });
}

size_t byte_ring_write_fill(ByteRing *ring, uint8_t value, size_t count) {
    return produce(ring, count,
                   [&](uint32_t at, size_t, size_t n) { memset(ring->bytes + at, value, n); });
}

size_t byte_ring_read(ByteRing *ring, uint8_t *out, size_t count) {
    const uint64_t read = ring->read.load(std::memory_order_relaxed);
    const uint64_t available = ring->written.load(std::memory_order_acquire) - read;
    const size_t taken = count < available ? count : (size_t)available;
    for_each_piece(ring, read, taken, [&](uint32_t at, size_t to, size_t n) {
        memcpy(out + to, ring->bytes + at, n);
    });
    ring->read.store(read + taken, std::memory_order_release);
    return taken;
}

size_t byte_ring_read_padded(ByteRing *ring, uint8_t *out, size_t count, uint8_t fill) {
    const size_t taken = byte_ring_read(ring, out, count);
    if (taken < count) {
        memset(out + taken, fill, count - taken);
        ring->underruns.fetch_add(1, std::memory_order_relaxed);
    }
    return taken;
}

uint32_t byte_ring_fill(const ByteRing *ring) {
    const uint64_t read = ring->read.load(std::memory_order_acquire);
    const uint64_t written = ring->written.load(std::memory_order_acquire);
    return written > read ? (uint32_t)(written - read) : 0;
}
