#include "player/sound.h"

#include <stddef.h>
#include <stdint.h>

#include "player/failure.h"
#include "player/loader_alloc.h"
#include "player/loader_input.h"
#include "player/pitch_tables.h"
#include "player/sound_loader.h"
#include "player/wav_format.h"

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

Sound *sound_fail(Sound *sound, PlayerFailure failure) {
    loader_release(sound);
    player_set_failure(failure);
    return 0;
}

bool sound_rate_playable(uint32_t sample_rate) {
    return sample_rate >= SOUND_RATE_MIN && sample_rate <= SOUND_RATE_MAX;
}

Sound *sound_allocate(uint32_t length, uint32_t sample_rate) {
    // With a 32-bit size_t (the DOS build) the record plus a size near 4 GiB wraps around.
    const size_t block_size = sizeof(Sound) + (size_t)length;
    if ((uint32_t)(size_t)length != length || block_size < sizeof(Sound))
        return sound_fail(0, PLAYER_FAILURE_TOO_LARGE);
    Sound *sound = (Sound *)loader_allocate(block_size, 0);
    if (!sound) return sound_fail(0, PLAYER_FAILURE_OUT_OF_MEMORY);
    sound->period = (uint16_t)(PERIOD_CLOCK / sample_rate);
    sound->volume = SOUND_VOLUME_FULL;
    sound->length = length;
    sound->data = (int8_t *)(sound + 1);
    return sound;
}

Sound *sound_load_canonical(LoaderInput *input) {
    uint8_t header[HEADER_BYTES];
    const int64_t got = loader_input_read(input, header, HEADER_BYTES);
    if (got < 0) return sound_fail(0, PLAYER_FAILURE_READ);
    const bool riff = got >= 12 && wav_has_text(header + RIFF_AT, "RIFF") && wav_has_text(header + WAVE_AT, "WAVE");
    if (!riff) return sound_fail(0, PLAYER_FAILURE_NOT_A_WAV);
    if (got < HEADER_BYTES) return sound_fail(0, PLAYER_FAILURE_TRUNCATED);
    // A data chunk anywhere but at 36 (a longer format chunk, chunks in between) fails "data":
    // a WAV, but not in the form this loader reads (sound_load_wav reads it).
    if (!wav_has_text(header + FMT_AT, "fmt ") || !wav_has_text(header + DATA_AT, "data") ||
        wav_le16(header + FORMAT_TAG_AT) != FORMAT_PCM || wav_le16(header + CHANNELS_AT) != MONO ||
        wav_le16(header + BITS_AT) != BITS_PER_SAMPLE)
        return sound_fail(0, PLAYER_FAILURE_UNSUPPORTED);

    // The period indexes StepTable (rates under 1046 Hz would give periods above 3424), and one
    // above the notes' range comes only from a rate no sound effect is recorded at.
    const uint32_t sample_rate = wav_le32(header + SAMPLE_RATE_AT);
    if (!sound_rate_playable(sample_rate)) return sound_fail(0, PLAYER_FAILURE_UNSUPPORTED);

    const uint32_t length = wav_le32(header + DATA_SIZE_AT);
    if (!loader_input_size_possible(input, length)) return sound_fail(0, PLAYER_FAILURE_TRUNCATED);
    Sound *sound = sound_allocate(length, sample_rate);
    if (!sound) return 0;
    if (!loader_input_exact(input, sound->data, length)) return sound_fail(sound, input->failure);

    // The file's samples are unsigned with 128 as silence; the mixer reads signed bytes.
    uint8_t *samples = (uint8_t *)sound->data;
    for (uint32_t i = 0; i < length; ++i) samples[i] ^= 0x80;
    player_set_failure(PLAYER_FAILURE_NONE);
    return sound;
}

Sound *sound_load_file(const char *file_name, Sound *(*load)(LoaderInput *input)) {
    if (!file_name) return sound_fail(0, PLAYER_FAILURE_BAD_ARGUMENT);
    LoaderInput input;
    if (!loader_input_open(&input, file_name)) return sound_fail(0, input.failure);
    Sound *sound = load(&input);
    loader_input_close(&input);
    return sound;
}

Sound *sound_load_bytes(const void *data, size_t size, Sound *(*load)(LoaderInput *input)) {
    if (!data && size) return sound_fail(0, PLAYER_FAILURE_BAD_ARGUMENT);
    LoaderInput input;
    loader_input_memory(&input, data, size);
    return load(&input);
}

Sound *sound_load(const char *file_name) { return sound_load_file(file_name, sound_load_canonical); }

Sound *sound_load_memory(const void *data, size_t size) { return sound_load_bytes(data, size, sound_load_canonical); }

void sound_free(Sound *sound) { loader_release(sound); }
