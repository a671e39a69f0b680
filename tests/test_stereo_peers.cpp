// Stereo against libopenmpt and libxmp, the two general-purpose module players used here only as
// oracles: the real songs rendered by modplay -o (the whole driver, the modelled Sound Blaster 16)
// in 16-bit stereo at 44100 Hz with linear interpolation, and by each oracle at the same settings
// (rate, interpolation, stereo separation, ProTracker's rules), left against left and right
// against right with the spectral match (tests/support/spectral_match.h) over the first 30 s.
// Where the two oracles disagree, matching either counts. A channel heard on the wrong side
// shows as our left matching an oracle's right better than its left.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <math.h>
#include <stdio.h>
#include <xmp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "authoring/mod_writer.h"
#include "output/output_format.h"
#include "tests/support/program_run.h"
#include "tests/support/real_songs.h"
#include "tests/support/song_fixture.h"
#include "tests/support/spectral_match.h"
#include "tests/support/test_files.h"

namespace {

const std::string MODPLAY = std::string(MODPLAYER_BINARY_DIR) + "/modplay";
constexpr uint32_t RATE = 44100;
constexpr int COMPARED_SECONDS = 30;

struct Stereo {
    std::vector<float> left, right;
};

Stereo openmpt_stereo(const std::vector<uint8_t> &bytes, size_t frames, int separation) {
    Stereo out;
    openmpt_module *mod = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!mod) return out;
    openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);  // linear
    openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
    // libopenmpt counts separation to 200 %, twice ours (mixer/format_render.h).
    openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_STEREOSEPARATION_PERCENT, 2 * separation);
    openmpt_module_ctl_set_boolean(mod, "render.resampler.emulate_amiga", 0);
    std::vector<float> frame(2 * 4096);
    while (out.left.size() < frames) {
        const size_t want = std::min<size_t>(4096, frames - out.left.size());
        const size_t got = openmpt_module_read_interleaved_float_stereo(mod, RATE, want, frame.data());
        if (got == 0) break;
        for (size_t i = 0; i < got; ++i) {
            out.left.push_back(frame[2 * i]);
            out.right.push_back(frame[2 * i + 1]);
        }
    }
    openmpt_module_destroy(mod);
    return out;
}

Stereo xmp_stereo(const std::vector<uint8_t> &bytes, size_t frames, int separation) {
    Stereo out;
    xmp_context context = xmp_create_context();
    if (xmp_load_module_from_memory(context, bytes.data(), (long)bytes.size()) != 0) {
        xmp_free_context(context);
        return out;
    }
    xmp_start_player(context, (int)RATE, 0);  // 16-bit signed stereo
    xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
    xmp_set_player(context, XMP_PLAYER_MIX, separation);
    xmp_set_player(context, XMP_PLAYER_MODE, XMP_MODE_PROTRACKER);
    std::vector<int16_t> buffer(2 * 4096);
    while (out.left.size() < frames) {
        if (xmp_play_buffer(context, buffer.data(), (int)(buffer.size() * 2), 1) != 0) break;
        for (size_t i = 0; i + 1 < buffer.size() && out.left.size() < frames; i += 2) {
            out.left.push_back(buffer[i]);
            out.right.push_back(buffer[i + 1]);
        }
    }
    xmp_end_player(context);
    xmp_release_module(context);
    xmp_free_context(context);
    return out;
}

// modplay -o in ProTracker mode at the oracles' settings; empty when it fails (a test failure).
Stereo modplay_stereo(const std::string &song, int separation, const std::string &blaster = "A220 I7 D1 T6") {
    Stereo out;
    const std::string wav_path = temp_file_path(".wav");
    const ProgramRun run = run_program("env BLASTER='" + blaster + "' " + MODPLAY + " -p --stereo --bits 16 -r " +
                                       std::to_string(RATE) + " --interpolate linear --separation " +
                                       std::to_string(separation) + " -t " + std::to_string(COMPARED_SECONDS) +
                                       " -o " + wav_path + " '" + song + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<uint8_t> wav = read_bytes(wav_path);
    remove(wav_path.c_str());
    if (run.status != 0 || wav.size() < 44 || wav[22] != 2 || wav[34] != 16) return out;
    // The card first plays the DMA buffer as the start left it, silent, while the renderer fills
    // its halves: the song's first frame comes a buffer later than in a player without a card.
    for (size_t at = 44 + 4 * 2 * OUTPUT_FORMAT_HALF_FRAMES; at + 4 <= wav.size(); at += 4) {
        out.left.push_back((float)(int16_t)(wav[at] | wav[at + 1] << 8));
        out.right.push_back((float)(int16_t)(wav[at + 2] | wav[at + 3] << 8));
    }
    return out;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct SideMatch {
    double straight;  // left with left, right with right: the lower of the two
    double crossed;   // left with right and right with left: the higher
    double oracle_sides;  // how alike the oracle's own two sides are
};

SideMatch side_match(const Stereo &ours, const Stereo &oracle) {
    const double left = spectral_match(ours.left, oracle.left, RATE);
    const double right = spectral_match(ours.right, oracle.right, RATE);
    const double left_right = spectral_match(ours.left, oracle.right, RATE);
    const double right_left = spectral_match(ours.right, oracle.left, RATE);
    return SideMatch{std::min(left, right), std::max(left_right, right_left),
                     spectral_match(oracle.left, oracle.right, RATE)};
}

TEST(StereoPeers, EachSideOfEveryRealSongFollowsLibopenmptOrLibxmp) {
    const std::vector<std::string> songs = real_song_files();
    if (songs.empty()) GTEST_SKIP() << "no MOD files from the game data packages installed";
    const int separation = 50;  // the library's default, and libopenmpt's
    const size_t frames = (size_t)COMPARED_SECONDS * RATE;
    std::vector<double> lefts, rights;
    printf("%-28s %8s %8s %8s %8s %8s\n", "song", "left", "right", "crossed", "sides", "oracle");
    for (const std::string &path : songs) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = read_bytes(path);
        const Stereo ours = modplay_stereo(path, separation);
        ASSERT_FALSE(ours.left.empty());
        const Stereo openmpt = openmpt_stereo(bytes, frames, separation);
        const Stereo xmp = xmp_stereo(bytes, frames, separation);
        ASSERT_FALSE(openmpt.left.empty() || xmp.left.empty());
        double left = 0, right = 0;
        SideMatch best = {-1, 0, 0};
        const char *oracle = "";
        for (const auto &[name, render] : {std::pair<const char *, const Stereo *>{"openmpt", &openmpt}, {"xmp", &xmp}}) {
            left = std::max(left, spectral_match(ours.left, render->left, RATE));
            right = std::max(right, spectral_match(ours.right, render->right, RATE));
            const SideMatch match = side_match(ours, *render);
            if (match.straight > best.straight) best = match, oracle = name;
        }
        lefts.push_back(left);
        rights.push_back(right);
        printf("%-28s %8.3f %8.3f %8.3f %8.3f %8s\n", path.substr(path.find_last_of('/') + 1).c_str(), left, right,
               best.crossed, best.oracle_sides, oracle);
        EXPECT_GE(left, 0.95);
        EXPECT_GE(right, 0.95);
        // Where the oracle's two sides differ, ours must be on the same sides as its.
        if (best.oracle_sides < 0.9) {
            EXPECT_GT(best.straight, best.crossed);
        }
    }
    printf("median: left %.3f, right %.3f (%zu songs)\n", median(lefts), median(rights), lefts.size());
    EXPECT_GE(median(lefts), 0.98);
    EXPECT_GE(median(rights), 0.98);
}

// A note on each channel in turn of a 4- and an 8-channel song: how much of it the far side hears,
// ours against libxmp's and libopenmpt's at each separation.
TEST(StereoPeers, EachChannelIsPannedAsTheOraclesPanIt) {
    for (const int channels : {4, 8}) {
        for (int channel = 0; channel < channels; ++channel) {
            ModSong mod = mod_one_pattern_song(channels, channels == 4 ? "M.K." : "8CHN");
            mod.samples[0] = square_sample(100);
            mod.cell(0, 0, channel) = mod_note(25, 1);
            const std::string path = write_song_file(mod);
            const std::vector<uint8_t> bytes = read_bytes(path);
            for (const int separation : {0, 50, 70, 100}) {
                SCOPED_TRACE(std::to_string(channels) + " channels, channel " + std::to_string(channel) +
                             ", separation " + std::to_string(separation));
                const Stereo ours = modplay_stereo(path, separation);
                ASSERT_FALSE(ours.left.empty());
                const size_t frames = std::min<size_t>(ours.left.size(), RATE);
                auto energy = [frames](const std::vector<float> &side) {
                    double sum = 0;
                    for (size_t i = 0; i < frames && i < side.size(); ++i) sum += (double)side[i] * side[i];
                    return sum;
                };
                // The share of the note's energy on the left: 1 hard left, 0.5 the middle.
                auto left_share = [&](const Stereo &s) {
                    const double l = energy(s.left), r = energy(s.right);
                    return l + r > 0 ? l / (l + r) : -1;
                };
                const double ours_share = left_share(ours);
                const double xmp_share = left_share(xmp_stereo(bytes, frames, separation));
                const double openmpt_share = left_share(openmpt_stereo(bytes, frames, separation));
                ASSERT_GE(ours_share, 0);
                const double off = std::min(fabs(ours_share - xmp_share), fabs(ours_share - openmpt_share));
                EXPECT_LT(off, 0.02) << "ours " << ours_share << ", libxmp " << xmp_share << ", libopenmpt "
                                     << openmpt_share;
            }
            remove(path.c_str());
        }
    }
}

}  // namespace
