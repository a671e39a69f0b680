/*
 * Builds a test song and a decaying test sound, and turns a song into bytes by two routes that can
 * be compared. One route polls the player by hand and copies each half out of the DMA buffer. The
 * other advances simulated time and collects what reaches a memory sink. Both work on the global
 * output_state and machine, which they reset before starting, so they cannot overlap, and both
 * count rendered halves the same way so that a sound starts at the same point in each.
 */
#include "tests/support/card_stream.h"

#include <stdio.h>

#include "mixer/render.h"
#include "output/interrupts.h"
#include "output/output_state.h"
#include "platform/host/audio_sink.h"
#include "platform/host/machine.h"
#include "player/sequencer.h"
#include "player/voice_control.h"
#include "tests/support/machine_support.h"
#include "tests/support/song_fixture.h"

namespace {

constexpr uint16_t RATE = 22222;
// About 14.2 ms at the PIT's 1193182 Hz, shorter than the 23 ms that half of the 1024-byte buffer
// lasts at 22222 Hz.
constexpr uint64_t TIMER_PERIOD_TICKS = 17000;

// The match is exact, so callers must pass every count once, in order: a skipped count would lose
// its sounds, a repeated one would restart them.
void start_sounds(const std::vector<SoundStart> &sounds, uint32_t halves_rendered) {
    for (const SoundStart &s : sounds)
        if (s.half == halves_rendered) voice_play(7, s.sound);
}

}  // namespace

ModSong card_test_song() {
    ModSong song;
    song.tag = "8CHN";
    song.channels = 8;
    song.title = "card stream";
    // Sample lengths and loops chosen so that loops, ends and silence all occur.
    song.samples[0] = test_sample(2000, 64, 400, 1600, 1);
    song.samples[1] = test_sample(1200, 48, 0, 1200, 5);
    song.samples[2] = test_sample(3000, 40, 0, 0, 9);  // no loop: runs out
    song.samples[3] = test_sample(640, 56, 128, 512, 3);
    static const int melody[] = {25, 27, 29, 30, 32, 34, 36, 37, 36, 34, 32, 30};
    for (int p = 0; p < 4; ++p) {
        const int pattern = song.add_pattern();
        for (int row = 0; row < 64; ++row) {
            const int step = row % 12;
            // Rows divisible by 4 only reach steps 0, 4 and 8, so pattern 0 plays 25, 32 and 36
            // here.
            if (row % 4 == 0) song.cell(pattern, row, 0) = mod_note(melody[step] + p, 1);
            if (row % 8 == 2) song.cell(pattern, row, 1) = mod_note(13 + p * 2, 4, 0x0, 0x47);
            if (row % 16 == 4) song.cell(pattern, row, 2) = mod_note(37, 3, 0xA, 0x02);
            if (row % 6 == 1) song.cell(pattern, row, 3) = mod_note(melody[(step + 5) % 12] + 12, 2);
            if (row % 6 == 3) song.cell(pattern, row, 3) = mod_effect(0x3, 0x10);
            if (row % 8 == 0) song.cell(pattern, row, 4) = mod_note(49 - p, 1, 0x4, 0x46);
            // The volume rises with the pattern, 30, 38, 46, 54, staying below the format's
            // maximum of 64.
            if (row % 32 == 16) song.cell(pattern, row, 5) = mod_note(20, 4, 0xC, 30 + 8 * p);
            if (row % 2 == 1) song.cell(pattern, row, 6) = mod_note(60 + (row % 5), 2, 0xA, 0x10);
        }
    }
    song.cell(2, 0, 6) = mod_effect(0xF, 150);  // tempo change, and back
    song.cell(3, 0, 6) = mod_effect(0xF, 125);
    song.cell(1, 32, 5) = mod_effect(0xF, 4);   // speed change, and back
    // Row 48 also matches row % 32 == 16, so this replaces the note the loop put there and has to
    // come after it.
    song.cell(1, 48, 5) = mod_effect(0xF, 6);
    song.song_length = 8;
    static const uint8_t orders[] = {0, 1, 2, 3, 1, 0, 3, 2};
    for (int i = 0; i < 8; ++i) song.orders[i] = orders[i];
    return song;
}

std::vector<uint8_t> render_directly(Song *song, uint32_t halves,
                                     const std::vector<SoundStart> &sounds) {
    std::vector<uint8_t> stream;
    machine_reset(nullptr);
    output_state = OutputState{};
    if (player_start(song, 8, RATE, 0x220, 7, 1, 1) != 0) return stream;
    const uint8_t channel = output_state.dma_channel;
    // Taken before the first poll, so the stream opens with the buffer as player_start left it.
    stream.assign(output_state.dma_buffer, output_state.dma_buffer + DMA_BUFFER_BYTES);
    stream.reserve(DMA_BUFFER_BYTES + (size_t)halves * HALF_BUFFER_SAMPLES);
    for (uint32_t h = 0; h < halves; ++h) {
        start_sounds(sounds, h);
        // Kept from before the poll, because rendering moves render_half on; it is the byte offset
        // of the half about to be filled, used below to copy that half out.
        const uint32_t half = output_state.render_half;
        // The controller "in the other half": count 1023 - 600 reads as position 601 (second half),
        // count 1023 as position 1 (first half).
        dma_set_count(channel, half == 0 ? 1023 - 600 : 1023);
        player_poll();
        if (output_state.render_half == half) break;  // nothing rendered: a broken renderer
        stream.insert(stream.end(), output_state.dma_buffer + half,
                      output_state.dma_buffer + half + HALF_BUFFER_SAMPLES);
    }
    player_stop();
    machine_reset("");
    return stream;
}

std::vector<uint8_t> play_through_card(Song *song, uint64_t bytes,
                                       const std::vector<SoundStart> &sounds) {
    std::vector<uint8_t> stream;
    machine_reset(nullptr);
    output_state = OutputState{};
    MemorySink sink{};
    machine_set_audio_sink(memory_sink(&sink));
    if (player_start(song, 8, RATE, 0x220, 7, 1, 0) == 0) {
        uint32_t halves_rendered = 0;
        uint32_t half = output_state.render_half;
        start_sounds(sounds, 0);
        // One timer edge per step, at its end: each step renders at most one half.
        while (machine_samples_played() < bytes) {
            machine_advance_pit_ticks(TIMER_PERIOD_TICKS);
            // render_half has only two values, so two halves rendered within one step would look
            // like none; the short step is what keeps this count right.
            if (output_state.render_half != half) {
                half = output_state.render_half;
                start_sounds(sounds, ++halves_rendered);
            }
        }
        player_stop();
    }
    // The sink lives on this stack frame, so the machine must let go of it before it is freed.
    machine_set_audio_sink(AudioSink{nullptr, nullptr});
    // The last step can run past the requested length, so the surplus is cut off.
    const size_t count = sink.count < bytes ? sink.count : (size_t)bytes;
    stream.assign(sink.bytes, sink.bytes + count);
    memory_sink_free(&sink);
    machine_reset("");
    return stream;
}

Sound *card_test_sound(uint32_t length, uint32_t sample_rate) {
    std::vector<uint8_t> samples(length);
    for (uint32_t i = 0; i < length; ++i) {
        // Falls from 120 to just above 10: with length 1100, i = 550 gives 65 and i = 1099 gives
        // 11. The product i * 110 must fit in 32 bits, which holds for lengths up to about 39
        // million.
        const int amplitude = 120 - (int)(i * 110 / length);
        // The sign flips every 20 samples, low first, a period of 40: 200 Hz at a rate of 8000.
        // Values stay within 8 to 248.
        samples[i] = (uint8_t)(128 + ((i / 20) % 2 ? amplitude : -amplitude));
    }
    const std::string path = temp_file_path(".wav");
    Sound *sound = nullptr;
    if (write_file(path, wav_file_bytes(sample_rate, samples))) sound = sound_load(path.c_str());
    remove(path.c_str());
    return sound;
}
