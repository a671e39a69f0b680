// sound_load and sound_load_wav over arbitrary bytes: every accepted Sound must be one block of
// the record and its data, with a period that indexes StepTable and the file's samples turned
// signed; the memory forms give what the file forms give.
#include "fuzz/fuzz_input.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "player/failure.h"
#include "player/loader_alloc.h"
#include "player/pitch_tables.h"
#include "player/sound.h"

namespace {

// Header sizes of up to 4 GiB would make real 4 GiB blocks; inputs are far shorter, so anything
// above this is refused as an allocator out of memory would, which is a path worth running too.
constexpr size_t ALLOCATION_LIMIT = 1 << 20;

void *limited_allocate(size_t size, int zero_fill) {
    if (size > ALLOCATION_LIMIT) return nullptr;
    return zero_fill ? calloc(1, size) : malloc(size);
}

const LoaderAllocator limited_allocator = {limited_allocate, free};

uint32_t le32(const uint8_t *bytes) {
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
           (uint32_t)bytes[3] << 24;
}

// Any Sound: one block of the record and its data, at a period of the notes' range; every byte
// is read, so ASan proves the block holds length bytes.
void check_sound(const Sound *sound) {
    CHECK(sound->period >= PERIOD_MIN && sound->period <= PERIOD_MAX);
    CHECK(sound->volume == 64);
    CHECK(sound->data == (const int8_t *)(sound + 1));
    volatile int8_t read;
    for (uint32_t i = 0; i < sound->length; ++i) read = sound->data[i];
    (void)read;
}

bool same_sound(const Sound *a, const Sound *b) {
    return a->period == b->period && a->volume == b->volume && a->length == b->length &&
           memcmp(a->data, b->data, a->length) == 0;
}

// sound_load_wav on the bytes, from the file and from memory: the same result and reason, and
// for a file sound_load takes with a 16-byte format chunk, sound_load's Sound.
void check_general_loader(const Sound *canonical, const uint8_t *data, size_t size) {
    Sound *sound = sound_load_wav(fuzz_input_path(data, size));
    const PlayerFailure reason = player_last_failure();
    CHECK((sound != nullptr) == (reason == PLAYER_FAILURE_NONE));
    Sound *from_memory = sound_load_wav_memory(data, size);
    CHECK(player_last_failure() == reason);
    CHECK((from_memory != nullptr) == (sound != nullptr));
    if (sound) {
        check_sound(sound);
        CHECK(same_sound(sound, from_memory));
    }
    // sound_load ignores the format chunk's size; sound_load_wav goes by it, as by every size.
    if (canonical && le32(data + 16) == 16) CHECK(sound && same_sound(canonical, sound));
    sound_free(sound);
    sound_free(from_memory);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    loader_set_allocator(&limited_allocator);
    Sound *sound = sound_load(fuzz_input_path(data, size));
    const PlayerFailure reason = player_last_failure();
    CHECK((sound != nullptr) == (reason == PLAYER_FAILURE_NONE));
    Sound *from_memory = sound_load_memory(data, size);
    CHECK(player_last_failure() == reason);
    CHECK((from_memory != nullptr) == (sound != nullptr));
    check_general_loader(sound, data, size);
    sound_free(from_memory);
    if (!sound) return 0;

    CHECK(size >= 44);
    const uint32_t rate = le32(data + 24);
    CHECK(rate != 0);
    CHECK(sound->period <= PERIOD_MAX);
    CHECK(sound->period == (uint16_t)(PERIOD_CLOCK / rate));
    CHECK(sound->volume == 64);
    CHECK(sound->length == le32(data + 40));
    CHECK(44 + (size_t)sound->length <= size);
    CHECK(sound->data == (int8_t *)(sound + 1));
    // Reading every byte lets ASan prove the block really holds length bytes.
    for (uint32_t i = 0; i < sound->length; ++i) CHECK((uint8_t)sound->data[i] == (data[44 + i] ^ 0x80));
    sound_free(sound);
    return 0;
}
