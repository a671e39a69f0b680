// ProTracker mode's pitch against libopenmpt and libxmp (general-purpose module players, used here
// only as oracles): one long note of a looping square wave, each render's frequency measured from
// its rising zero crossings. The pitch ProTracker mode asks of the voice (its step, less the half
// grain its table adds, see below) is the oracles' within a cent at the PAL clock, the default;
// at the NTSC clock it is higher by the clocks' ratio, 15.8 cents.
//
// The mixer, fixed for both modes, steps in 1/256ths of a sample byte, so the note heard is the
// step to the nearest 1/256th (the table adds half a 1/256th so that the mixer's truncation
// rounds): the test checks that this is what sounds, within half that grain and a cent of the
// oracles (at 22222 Hz half a grain is 18 cents at C-1, 9 at C-2, 4.5 at C-3). The notes are
// ones where both oracles play ProTracker's own periods: at B-3 (113) they play 4 to 5 cents
// lower, and at some finetunes (C-2 at -8, period 453; C-3 at -3; D#-2 at -1) 2 cents higher,
// from periods of their own; this mode keeps ProTracker 2.3's numbers.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <math.h>
#include <xmp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "authoring/mod_writer.h"
#include "mixer/voices.h"
#include "player/protracker_pitch.h"
#include "player/replay_mode.h"
#include "player/song_info.h"
#include "tests/support/song_fixture.h"
#include "tests/support/song_render.h"

namespace {

constexpr uint16_t RATE = 22222;
constexpr size_t SKIP = RATE / 2;   // the note settles; both players start it at once anyway
constexpr size_t SPAN = 6 * RATE;   // within the 7.7 s of the song's one pattern

// One note of sample 1 (a 64-byte square wave, looping) on row 0, held for the pattern.
ModSong held_note_song(int note, int8_t finetune) {
    ModSong song;
    song.add_pattern();
    song.samples[0] = square_sample(100);
    song.samples[0].finetune = (uint8_t)(finetune & 0x0F);
    song.cell(0, 0, 0) = mod_note(note, 1);
    return song;
}

// Cycles per second, from the first to the last rising zero crossing (each placed between its two
// samples by linear interpolation) in samples [SKIP, SKIP + SPAN).
template <typename T>
double frequency(const std::vector<T> &wave) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = SKIP + 1; i < SKIP + SPAN && i < wave.size(); ++i) {
        const double a = (double)wave[i - 1], b = (double)wave[i];
        if (a < 0 && b >= 0) {
            const double at = (double)(i - 1) + a / (a - b);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * (double)RATE / (last - first) : 0;
}

std::vector<float> openmpt_render(const std::vector<uint8_t> &bytes) {
    openmpt_module *mod = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr);
    if (!mod) return {};
    openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 1);
    openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
    openmpt_module_ctl_set_boolean(mod, "render.resampler.emulate_amiga", 0);
    std::vector<float> mono(SKIP + SPAN);
    size_t done = 0;
    while (done < mono.size()) {
        const size_t got = openmpt_module_read_float_mono(mod, RATE, mono.size() - done, mono.data() + done);
        if (got == 0) break;
        done += got;
    }
    mono.resize(done);
    openmpt_module_destroy(mod);
    return mono;
}

std::vector<int16_t> xmp_render(const std::vector<uint8_t> &bytes) {
    std::vector<int16_t> mono;
    xmp_context context = xmp_create_context();
    if (xmp_load_module_from_memory(context, bytes.data(), (long)bytes.size()) != 0) {
        xmp_free_context(context);
        return mono;
    }
    xmp_start_player(context, RATE, XMP_FORMAT_MONO);
    xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
    xmp_set_player(context, XMP_PLAYER_MODE, XMP_MODE_PROTRACKER);
    std::vector<int16_t> buffer(4096);
    while (mono.size() < SKIP + SPAN && xmp_play_buffer(context, buffer.data(), (int)(buffer.size() * 2), 1) == 0)
        mono.insert(mono.end(), buffer.begin(), buffer.end());
    xmp_end_player(context);
    xmp_release_module(context);
    xmp_free_context(context);
    return mono;
}

double cents(double ours, double theirs) { return 1200 * log2(ours / theirs); }

// Our render of the song at a clock: the frequency heard, and the voice's step after the first tick.
struct Ours {
    double heard;
    uint32_t step;
};

Ours our_render(const ModSong &mod, uint8_t clock) {
    SongInfo info;
    SongPtr song = load_mod_song_with_info(mod, &info);
    EXPECT_TRUE(song);
    if (!song) return {0, 0};
    EXPECT_EQ(player_set_amiga_clock(clock), 0);
    uint32_t step = 0;
    const RenderWatch watch = {[](void *, uint64_t) {},
                               [](void *step_out, uint64_t at) {
                                   if (at == 0) *(uint32_t *)step_out = voice_table.voice_step[0];
                               },
                               &step};
    const std::vector<int32_t> sums = render_song_sums(song.get(), &info, REPLAY_MODE_PROTRACKER, RATE, SKIP + SPAN, &watch);
    player_set_amiga_clock(AMIGA_CLOCK_PAL);
    return {frequency(sums), step};
}

// The frequency of the square wave at a step: 16.16 source bytes per output sample, 64 a cycle.
double tone_of_step(double step) { return step / 65536.0 * RATE / 64; }

TEST(ProTrackerPitch, AToneAtThePalClockIsTheOraclesWithinACent) {
    const struct {
        int note;  // NotePeriodTable's index: 25 is C-1 (period 856), 37 C-2, 49 C-3
        int8_t finetune;
    } cases[] = {{25, 0}, {37, 0}, {49, 0}, {44, 0}, {37, 7}, {30, 5}};
    const double ntsc_over_pal = 1200 * log2((double)AMIGA_CLOCK_NTSC_HZ / AMIGA_CLOCK_PAL_HZ);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "note " << c.note << ", finetune " << (int)c.finetune);
        const ModSong mod = held_note_song(c.note, c.finetune);
        const std::vector<uint8_t> bytes = mod_file_bytes(mod);
        const double openmpt = frequency(openmpt_render(bytes)), xmp = frequency(xmp_render(bytes));
        ASSERT_GT(openmpt, 0) << "libopenmpt played nothing";
        ASSERT_GT(xmp, 0) << "libxmp played nothing";
        const Ours pal = our_render(mod, AMIGA_CLOCK_PAL), ntsc = our_render(mod, AMIGA_CLOCK_NTSC);
        const double asked = tone_of_step(pal.step - 0x80), asked_ntsc = tone_of_step(ntsc.step - 0x80);
        // What the mixer plays: the step's 1/256ths.
        const double played = tone_of_step(pal.step >> 8 << 8), played_ntsc = tone_of_step(ntsc.step >> 8 << 8);
        const double half_grain = 1200 * log2(1 + 0.5 / (double)(pal.step >> 8));
        printf("note %2d finetune %+d: libopenmpt %9.4f Hz, libxmp %+.3f cents; asked %+.3f cents, heard %+.3f "
               "(half a grain %.2f); NTSC asked %+.3f\n",
               c.note, c.finetune, openmpt, cents(xmp, openmpt), cents(asked, openmpt), cents(pal.heard, openmpt),
               half_grain, cents(asked_ntsc, openmpt));
        const auto off = [&](double ours, double shift) {
            return std::min(fabs(cents(ours, openmpt) - shift), fabs(cents(ours, xmp) - shift));
        };
        EXPECT_LE(off(asked, 0), 1);
        EXPECT_LE(off(asked_ntsc, ntsc_over_pal), 1);
        EXPECT_NEAR(cents(pal.heard, played), 0, 0.1);
        EXPECT_NEAR(cents(ntsc.heard, played_ntsc), 0, 0.1);
        EXPECT_LE(off(pal.heard, 0), half_grain + 1);
    }
}

// The clock is a setting for the next start, like the replay mode; PAL is the default.
TEST(ProTrackerPitch, TheClockIsChosenBeforeAStart) {
    EXPECT_EQ(player_amiga_clock(), AMIGA_CLOCK_PAL);
    EXPECT_EQ(player_set_amiga_clock(AMIGA_CLOCK_NTSC), 0);
    EXPECT_EQ(player_amiga_clock(), AMIGA_CLOCK_NTSC);
    EXPECT_EQ(player_set_amiga_clock(2), -1);
    EXPECT_EQ(player_amiga_clock(), AMIGA_CLOCK_NTSC);
    EXPECT_EQ(player_set_amiga_clock(AMIGA_CLOCK_PAL), 0);
}

}  // namespace
