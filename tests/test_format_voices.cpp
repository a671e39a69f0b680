// The formats' renderer against a plain one-frame-at-a-time model of its voices: the frames and
// the places it leaves in the voice table, for voices in short loops (read from copies of the
// loop laid end to end) and beside them, nearest and linear, mono and stereo, with the
// 16-frames-at-a-time kernels and without. Sample data ends where an inaccessible page starts,
// so a read past a sample's last byte crashes the test.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "mixer/format_render.h"
#include "mixer/panning.h"
#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/output_state.h"
#include "tests/support/guarded_bytes.h"

namespace {

// One voice as the voice table's contract and the renderer's header describe it: the place in
// 16.16 from the sample's first byte; at or past the end it wraps into the loop once before the
// next read, or falls silent where that wrap stays at or past the end; linear weighs the byte
// under the place and the next one (after the last: the loop's first, or silence without a
// loop) by the fraction's top 8 bits; the value times the voice's left and right shares goes
// into the sums.
struct ModelVoice {
    const int8_t *data;
    uint32_t end, loop;  // bytes from data
    uint64_t place;
    uint32_t step;
    uint32_t volume;
    uint16_t pan;
    bool silent;
};

struct ModelFormat {
    uint8_t channels;
    bool linear;
};

// A voice's shares at separation 100: (256 - pan) / 256 of it left, pan / 256 right, of its
// volume x 64 (mono: all of it).
void shares_of(const ModelVoice &v, uint8_t channels, int64_t *left, int64_t *right) {
    if (channels == 1) {
        *left = v.volume * 256 >> 2;
        *right = 0;
    } else {
        *left = v.volume * (256u - v.pan) >> 2;
        *right = v.volume * (uint32_t)v.pan >> 2;
    }
}

// `frames` frames of the model's voices as 16-bit samples (left first in stereo).
std::vector<int32_t> model_render(std::vector<ModelVoice> &voices, const ModelFormat &f, uint32_t frames) {
    std::vector<int64_t> sums((size_t)frames * f.channels, 0);
    for (ModelVoice &v : voices) {
        int64_t left, right;
        shares_of(v, f.channels, &left, &right);
        for (uint32_t i = 0; i < frames && !v.silent; ++i) {
            if (v.place >> 16 >= v.end) {
                const uint64_t wrapped = v.place - ((uint64_t)(v.end - v.loop) << 16);
                if (v.loop >= v.end || wrapped >> 16 >= v.end) {
                    v.silent = true;
                    break;
                }
                v.place = wrapped;
            }
            const uint32_t at = (uint32_t)(v.place >> 16);
            const int32_t here = v.data[at];
            int32_t value = here * 256;
            if (f.linear) {
                const int32_t next = at + 1 < v.end ? v.data[at + 1] : v.loop < v.end ? v.data[v.loop] : 0;
                value += (next - here) * (int32_t)((v.place >> 8) & 0xFF);
            }
            sums[(size_t)i * f.channels] += value * left;
            if (f.channels == 2) sums[(size_t)i * 2 + 1] += value * right;
            v.place += v.step;
        }
    }
    std::vector<int32_t> out;
    for (int64_t sum : sums) {
        const int64_t sample = sum >> 13;
        out.push_back((int32_t)(sample < -32768 ? -32768 : sample > 32767 ? 32767 : sample));
    }
    return out;
}

void set_voices(const std::vector<ModelVoice> &voices) {
    memset(&voice_table, 0, sizeof voice_table);
    voice_pan_start(nullptr);
    for (size_t i = 0; i < voices.size(); ++i) {
        const ModelVoice &v = voices[i];
        voice_table.voice_position[i] = v.data + (v.place >> 16);
        voice_table.voice_end[i] = v.data + v.end;
        voice_table.voice_loop[i] = v.data + v.loop;
        voice_table.voice_fraction[i] = (uint32_t)(v.place & 0xFFFF) << 16;
        voice_table.voice_step[i] = v.step;
        voice_table.voice_volume[i] = v.volume;
        voice_pan[i] = v.pan;
    }
    output_state = OutputState{};
    output_state.voice_count = (uint16_t)voices.size();
    output_state.samples_per_tick = 0x7FFFFFFF;
    output_state.samples_to_tick = 0x7FFFFFFF;
    output_state.tick_handler = empty_tick_handler;
    render_clock_reset_halves(1024);
}

void start_format(const ModelFormat &f) {
    const FormatMix mix = {f.channels, 16, f.linear ? FORMAT_LINEAR : FORMAT_NEAREST, 100};
    format_render_start(&mix);
}

std::vector<int32_t> render(const ModelFormat &f, uint32_t frames) {
    std::vector<uint8_t> bytes((size_t)frames * f.channels * 2);
    format_render(bytes.data(), frames);
    std::vector<int32_t> out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back((int16_t)(bytes[i] | bytes[i + 1] << 8));
    return out;
}

// Where the renderer left each voice: the model's place, unwrapped as the model leaves it until
// its next read; the fraction's low 16 bits are none of the voice's.
void expect_places(const std::vector<ModelVoice> &voices) {
    for (size_t i = 0; i < voices.size(); ++i) {
        const ModelVoice &v = voices[i];
        EXPECT_EQ(voice_table.voice_position[i] - v.data, (ptrdiff_t)(v.place >> 16)) << "voice " << i;
        EXPECT_EQ(voice_table.voice_fraction[i], (uint32_t)(v.place & 0xFFFF) << 16) << "voice " << i;
    }
}

void fill_noise(int8_t *data, size_t size, uint32_t seed) {
    for (size_t i = 0; i < size; ++i) data[i] = (int8_t)((seed = seed * 1103515245u + 12345u) >> 24);
}

const ModelFormat FORMATS[] = {{1, false}, {1, true}, {2, false}, {2, true}};

// Renders in ragged pieces, so runs start and end everywhere in the copies and the groups.
const uint32_t PIECES[] = {1, 7, 100, 3, 402, 31, 33, 256, 17, 1000, 2000};

// Loops of 1 .. 128 bytes (and 129, past what is copied) at the end of their sample, steps from a
// fraction of a byte to the loop's length and past it (where a wrap can land past the end and the
// voice falls silent): one voice entering the loop from the sample's start, ones on the loop's
// first byte, inside it and on its last byte, one at volume 0 (it must still move on exactly),
// and a long plain voice beside them.
TEST(FormatShortLoops, FramesAndPlacesAreTheModels) {
    const uint32_t loop_sizes[] = {1, 2, 3, 4, 5, 7, 16, 33, 64, 127, 128, 129};
    GuardedBytes plain(90000);
    fill_noise(plain.data(), plain.size(), 3);
    for (const bool vector : {true, false}) {
        format_allow_vector_kernels(vector);
        for (const uint32_t loop_bytes : loop_sizes) {
            const uint32_t length = loop_bytes << 16;
            const uint32_t steps[] = {0xFF, 0x8000, 0x10000, 0x13700, 0x3FFFF, length - 1, length, length + 1,
                                      length + length / 2};
            GuardedBytes sample(10 + loop_bytes);
            fill_noise(sample.data(), sample.size(), loop_bytes);
            const uint32_t end = (uint32_t)sample.size(), loop = end - loop_bytes;
            for (const uint32_t step : steps) {
                if (step == 0) continue;
                for (const ModelFormat &f : FORMATS) {
                    SCOPED_TRACE(testing::Message() << loop_bytes << "-byte loop, step 0x" << std::hex << step
                                                    << std::dec << ", " << (int)f.channels << " channel(s), "
                                                    << (f.linear ? "linear" : "nearest")
                                                    << (vector ? ", vector kernels" : ""));
                    std::vector<ModelVoice> model = {
                        {sample.data(), end, loop, 0x4000, step, 30, PAN_LEFT, false},
                        {sample.data(), end, loop, (uint64_t)loop << 16 | 0x8000, step, 25, PAN_RIGHT, false},
                        {sample.data(), end, loop, (uint64_t)(loop + loop_bytes / 2) << 16 | 0xC123, step, 20, 64,
                         false},
                        {sample.data(), end, loop, (uint64_t)(end - 1) << 16 | 0xFF00, step, 20, 200, false},
                        {sample.data(), end, loop, (uint64_t)(loop + loop_bytes / 3) << 16, step, 0, PAN_RIGHT, false},
                        {plain.data(), (uint32_t)plain.size(), (uint32_t)plain.size(), 0x1234, 0x1A000, 20,
                         PAN_RIGHT, false},
                    };
                    set_voices(model);
                    start_format(f);
                    std::vector<int32_t> got, expected;
                    for (const uint32_t piece : PIECES) {
                        const std::vector<int32_t> part = render(f, piece);
                        got.insert(got.end(), part.begin(), part.end());
                        const std::vector<int32_t> modelled = model_render(model, f, piece);
                        expected.insert(expected.end(), modelled.begin(), modelled.end());
                    }
                    ASSERT_EQ(got.size(), expected.size());
                    size_t differs = 0;
                    while (differs < got.size() && got[differs] == expected[differs]) ++differs;
                    ASSERT_EQ(differs, got.size()) << "first difference at frame " << differs / f.channels;
                    expect_places(model);
                    if (HasFailure()) return;
                }
            }
        }
    }
    format_allow_vector_kernels(true);
}

// A new sample at the same address (a song loaded where the last one was freed) is read afresh,
// not from the copy of the loop that was there.
TEST(FormatShortLoops, ALoopsNewBytesAtTheSameAddressAreHeard) {
    GuardedBytes sample(70);
    fill_noise(sample.data(), sample.size(), 11);
    const uint32_t end = (uint32_t)sample.size(), loop = end - 6;
    for (const bool vector : {true, false}) {
        format_allow_vector_kernels(vector);
        for (const ModelFormat &f : FORMATS) {
            SCOPED_TRACE(testing::Message() << (int)f.channels << " channel(s), " << (f.linear ? "linear" : "nearest")
                                            << (vector ? ", vector kernels" : ""));
            fill_noise(sample.data() + loop, 6, 5);
            std::vector<ModelVoice> model = {{sample.data(), end, loop, (uint64_t)loop << 16, 0x11000, 64, 100, false}};
            set_voices(model);
            start_format(f);
            EXPECT_EQ(render(f, 512), model_render(model, f, 512));
            for (int i = 0; i < 6; ++i) sample.data()[loop + i] = (int8_t)(-50 - 7 * i);
            EXPECT_EQ(render(f, 512), model_render(model, f, 512));
            expect_places(model);
        }
    }
    format_allow_vector_kernels(true);
}

}  // namespace
