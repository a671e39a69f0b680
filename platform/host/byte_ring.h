// A ring of bytes between one producer thread and one consumer thread, neither of which ever waits
// for the other: the modelled DSP's output on its way from the machine's clock to the audio
// device's callback, which must never block.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <atomic>

struct ByteRing {
    uint8_t *bytes;
    uint32_t capacity;                // a power of two
    std::atomic<uint64_t> written;    // bytes ever written (the producer's count)
    std::atomic<uint64_t> read;       // bytes ever read (the consumer's count)
    std::atomic<uint64_t> dropped;    // bytes the producer found no room for
    std::atomic<uint64_t> underruns;  // padded reads that found too few bytes
};

// Result: true with an empty ring of at least `capacity` bytes (rounded up to a power of two,
// at most 2^30); false when the memory cannot be had (the ring is then empty and unusable).
bool byte_ring_init(ByteRing *ring, uint32_t capacity);
void byte_ring_free(ByteRing *ring);  // also accepts a ring whose init failed

// Producer: appends what fits of the bytes. Result: how many were taken; the rest is dropped
// and counted in `dropped`.
size_t byte_ring_write(ByteRing *ring, const uint8_t *bytes, size_t count);
size_t byte_ring_write_fill(ByteRing *ring, uint8_t value, size_t count);  // `count` copies

// Consumer: takes up to `count` bytes in order. Result: how many were taken.
size_t byte_ring_read(ByteRing *ring, uint8_t *out, size_t count);
// Consumer: fills all `count` bytes, with `fill` after what the ring had; a read that comes up
// short counts one underrun. Result: how many bytes came from the ring.
size_t byte_ring_read_padded(ByteRing *ring, uint8_t *out, size_t count, uint8_t fill);

// Bytes written and not yet read, as the calling side sees them.
uint32_t byte_ring_fill(const ByteRing *ring);
