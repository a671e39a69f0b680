#include "player/sound.h"

#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include "player/loader_alloc.h"
#include "player/loader_file.h"
#include "player/pitch_tables.h"

// The canonical WAV header: RIFF header, a 16-byte format chunk, the data chunk's header.
static const uint32_t HEADER_BYTES = 44;
static const uint32_t RIFF_AT = 0;
static const uint32_t WAVE_AT = 8;
static const uint32_t FMT_AT = 12;
static const uint32_t FORMAT_TAG_AT = 20;
static const uint32_t CHANNELS_AT = 22;
static const uint32_t SAMPLE_RATE_AT = 24;
static const uint32_t BITS_AT = 34;
static const uint32_t DATA_AT = 36;
static const uint32_t DATA_SIZE_AT = 40;

static const uint32_t FORMAT_PCM = 1;
static const uint32_t MONO = 1;
static const uint32_t BITS_PER_SAMPLE = 8;
static const uint32_t VOLUME_FULL = 64;

static uint32_t read_le16(const uint8_t *bytes) { return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8; }

static uint32_t read_le32(const uint8_t *bytes) {
    return read_le16(bytes) | read_le16(bytes + 2) << 16;
}

static bool has_text(const uint8_t *bytes, const char *text) {
    return bytes[0] == (uint8_t)text[0] && bytes[1] == (uint8_t)text[1] &&
           bytes[2] == (uint8_t)text[2] && bytes[3] == (uint8_t)text[3];
}

static Sound *fail(Sound *sound, int file) {
    loader_release(sound);
    close(file);
    return 0;
}

Sound *sound_load(const char *file_name) {
    const int file = loader_open(file_name);
    if (file < 0) return 0;

    uint8_t header[HEADER_BYTES];
    if (!loader_read_exact(file, header, HEADER_BYTES)) return fail(0, file);
    // A data chunk anywhere but at 36 (a longer format chunk, chunks in between) fails "data".
    if (!has_text(header + RIFF_AT, "RIFF") || !has_text(header + WAVE_AT, "WAVE") ||
        !has_text(header + FMT_AT, "fmt ") || !has_text(header + DATA_AT, "data"))
        return fail(0, file);
    if (read_le16(header + FORMAT_TAG_AT) != FORMAT_PCM || read_le16(header + CHANNELS_AT) != MONO ||
        read_le16(header + BITS_AT) != BITS_PER_SAMPLE)
        return fail(0, file);

    // The period indexes StepTable: rates under 1046 Hz would give periods above 3424.
    const uint32_t sample_rate = read_le32(header + SAMPLE_RATE_AT);
    if (sample_rate == 0 || PERIOD_CLOCK / sample_rate > (uint32_t)PERIOD_MAX) return fail(0, file);

    // With a 32-bit size_t (the DOS build) the record plus a size near 4 GiB wraps around.
    const uint32_t length = read_le32(header + DATA_SIZE_AT);
    const size_t block_size = sizeof(Sound) + (size_t)length;
    if ((uint32_t)(size_t)length != length || block_size < sizeof(Sound)) return fail(0, file);
    if (!loader_size_possible(file, length)) return fail(0, file);

    Sound *sound = (Sound *)loader_allocate(block_size, 0);
    if (!sound) return fail(0, file);
    sound->period = (uint16_t)(PERIOD_CLOCK / sample_rate);
    sound->volume = VOLUME_FULL;
    sound->length = length;
    sound->data = (int8_t *)(sound + 1);

    if (!loader_read_exact(file, sound->data, length)) return fail(sound, file);
    close(file);

    // The file's samples are unsigned with 128 as silence; the mixer reads signed bytes.
    uint8_t *samples = (uint8_t *)sound->data;
    for (uint32_t i = 0; i < length; ++i) samples[i] ^= 0x80;
    return sound;
}

void sound_free(Sound *sound) { loader_release(sound); }
