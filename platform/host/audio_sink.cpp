// Ready-made audio sinks: a growing memory buffer and a streamed WAV file.
#include "platform/host/audio_sink.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "player/wav_format.h"

namespace {

void memory_write(void *context, const uint8_t *bytes, size_t count) {
    MemorySink *sink = static_cast<MemorySink *>(context);
    if (sink->count + count > sink->capacity) {
        size_t capacity = sink->capacity ? sink->capacity : 65536;
        while (capacity < sink->count + count) capacity *= 2;
        uint8_t *grown = static_cast<uint8_t *>(realloc(sink->bytes, capacity));
        if (!grown) {
            sink->dropped += count;
            return;
        }
        sink->bytes = grown;
        sink->capacity = capacity;
    }
    memcpy(sink->bytes + sink->count, bytes, count);
    sink->count += count;
}

// Measured on a 300 s render (6.7 MB): 4 KiB writes made 1,630 system calls; 64 KiB makes 104
// and saves 10 ms, 256 KiB makes 28 and saves half a millisecond more; 1 MiB is slower again (the
// buffer no longer stays in the cache). Blocks this large pass stdio's own buffer by.
constexpr size_t WAV_SINK_BUFFER_BYTES = 262144;

void wav_flush(WavSink *sink) {
    if (sink->buffered && !sink->failed && fwrite(sink->buffer, 1, sink->buffered, sink->file) != sink->buffered)
        sink->failed = true;
    sink->buffered = 0;
}

uint8_t *wav_room(void *context, size_t want) {
    WavSink *sink = static_cast<WavSink *>(context);
    if (sink->failed || !sink->file || !sink->buffer || want > WAV_SINK_BUFFER_BYTES) return nullptr;
    if (WAV_SINK_BUFFER_BYTES - sink->buffered < want) wav_flush(sink);
    return sink->buffer + sink->buffered;
}

void wav_write(void *context, const uint8_t *bytes, size_t count) {
    WavSink *sink = static_cast<WavSink *>(context);
    if (sink->failed || !sink->file) return;
    if (count > WAV_DATA_MAX - sink->data_bytes) {
        sink->failed = true;
        return;
    }
    sink->data_bytes += (uint32_t)count;
    if (sink->buffer && bytes == sink->buffer + sink->buffered && count <= WAV_SINK_BUFFER_BYTES - sink->buffered) {
        sink->buffered += count;  // made in place, from wav_room
        return;
    }
    if (sink->buffer && count <= WAV_SINK_BUFFER_BYTES) {
        if (WAV_SINK_BUFFER_BYTES - sink->buffered < count) wav_flush(sink);
        memcpy(sink->buffer + sink->buffered, bytes, count);
        sink->buffered += count;
        return;
    }
    wav_flush(sink);
    if (!sink->failed && fwrite(bytes, 1, count, sink->file) != count) sink->failed = true;
}

// 8-bit mono is the file's own format, at the rate it was opened with (the rate the player asked
// for, which the fixed format's card plays); any other announced format replaces it.
void wav_format(void *context, uint8_t channels, uint8_t bits, uint32_t rate) {
    WavSink *sink = static_cast<WavSink *>(context);
    if (channels == 1 && bits == 8) return;
    sink->channels = channels;
    sink->bits = bits;
    sink->sample_rate = rate;
}

// The header's format fields for a format other than 8-bit mono.
void wav_header_format(uint8_t *header, uint8_t channels, uint8_t bits, uint32_t rate) {
    const auto put = [header](uint32_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) header[at + i] = (uint8_t)(value >> (8 * i));
    };
    const uint32_t block = (uint32_t)channels * bits / 8;
    put(22, channels, 2);
    put(28, rate * block, 4);
    put(32, block, 2);
    put(34, bits, 2);
}

}  // namespace

AudioSink memory_sink(MemorySink *sink) { return AudioSink{memory_write, sink}; }

void memory_sink_free(MemorySink *sink) {
    free(sink->bytes);
    *sink = MemorySink{};
}

// The header starts the sink's buffer, so that opening writes nothing yet (a full device fails
// at the first block or at the close, as with stdio's buffer); without the buffer it goes to the
// stream as the samples then do.
bool wav_header_start(WavSink *sink, FILE *file, uint32_t sample_rate) {
    uint8_t header[WAV_HEADER_BYTES];
    wav_header_write(header, sample_rate, 0);
    if (!sink->buffer) return fwrite(header, 1, sizeof header, file) == sizeof header;
    memcpy(sink->buffer, header, sizeof header);
    sink->buffered = sizeof header;
    return true;
}

bool wav_sink_open(WavSink *sink, const char *path, uint32_t sample_rate) {
    *sink = WavSink{};
    if (!path || sample_rate == 0) return false;
    sink->path = strdup(path);
    if (!sink->path) return false;
    sink->file = fopen(path, "wb");
    sink->buffer = sink->file ? (uint8_t *)malloc(WAV_SINK_BUFFER_BYTES) : nullptr;
    // The sink's own blocks go to the file in one write each, not through stdio's buffer.
    if (sink->buffer) setvbuf(sink->file, nullptr, _IONBF, 0);
    struct stat status;
    sink->regular = sink->file && fstat(fileno(sink->file), &status) == 0 && S_ISREG(status.st_mode);
    if (!sink->file || !wav_header_start(sink, sink->file, sample_rate)) {
        if (sink->file) {
            fclose(sink->file);
            if (sink->regular) remove(path);
        }
        free(sink->buffer);
        free(sink->path);
        *sink = WavSink{};
        return false;
    }
    sink->sample_rate = sample_rate;
    return true;
}

bool wav_sink_open_stream(WavSink *sink, FILE *file, uint32_t sample_rate) {
    *sink = WavSink{};
    if (!file || sample_rate == 0) return false;
    sink->buffer = (uint8_t *)malloc(WAV_SINK_BUFFER_BYTES);
    if (!wav_header_start(sink, file, sample_rate)) {
        free(sink->buffer);
        *sink = WavSink{};
        return false;
    }
    sink->file = file;
    sink->sample_rate = sample_rate;
    return true;
}

AudioSink wav_sink(WavSink *sink) { return AudioSink{wav_write, sink, wav_format, wav_room}; }

bool wav_sink_close(WavSink *sink) {
    if (!sink->file) return false;
    wav_flush(sink);
    free(sink->buffer);
    sink->buffer = nullptr;
    bool ok = !sink->failed;
    // A stereo or 16-bit file holds whole frames: a render that stopped inside one (after the
    // left sample of a frame) ends at the frame before it, as a WAV reader counts them.
    const uint32_t partial = sink->channels ? sink->data_bytes % (sink->channels * sink->bits / 8u) : 0;
    if (ok && partial) {
        sink->data_bytes -= partial;
        ok = fflush(sink->file) == 0 && ftruncate(fileno(sink->file), (off_t)(WAV_HEADER_BYTES + sink->data_bytes)) == 0 &&
             fseek(sink->file, 0, SEEK_END) == 0;
    }
    if (ok && wav_pad_bytes(sink->data_bytes)) ok = fputc(WAV_PAD_BYTE, sink->file) != EOF;
    uint8_t header[WAV_HEADER_BYTES];
    wav_header_write(header, sink->sample_rate, sink->data_bytes);
    if (sink->channels) wav_header_format(header, sink->channels, sink->bits, sink->sample_rate);
    if (ok)
        ok = fseek(sink->file, 0, SEEK_SET) == 0 &&
             fwrite(header, 1, sizeof header, sink->file) == sizeof header;
    if (fclose(sink->file) != 0) ok = false;
    if (!ok && sink->regular) remove(sink->path);
    free(sink->path);
    *sink = WavSink{};
    return ok;
}
