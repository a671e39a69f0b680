// Where the modelled DSP's output goes: every byte it plays, in order, as unsigned 8-bit mono
// samples at its sample rate. The machine hands them over in batches (at the latest when a call
// that advances the clock returns), on the thread that advances the clock.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

struct AudioSink {
    void (*write)(void *context, const uint8_t *bytes, size_t count);  // null: bytes dropped
    void *context;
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

// Writes a canonical 44-byte-header PCM WAV file: mono, 8-bit unsigned, at the given rate.
struct WavSink {
    FILE *file;
    char *path;       // kept to remove a file that could not be completed
    bool regular;     // only a regular file is removed (never a device such as /dev/full)
    uint32_t sample_rate;
    uint32_t data_bytes;
    bool failed;      // a write failed or the data outgrew the format's 4 GiB
};
// Result: true with the file created and a header written; false (nothing open) otherwise.
bool wav_sink_open(WavSink *sink, const char *path, uint32_t sample_rate);
// The same on a file the caller opened (seekable, for the header's sizes), which the sink then
// owns: wav_sink_close closes it and removes nothing. On false the file is left to the caller.
bool wav_sink_open_stream(WavSink *sink, FILE *file, uint32_t sample_rate);
AudioSink wav_sink(WavSink *sink);
// Fixes up the header's sizes and closes the file. Result: true when every byte reached the file;
// on false a regular file is removed.
bool wav_sink_close(WavSink *sink);
