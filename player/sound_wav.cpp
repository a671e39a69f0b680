// sound_load_wav: WAV files as editors, converters and other games write them.
//
// What it takes, and why:
// - Chunks in any order: the first "fmt " and the first "data" are used, every other chunk
//   (LIST, fact, cue, bext, junk, ...) is skipped with its pad byte (chunks start on even offsets).
//   Reading stops after the data, so what follows it is never read.
// - A data chunk before the format chunk (rare, but legal RIFF) is read as it stands and
//   converted once the format is known.
// - A data size larger than the file holds (what a writer that could not seek back leaves) gives
//   the samples the file has; a frame cut by the end of the file is dropped.
// - The RIFF size is not checked: writers get it wrong often, and nothing depends on it.
#include <stddef.h>
#include <stdint.h>

#include "player/failure.h"
#include "player/loader_alloc.h"
#include "player/loader_input.h"
#include "player/sound.h"
#include "player/sound_loader.h"
#include "player/wav_format.h"

namespace {

constexpr uint32_t FORMAT_PCM = 1;
constexpr uint32_t FORMAT_EXTENSIBLE = 0xFFFE;
constexpr uint32_t FORMAT_BYTES_MIN = 16;
constexpr uint32_t EXTENSIBLE_BYTES = 40;
constexpr uint32_t CHANNELS_MAX = 2;
constexpr uint32_t CONTAINER_BYTES_MAX = 4;  // 32-bit samples

// The extensible format's sub-format after its first two bytes (the format tag): the GUID tail
// every WAVE sub-format shares.
const uint8_t GuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct WavFormat {
    uint32_t channels;    // 1 or 2
    uint32_t container;   // bytes per sample of one channel, 1 .. 4
    uint32_t rate;        // as the Sound plays it
    uint32_t repeat;      // each sample is stored this often: 2 under SOUND_RATE_MIN
};

// Reads the format chunk's fields. Result: PLAYER_FAILURE_NONE, or why the format is not played.
PlayerFailure read_format(const uint8_t *bytes, uint32_t size, WavFormat *format) {
    if (size < FORMAT_BYTES_MIN) return PLAYER_FAILURE_TRUNCATED;
    uint32_t tag = wav_le16(bytes);
    if (tag == FORMAT_EXTENSIBLE && size >= EXTENSIBLE_BYTES) {
        for (uint32_t i = 0; i < sizeof GuidTail; ++i)
            if (bytes[26 + i] != GuidTail[i]) return PLAYER_FAILURE_UNSUPPORTED;
        tag = wav_le16(bytes + 24);
    }
    const uint32_t channels = wav_le16(bytes + 2);
    const uint32_t rate = wav_le32(bytes + 4);
    const uint32_t bits = wav_le16(bytes + 14);
    if (tag != FORMAT_PCM || channels == 0 || channels > CHANNELS_MAX || bits == 0 ||
        bits > 8 * CONTAINER_BYTES_MAX)
        return PLAYER_FAILURE_UNSUPPORTED;
    if (rate < SOUND_WAV_RATE_MIN || rate > SOUND_RATE_MAX) return PLAYER_FAILURE_UNSUPPORTED;
    // A width that is no whole byte sits in the high bits of the next whole byte (12 bits in 2),
    // as the format's definition has it. The block alignment is not read: writers get it wrong,
    // and sound_load ignores it too.
    format->channels = channels;
    format->container = (bits + 7) / 8;
    format->repeat = rate < SOUND_RATE_MIN ? 2 : 1;
    format->rate = rate * format->repeat;
    return PLAYER_FAILURE_NONE;
}

// One frame as a signed 8-bit sample: the channels' top 16 bits summed, rounded to 8 bits. An
// 8-bit file's unsigned bytes come out exactly as sound_load stores them.
int8_t frame_sample(const uint8_t *frame, const WavFormat &format) {
    int32_t sum = 0;
    for (uint32_t c = 0; c < format.channels; ++c, frame += format.container) {
        if (format.container == 1)
            sum += ((int32_t)frame[0] - 128) * 256;
        else
            sum += (int16_t)(frame[format.container - 1] << 8 | frame[format.container - 2]);
    }
    const int shift = format.channels == 1 ? 8 : 9;
    int32_t value = (sum + (1 << (shift - 1))) >> shift;
    if (value > 127) value = 127;
    return (int8_t)value;
}

// The Sound of the data chunk's `size` bytes, read from the input in pieces.
Sound *convert_data(LoaderInput *input, uint32_t size, const WavFormat &format) {
    const uint32_t frame_bytes = format.channels * format.container;
    const uint64_t left = loader_input_left(input);
    if (left != LOADER_SIZE_UNKNOWN && left < size) size = (uint32_t)left;
    const uint32_t frames = size / frame_bytes;
    if ((uint64_t)frames * format.repeat > 0xFFFFFFFFu) return sound_fail(0, PLAYER_FAILURE_TOO_LARGE);
    Sound *sound = sound_allocate(frames * format.repeat, format.rate);
    if (!sound) return 0;
    uint8_t buffer[1024];
    const uint32_t piece_frames = sizeof buffer / frame_bytes;
    int8_t *out = sound->data;
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t want = frames - done < piece_frames ? frames - done : piece_frames;
        const int64_t got = loader_input_read(input, buffer, want * frame_bytes);
        if (got < 0) return sound_fail(sound, PLAYER_FAILURE_READ);
        const uint32_t got_frames = (uint32_t)got / frame_bytes;
        for (uint32_t f = 0; f < got_frames; ++f) {
            const int8_t sample = frame_sample(buffer + f * frame_bytes, format);
            for (uint32_t r = 0; r < format.repeat; ++r) *out++ = sample;
        }
        done += got_frames;
        if (got_frames < want) break;  // the file ends before the size its data chunk claims
    }
    sound->length = (uint32_t)(out - sound->data);
    player_set_failure(PLAYER_FAILURE_NONE);
    return sound;
}

// A failure once a data chunk may have been read ahead of the format.
Sound *fail_early(uint8_t *early_data, PlayerFailure failure) {
    loader_release(early_data);
    return sound_fail(0, failure);
}

Sound *load_wav(LoaderInput *input) {
    uint8_t riff[12];
    const int64_t got = loader_input_read(input, riff, sizeof riff);
    if (got < 0) return sound_fail(0, PLAYER_FAILURE_READ);
    if (got < 4 || !wav_has_text(riff, "RIFF")) {
        // The big-endian and 64-bit forms are WAVs this loader does not read.
        const bool other_riff = got >= 4 && (wav_has_text(riff, "RIFX") || wav_has_text(riff, "RF64"));
        return sound_fail(0, other_riff ? PLAYER_FAILURE_UNSUPPORTED : PLAYER_FAILURE_NOT_A_WAV);
    }
    if (got < (int64_t)sizeof riff) return sound_fail(0, PLAYER_FAILURE_TRUNCATED);
    if (!wav_has_text(riff + 8, "WAVE")) return sound_fail(0, PLAYER_FAILURE_NOT_A_WAV);

    WavFormat format;
    bool have_format = false;
    // A data chunk met before the format: its bytes as read, and their count.
    uint8_t *early_data = 0;
    uint32_t early_size = 0;
    for (;;) {
        uint8_t chunk[8];
        // The end before both the format and the data came.
        if (!loader_input_exact(input, chunk, sizeof chunk)) return fail_early(early_data, input->failure);
        const uint32_t size = wav_le32(chunk + 4);
        const uint32_t pad = size & 1;
        if (wav_has_text(chunk, "fmt ") && !have_format) {
            uint8_t bytes[EXTENSIBLE_BYTES] = {};
            const uint32_t kept = size < sizeof bytes ? size : (uint32_t)sizeof bytes;
            PlayerFailure refusal = PLAYER_FAILURE_NONE;
            if (!loader_input_exact(input, bytes, kept) || !loader_input_skip(input, size - kept + pad))
                refusal = input->failure;
            else
                refusal = read_format(bytes, size, &format);
            if (refusal != PLAYER_FAILURE_NONE) return fail_early(early_data, refusal);
            have_format = true;
            if (early_data) {
                LoaderInput early;
                loader_input_memory(&early, early_data, early_size);
                Sound *sound = convert_data(&early, early_size, format);
                loader_release(early_data);
                return sound;
            }
        } else if (wav_has_text(chunk, "data") && !early_data) {
            if (have_format) return convert_data(input, size, format);
            const uint64_t left = loader_input_left(input);
            early_size = left != LOADER_SIZE_UNKNOWN && left < size ? (uint32_t)left : size;
            early_data = (uint8_t *)loader_allocate(early_size ? early_size : 1, 0);
            if (!early_data) return sound_fail(0, PLAYER_FAILURE_OUT_OF_MEMORY);
            const int64_t read = loader_input_read(input, early_data, early_size);
            if (read < 0) return fail_early(early_data, PLAYER_FAILURE_READ);
            early_size = (uint32_t)read;
            // Cut short, it ends the file: the format never comes.
            if (early_size < size) return fail_early(early_data, PLAYER_FAILURE_TRUNCATED);
            if (!loader_input_skip(input, pad)) return fail_early(early_data, input->failure);
        } else if (!loader_input_skip(input, size) || !loader_input_skip(input, pad)) {
            return fail_early(early_data, input->failure);
        }
    }
}

}  // namespace

Sound *sound_load_wav(const char *file_name) { return sound_load_file(file_name, load_wav); }

Sound *sound_load_wav_memory(const void *data, size_t size) { return sound_load_bytes(data, size, load_wav); }
