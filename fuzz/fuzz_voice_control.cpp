// An accepted song played with voice-control calls in between, as a program would make them:
// the input is a MOD file followed by a script of calls (the loader reads only the file's own
// bytes, so whatever follows them is the script). Each call gets raw values, voices and periods
// out of range and null sounds included, and ticks and mixing run between them. After every
// step no voice may read outside a song sample or a sound, use a step that is no StepTable
// entry, or play louder than 64.
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_player.h"

#include <stdint.h>
#include <stdlib.h>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/output_state.h"
#include "player/pitch_tables.h"
#include "player/sequencer.h"
#include "player/song.h"
#include "player/sound.h"
#include "player/voice_control.h"

namespace {

constexpr size_t HEADER_BYTES = 1084;
constexpr size_t CALL_BYTES = 4;      // what, voice, two bytes of value
constexpr size_t CALLS_MAX = 2000;
constexpr int TICKS_PER_CALL_MAX = 15;

// Where the song's file ends: the header, the patterns the order table names, the samples.
size_t song_file_bytes(const Song &song, const uint8_t *data) {
    size_t bytes = HEADER_BYTES;
    for (int p = 0; p < SONG_MAX_PATTERNS; ++p)
        if (song.patterns[p]) bytes += (size_t)song.channel_count * PATTERN_ROWS * sizeof(PatternCell);
    for (int n = 1; n < SONG_SAMPLE_SLOTS; ++n) {
        const uint8_t *header = data + 20 + 30 * (n - 1);
        bytes += ((size_t)header[22] << 8 | header[23]) * 2;
    }
    return bytes;
}

// A sound in a block of its own, so that ASan sees a read past its last byte.
struct OwnedSound {
    Sound sound;
    explicit OwnedSound(uint32_t length) {
        sound.period = 161;
        sound.volume = 64;
        sound.length = length;
        sound.data = (int8_t *)malloc(length ? length : 1);
        CHECK(sound.data);
        for (uint32_t i = 0; i < length; ++i) sound.data[i] = (int8_t)(i * 37);
    }
    ~OwnedSound() { free(sound.data); }
};

// 0 is the step of a voice never pitched.
bool step_in_table(uint32_t step) { return step == 0 || step_table_period(step) >= 0; }

void check_voices(const Song &song, const OwnedSound *sounds, int sound_count) {
    for (int v = 0; v < VOICE_COUNT_MAX; ++v) {
        CHECK(voice_table.voice_volume[v] <= 64);
        CHECK(step_in_table(voice_table.voice_step[v]));
        const int8_t *end = voice_table.voice_end[v];
        const int8_t *loop = voice_table.voice_loop[v];
        if (!end) {
            CHECK(!loop);
            continue;
        }
        // The end and loop of one song sample, or the end of one sound (where it also loops).
        bool known = false;
        for (int n = 1; n < SONG_SAMPLE_SLOTS && !known; ++n)
            known = end == song.sample_end[n] && loop == song.sample_loop[n];
        for (int s = 0; s < sound_count && !known; ++s) {
            const Sound &sound = sounds[s].sound;
            known = end == sound.data + sound.length && loop == end;
        }
        CHECK(known);
    }
}

void run_ticks(int count) {
    for (int t = 0; t < count; ++t) {
        player_tick();
        fuzz_mix_tick();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Song *song = song_load(fuzz_input_path(data, size));
    if (!song) return 0;
    fuzz_start_song(song);

    OwnedSound sounds[2] = {OwnedSound(300), OwnedSound(0)};
    const size_t script_at = song_file_bytes(*song, data);
    CHECK(script_at <= size);
    size_t calls = (size - script_at) / CALL_BYTES;
    if (calls > CALLS_MAX) calls = CALLS_MAX;
    for (size_t c = 0; c < calls; ++c) {
        const uint8_t *call = data + script_at + c * CALL_BYTES;
        // Voices -2 .. 9 and values over the whole 16-bit range, negative ones too.
        const int32_t voice = (int32_t)(call[1] % 12) - 2;
        const int32_t value = (int16_t)(call[2] | call[3] << 8);
        switch (call[0] % 8) {
            case 0: voice_play(voice, call[2] & 1 ? &sounds[1].sound : &sounds[0].sound); break;
            case 1: voice_play(voice, nullptr); break;
            case 2: voice_stop(voice); break;
            case 3: voice_set_period(voice, value); break;
            case 4: voice_set_volume(voice, value); break;
            case 5: player_set_music_volume(value); break;
            case 6: player_set_sound_volume(value); break;
            default: run_ticks(call[2] % (TICKS_PER_CALL_MAX + 1)); break;
        }
        check_voices(*song, sounds, 2);
        fuzz_mix_tick();
    }
    run_ticks(200);
    check_voices(*song, sounds, 2);

    fuzz_stop_song();
    song_free(song);
    return 0;
}
