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

void wav_write(void *context, const uint8_t *bytes, size_t count) {
    WavSink *sink = static_cast<WavSink *>(context);
    if (sink->failed || !sink->file) return;
    if (count > WAV_DATA_MAX - sink->data_bytes || fwrite(bytes, 1, count, sink->file) != count) {
        sink->failed = true;
        return;
    }
    sink->data_bytes += (uint32_t)count;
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

bool wav_sink_open(WavSink *sink, const char *path, uint32_t sample_rate) {
    *sink = WavSink{};
    if (!path || sample_rate == 0) return false;
    sink->path = strdup(path);
    if (!sink->path) return false;
    sink->file = fopen(path, "wb");
    struct stat status;
    sink->regular = sink->file && fstat(fileno(sink->file), &status) == 0 && S_ISREG(status.st_mode);
    uint8_t header[WAV_HEADER_BYTES];
    wav_header_write(header, sample_rate, 0);
    if (!sink->file || fwrite(header, 1, sizeof header, sink->file) != sizeof header) {
        if (sink->file) {
            fclose(sink->file);
            if (sink->regular) remove(path);
        }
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
    uint8_t header[WAV_HEADER_BYTES];
    wav_header_write(header, sample_rate, 0);
    if (fwrite(header, 1, sizeof header, file) != sizeof header) return false;
    sink->file = file;
    sink->sample_rate = sample_rate;
    return true;
}

AudioSink wav_sink(WavSink *sink) { return AudioSink{wav_write, sink, wav_format}; }

bool wav_sink_close(WavSink *sink) {
    if (!sink->file) return false;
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
