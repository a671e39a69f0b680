// Where the modelled DSP's output goes: every sample it plays, in order, as unsigned 8-bit mono
// samples at its sample rate, or in the format the card last announced through `format`: unsigned
// 8-bit or signed 16-bit little-endian samples, 1 or 2 channels (left first), frames a second.
// The machine hands them over in batches (at the latest when a call that advances the clock
// returns), on the thread that advances the clock.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

struct AudioSink {
    void (*write)(void *context, const uint8_t *bytes, size_t count);  // null: bytes dropped
    void *context;
    // Called before the first samples of a format other than the one announced last (at first,
    // none): from then on the bytes are in that format. Null: not told.
    void (*format)(void *context, uint8_t channels, uint8_t bits, uint32_t rate);
    // Optional: room for the next `want` bytes inside the sink, or null (none now, or ever). The
    // machine may make its next batch there and then hand it to write at that address, which
    // the sink keeps without a copy. Null: the batch is copied.
    uint8_t *(*room)(void *context, size_t want);
};

// Keeps every byte in a growing buffer (tests). A failed allocation stops the growth: the
// bytes that no longer fit are counted in `dropped`.
struct MemorySink {
    uint8_t *bytes;
    size_t count;
    size_t capacity;
    size_t dropped;
};
AudioSink memory_sink(MemorySink *sink);   // an AudioSink that appends to *sink
void memory_sink_free(MemorySink *sink);   // releases the buffer and empties the record

// Writes a canonical 44-byte-header PCM WAV file: mono, 8-bit unsigned, at the given rate; or,
// when the card announces stereo or 16-bit samples, in that format at the card's rate. The
// samples gather in a buffer of its own, where the machine puts them in place, and go to the
// file a buffer at a time (without memory for it, they are copied to the file as they come).
struct WavSink {
    FILE *file;
    char *path;       // kept to remove a file that could not be completed
    bool regular;     // only a regular file is removed (never a device such as /dev/full)
    uint32_t sample_rate;
    uint8_t channels; // 0 until a format other than 8-bit mono is announced
    uint8_t bits;
    uint32_t data_bytes;
    bool failed;      // a write failed or the data outgrew the format's 4 GiB
    uint8_t *buffer;  // WAV_SINK_BUFFER_BYTES, or null
    size_t buffered;  // bytes in it not yet written
};
// Result: true with the file created and a header written; false (nothing open) otherwise.
bool wav_sink_open(WavSink *sink, const char *path, uint32_t sample_rate);
// The same on a file the caller opened (seekable, for the header's sizes), which the sink then
// owns: wav_sink_close closes it and removes nothing. On false the file is left to the caller.
// The sink's blocks are 256 KiB: a stream the caller made unbuffered takes each in one write.
bool wav_sink_open_stream(WavSink *sink, FILE *file, uint32_t sample_rate);
AudioSink wav_sink(WavSink *sink);
// Fixes up the header's sizes and closes the file. Result: true when every byte reached the file;
// on false a regular file is removed.
bool wav_sink_close(WavSink *sink);
