// The chosen formats' renderer: frames mixed a chunk at a time into 32-bit sums, one voice after
// another, each voice in runs that end where its sample does (as the fixed format's mixer does,
// so the inner loops test nothing), then the sums saturated into the format's samples.
#include "mixer/format_render.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "mixer/panning.h"
#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/output_state.h"

namespace {

// Frames mixed before their sums are converted: 2 KiB of stereo sums, small enough for the
// 64 KiB of a DOS .COM program.
constexpr uint32_t CHUNK_FRAMES = 256;
constexpr uint32_t VOLUME_MAX = 64;
constexpr uint32_t SEPARATION_FULL = 100;
constexpr int32_t SUM_SHIFT_16 = 13;  // sums to 16-bit samples
constexpr int32_t SUM_SHIFT_8 = 21;   // sums to 8-bit samples
// A run's offsets are 32-bit 16.16 from its first byte: the last read's stays below this.
constexpr uint32_t OFFSET_LAST_MAX = 0xFFFF0000u;

FormatMix mix = {1, 16, FORMAT_NEAREST, 100};
int32_t separation_256;  // the separation as a fraction of 256
int32_t sums[CHUNK_FRAMES * 2];

// One voice's share of a frame: left and right (mono: left), a sample byte's 8.8 value times
// these adds to the sums. At volume 64 hard left the share is 4096: 16 voices of the loudest
// bytes then reach -2^31 and stay within 32 bits.
struct Share {
    int32_t left, right;
};

Share share_of(int voice) {
    uint32_t volume = voice_table.voice_volume[voice] & 0xFF;
    if (volume > VOLUME_MAX) volume = VOLUME_MAX;
    if (mix.channels == 1) return Share{(int32_t)(volume * PAN_RIGHT) >> 2, 0};
    uint32_t pan = voice_pan[voice];
    if (pan > PAN_RIGHT) pan = PAN_RIGHT;
    // Drawn towards the middle by the separation; an arithmetic shift, so left and right of the
    // middle round alike (towards the left).
    const int32_t placed = (int32_t)PAN_MIDDLE + (((int32_t)pan - (int32_t)PAN_MIDDLE) * separation_256 >> 8);
    return Share{(int32_t)(volume * (uint32_t)(PAN_RIGHT - placed)) >> 2,
                 (int32_t)(volume * (uint32_t)placed) >> 2};
}

// What a run needs of one voice: the bytes it reads from, the 16.16 offset of its first read
// (the fraction), the step, and its share.
struct Run {
    const int8_t *base;
    uint32_t offset;
    uint32_t step;
    Share share;
};

// The kernels: `frames` frames of one voice added to the sums, with no end test (the run stops
// before the voice's end). Nearest reads the byte
// under the position; linear that one and the next, weighed by the fraction's top 8 bits, which
// keeps every value within 16 bits (it lies between the two bytes' 8.8 values).
template <int CHANNELS, bool LINEAR>
void run_kernel(const Run &r, uint32_t frames, int32_t *to) {
    const int8_t *const base = r.base;
    const uint32_t step = r.step;
    const int32_t left = r.share.left, right = r.share.right;
    uint32_t offset = r.offset;
    for (uint32_t i = 0; i < frames; ++i) {
        const uint32_t at = offset >> 16;
        int32_t value = (int32_t)base[at] * 256;
        if (LINEAR) value += ((int32_t)base[at + 1] - (int32_t)base[at]) * (int32_t)((offset >> 8) & 0xFF);
        offset += step;
        if (CHANNELS == 1) {
            to[i] += value * left;
        } else {
            to[2 * i] += value * left;
            to[2 * i + 1] += value * right;
        }
    }
}

typedef void (*Kernel)(const Run &r, uint32_t frames, int32_t *to);

Kernel kernel_for(uint8_t channels, bool linear) {
    if (channels == 1) return linear ? run_kernel<1, true> : run_kernel<1, false>;
    return linear ? run_kernel<2, true> : run_kernel<2, false>;
}

// The frames, at most `most`, whose reads at offsets frac + k x step lie below `span` bytes
// (span >= 1, frac < 65536: at least 1). Spans of 32 KiB and more are held to 2^31 in 16.16,
// which only shortens the run.
uint32_t frames_below(uintptr_t span, uint32_t frac, uint32_t step, uint32_t most) {
    const uint32_t distance = span >= 0x8000 ? 0x80000000u : ((uint32_t)span << 16) - frac;
    if ((uint64_t)(most - 1) * step < distance) return most;
    return (distance - 1) / step + 1;  // step > 0 here
}

// Wraps the voice into its loop once if it has reached its end, as the fixed format's mixer
// does. Result: false when it has fallen silent.
bool voice_ready(int voice) {
    VoiceTable &vt = voice_table;
    const uintptr_t position = (uintptr_t)vt.voice_position[voice];
    const uintptr_t end = (uintptr_t)vt.voice_end[voice];
    if (position < end) return true;
    const uintptr_t wrapped = (uintptr_t)vt.voice_loop[voice] + (position - end);
    if (wrapped >= end) return false;
    vt.voice_position[voice] = (const int8_t *)wrapped;
    return true;
}

void mix_voice(int voice, uint32_t frames, int32_t *to) {
    VoiceTable &vt = voice_table;
    const Share share = share_of(voice);
    const bool linear = mix.interpolation == FORMAT_LINEAR;
    const Kernel kernel = kernel_for(mix.channels, linear);
    const uint32_t step = vt.voice_step[voice];
    // A run's last read lies (frames - 1) steps past its first: held below 2^32.
    const uint32_t run_most = step > OFFSET_LAST_MAX ? 1 : 1 + OFFSET_LAST_MAX / (step ? step : 1);
    const bool audible = share.left != 0 || share.right != 0;
    while (frames > 0) {
        if (!voice_ready(voice)) return;
        const int8_t *const position = vt.voice_position[voice];
        const uintptr_t span = (uintptr_t)vt.voice_end[voice] - (uintptr_t)position;
        const uint32_t frac = vt.voice_fraction[voice] >> 16;
        const uint32_t most = frames < run_most ? frames : run_most;
        // Linear reads a byte past the one under the position: the runs within the sample stop a
        // byte early, and the frames on its last byte read it and the one after it from a pair.
        int8_t pair[2];
        Run r = {position, frac, step, share};
        uint32_t run;
        if (!linear) {
            run = frames_below(span, frac, step, most);
        } else if (span >= 2) {
            run = frames_below(span - 1, frac, step, most);
        } else {
            const int8_t *const loop = vt.voice_loop[voice];
            pair[0] = position[0];
            pair[1] = loop < vt.voice_end[voice] ? loop[0] : 0;
            r.base = pair;
            run = frames_below(1, frac, step, most);
        }
        // A voice at volume 0 moves on as if mixed.
        if (audible) kernel(r, run, to);
        const uint64_t after = (uint64_t)frac + (uint64_t)run * step;
        vt.voice_position[voice] = position + (uintptr_t)(after >> 16);
        vt.voice_fraction[voice] = (uint32_t)(after & 0xFFFF) << 16;
        to += run * mix.channels;
        frames -= run;
    }
}

void mix_voices(uint32_t frames, int32_t *to) {
    uint16_t voices = output_state.voice_count;
    if (voices > VOICE_COUNT_MAX) voices = VOICE_COUNT_MAX;
    for (int voice = 0; voice < voices; ++voice) mix_voice(voice, frames, to);
}

inline int32_t clipped(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : value > high ? high : value;
}

void convert(const int32_t *from, uint32_t samples, uint8_t *to) {
    if (mix.bits == 16) {
        for (uint32_t i = 0; i < samples; ++i) {
            const uint16_t word = (uint16_t)clipped(from[i] >> SUM_SHIFT_16, -32768, 32767);
            to[2 * i] = (uint8_t)word;
            to[2 * i + 1] = (uint8_t)(word >> 8);
        }
    } else {
        for (uint32_t i = 0; i < samples; ++i)
            to[i] = (uint8_t)(clipped(from[i] >> SUM_SHIFT_8, -128, 127) + 128);
    }
}

}  // namespace

void format_render_start(const FormatMix *format) {
    mix = *format;
    const uint32_t separation = mix.separation > SEPARATION_FULL ? SEPARATION_FULL : mix.separation;
    separation_256 = (int32_t)(separation * 256 / SEPARATION_FULL);
}

void format_render(uint8_t *destination, uint32_t frames) {
    OutputState &os = output_state;
    const uint64_t block_start = render_clock.rendered;
    const uint32_t channels = mix.channels, frame_bytes = channels * mix.bits / 8;
    int32_t left = os.samples_to_tick;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t chunk = frames - done < CHUNK_FRAMES ? frames - done : CHUNK_FRAMES;
        memset(sums, 0, (size_t)chunk * channels * sizeof sums[0]);
        for (uint32_t at = 0; at < chunk;) {
            if (left <= 0) {
                render_tick(block_start + done + at);
                // Read after the handler: a new tempo counts from this tick on.
                left += single_load(&os.samples_per_tick);
                continue;
            }
            const uint32_t run = (uint32_t)left < chunk - at ? (uint32_t)left : chunk - at;
            mix_voices(run, sums + at * channels);
            at += run;
            left -= (int32_t)run;
        }
        convert(sums, chunk * channels, destination + done * frame_bytes);
        done += chunk;
    }
    os.samples_to_tick = left;
}

void format_mix_voice(int voice, uint32_t frames, int32_t *to) {
    if (voice < 0 || voice >= VOICE_COUNT_MAX) return;
    mix_voice(voice, frames, to);
}

bool format_allow_vector_kernels(bool allowed) {
    (void)allowed;
    return false;
}
