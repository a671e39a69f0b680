// Foreground control of voices and master volumes. The mixer and the sequencer read what these
// write from the timer interrupt, so each call closes the interrupt gate before its first write
// and opens it after its last: a voice is never mixed with a new position and an old end.
//
// Arguments outside the documented ranges are brought into them rather than trusted: a voice
// outside 0 .. VOICE_COUNT_MAX - 1 is left alone (there is no such voice), a period is held to 0 .. 3424 (the extent
// of StepTable) and a volume to 0 .. 64 (a larger one would select a row past the VolumeTable).
#include "player/voice_control.h"

#include "mixer/voices.h"
#include "platform/platform.h"
#include "player/pitch_tables.h"
#include "player/sequencer.h"
#include "player/volume_scale.h"

namespace {

inline bool voice_valid(int32_t voice) { return voice >= 0 && voice < VOICE_COUNT_MAX; }

// A voice's own volume before the master volume: a channel's for the first eight (the song's
// channels, or sounds where the song has fewer), and for the voices above them, which no song
// channel has, kept here.
uint8_t upper_voice_volume[VOICE_COUNT_MAX - CHANNEL_COUNT_MAX];

inline uint8_t &own_volume(int32_t voice) {
    return voice < CHANNEL_COUNT_MAX ? player_state.channels[voice].volume
                                     : upper_voice_volume[voice - CHANNEL_COUNT_MAX];
}

inline uint32_t step_of(int32_t period) {
    if (period < 0) period = 0;
    if (period > PERIOD_MAX) period = PERIOD_MAX;
    return StepTable[period];
}

inline uint8_t volume_of(uint32_t low_byte) {
    const uint8_t volume = (uint8_t)low_byte;
    return volume > 64 ? 64 : volume;
}

// Voices first .. end - 1 play at their channel volumes under a new master volume.
void rescale_voices(uint16_t first, uint16_t end, uint8_t master) {
    for (uint16_t v = first; v < end && v < VOICE_COUNT_MAX; ++v)
        voice_table.voice_volume[v] = volume_scaled(own_volume(v), master);
}

// The peak of the bytes the voice is about to play, scaled by its volume. With the gate closed.
uint8_t voice_level(int voice, uint32_t bytes_ahead) {
    const uintptr_t end = (uintptr_t)voice_table.voice_end[voice];
    uintptr_t at = (uintptr_t)voice_table.voice_position[voice];
    if (!at || !end) return 0;
    if (at >= end) {
        at = (uintptr_t)voice_table.voice_loop[voice];
        if (!at || at >= end) return 0;
    }
    int peak = 0;
    for (uint32_t i = 0; i < bytes_ahead && at + i < end; ++i) {
        const int sample = *(const int8_t *)(at + i);
        const int magnitude = sample < 0 ? -sample : sample;
        if (magnitude > peak) peak = magnitude;
    }
    return (uint8_t)((uint32_t)peak * volume_of(voice_table.voice_volume[voice]) / 64);
}

}  // namespace

void voice_play(int32_t voice, const Sound *sound) {
    if (!voice_valid(voice) || !sound) return;
    interrupts_disable();
    voice_table.voice_step[voice] = step_of(sound->period);
    voice_table.voice_position[voice] = sound->data;
    // End and loop both at the last byte: the sound plays once and falls silent.
    voice_table.voice_end[voice] = sound->data + sound->length;
    voice_table.voice_loop[voice] = sound->data + sound->length;
    own_volume(voice) = volume_of(sound->volume);
    voice_table.voice_volume[voice] = volume_scaled(own_volume(voice), player_state.sound_volume);
    interrupts_enable();
}

void voice_stop(int32_t voice) {
    if (!voice_valid(voice)) return;
    interrupts_disable();
    // Null end and loop: the mixer finds the voice at its end with nothing to wrap to.
    voice_table.voice_position[voice] = nullptr;
    voice_table.voice_end[voice] = nullptr;
    voice_table.voice_loop[voice] = nullptr;
    interrupts_enable();
}

void voice_set_period(int32_t voice, int32_t period) {
    if (!voice_valid(voice)) return;
    interrupts_disable();
    voice_table.voice_step[voice] = step_of(period);
    interrupts_enable();
}

void voice_set_volume(int32_t voice, int32_t volume) {
    if (!voice_valid(voice)) return;
    interrupts_disable();
    own_volume(voice) = volume_of((uint32_t)volume);
    voice_table.voice_volume[voice] = volume_scaled(own_volume(voice), player_state.sound_volume);
    interrupts_enable();
}

void player_set_music_volume(int32_t volume) {
    interrupts_disable();
    player_state.music_volume = (uint8_t)volume;
    rescale_voices(0, player_state.channel_count, player_state.music_volume);
    interrupts_enable();
}

void player_set_sound_volume(int32_t volume) {
    interrupts_disable();
    player_state.sound_volume = (uint8_t)volume;
    rescale_voices(player_state.channel_count, VOICE_COUNT_MAX, player_state.sound_volume);
    interrupts_enable();
}

void voice_levels(uint8_t *levels, int32_t count, uint32_t bytes_ahead) {
    if (!levels) return;
    if (count > VOICE_COUNT_MAX) count = VOICE_COUNT_MAX;
    interrupts_disable();
    for (int32_t v = 0; v < count; ++v) levels[v] = voice_level((int)v, bytes_ahead);
    interrupts_enable();
}
