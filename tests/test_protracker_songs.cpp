// Real songs in ProTracker mode against two general-purpose module players, libopenmpt and
// libxmp, used only as oracles: the song-length walk's duration within 0.5 % of theirs, and a
// render whose spectrum follows theirs over time (mono, the same rate, no interpolation).
//
// The spectral match (tests/support/spectral_match.h) over the first 30 s, in mono: levels,
// stereo and resampling do not enter; what the sequencer decides (which note, when, how loud
// against the rest, which pitch) does. Where the two oracles disagree with each other, matching
// either counts.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <math.h>
#include <stdio.h>
#include <xmp.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/replay_mode.h"
#include "player/song_info.h"
#include "player/song_length.h"
#include "tests/support/real_songs.h"
#include "tests/support/song_fixture.h"
#include "tests/support/song_render.h"
#include "tests/support/spectral_match.h"
#include "authoring/mod_writer.h"

namespace {

// The walk, our renders and both oracles use this one rate, so sample n is the same moment in each
// render and a sample count divided by it is seconds.
constexpr uint16_t RATE = 22222;
constexpr double COMPARED_SECONDS = 30.0;


// A file that cannot be opened gives an empty vector, not an error; the caller notices through the
// oracle's duration, which it asserts to be above 0. Binary mode keeps the module's bytes
// untranslated.
std::vector<char> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A module that fails to load leaves seconds at 0 and mono empty. The renders differ in scale,
// about -1 to 1 from libopenmpt and 16-bit values from libxmp, so mono suits only comparisons that
// ignore level.
struct Oracle {
    double seconds = 0;
    std::vector<float> mono;
};

// Gives the duration of the whole song, however few samples are asked for; with samples at 0
// nothing is rendered, which is how pass_seconds uses it.
Oracle openmpt_render(const std::vector<char> &bytes, size_t samples) {
    Oracle out;
    openmpt_module *mod = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!mod) return out;
    // A filter length of 1 means no interpolation and a ramping strength of 0 means no volume
    // ramps. With the Amiga resampler emulation off as well, the output keeps the hard steps of a
    // plain nearest-sample mixer.
    openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 1);
    openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
    openmpt_module_ctl_set_boolean(mod, "render.resampler.emulate_amiga", 0);
    out.seconds = openmpt_module_get_duration_seconds(mod);
    out.mono.resize(samples);
    size_t done = 0;
    // A read may return fewer frames than asked for, so it is repeated from where the last one
    // stopped; 0 frames means the song has ended.
    while (done < samples) {
        const size_t got = openmpt_module_read_float_mono(mod, RATE, samples - done, out.mono.data() + done);
        if (got == 0) break;
        done += got;
    }
    // Drops the zeros that resize put after the song's end, so that a short song is not compared
    // as if it went on in silence.
    out.mono.resize(done);
    openmpt_module_destroy(mod);
    return out;
}

// Takes a path where openmpt_render takes bytes, so a song built in memory has to be written to a
// file first. As there, samples at 0 gives the duration alone.
Oracle xmp_render(const std::string &path, size_t samples) {
    Oracle out;
    xmp_context context = xmp_create_context();
    if (xmp_load_module(context, const_cast<char *>(path.c_str())) != 0) {
        xmp_free_context(context);
        return out;
    }
    xmp_start_player(context, RATE, XMP_FORMAT_MONO);
    // These settings need a started player, so they follow xmp_start_player. The total time is
    // read after them, with ProTracker's rules already chosen, and comes in milliseconds.
    xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
    xmp_set_player(context, XMP_PLAYER_MODE, XMP_MODE_PROTRACKER);
    xmp_frame_info info;
    xmp_get_frame_info(context, &info);
    out.seconds = info.total_time / 1000.0;
    std::vector<int16_t> buffer(4096);
    while (out.mono.size() < samples) {
        // The size is in bytes, two for each mono sample. The last argument ends playback once the
        // song has looped, so mono holds at most about one pass.
        if (xmp_play_buffer(context, buffer.data(), (int)(buffer.size() * 2), 1) != 0) break;
        for (int16_t s : buffer) out.mono.push_back((float)s);
    }
    // Whole buffers overshoot the request: 30 s is 666660 samples, 163 buffers hold 667648, and
    // the last 988 are cut here.
    out.mono.resize(std::min(out.mono.size(), samples));
    xmp_end_player(context);
    xmp_release_module(context);
    xmp_free_context(context);
    return out;
}

// One row of the table printed after the last song; both match figures are the better of the
// scores against the two oracles.
struct SongFigures {
    std::string name;
    double ours_seconds, openmpt_seconds, xmp_seconds;
    double match_protracker, match_default;
};

// Sorts its own copy, so the caller's order is kept. With an even count it takes the upper of the
// middle two: of 0.90, 0.95, 0.97 and 0.99 it gives 0.97. An empty list gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A song that fails to load, or that an oracle cannot time, ends the test at once, while a poor
// length or match is recorded and the loop goes on, so the table still shows each song.
TEST(ProTrackerSongs, DurationAndSpectrumFollowLibopenmptOrLibxmp) {
    const std::vector<std::string> songs = real_song_files();
    if (songs.empty()) GTEST_SKIP() << "no MOD files from the game data packages installed";
    std::vector<SongFigures> figures;
    std::vector<double> matches;
    const size_t compared = (size_t)(COMPARED_SECONDS * RATE);
    for (const std::string &path : songs) {
        SCOPED_TRACE(path);
        SongInfo info;
        SongPtr song(song_load_with_info(path.c_str(), SONG_FORMATS_EXTENDED, &info));
        ASSERT_TRUE(song);
        SongLength length;
        ASSERT_EQ(song_length_walk(song.get(), REPLAY_MODE_PROTRACKER, RATE, &length), 0);
        // A walk with this ending is rejected before its sample count is taken for the song's
        // duration.
        ASSERT_NE(length.end, SONG_END_LIMIT);
        const double ours = (double)length.samples / RATE;

        const Oracle openmpt = openmpt_render(file_bytes(path), compared);
        const Oracle xmp = xmp_render(path, compared);
        ASSERT_GT(openmpt.seconds, 0);
        ASSERT_GT(xmp.seconds, 0);

        // The renders are 32-bit channel sums, converted because the oracles' side of the match is
        // in floats. No scaling is needed, since level does not enter.
        auto to_float = [](const std::vector<int32_t> &sums) {
            return std::vector<float>(sums.begin(), sums.end());
        };
        const auto protracker = to_float(render_song_sums(song.get(), &info, REPLAY_MODE_PROTRACKER, RATE, compared));
        const auto plain = to_float(render_song_sums(song.get(), &info, REPLAY_MODE_DEFAULT, RATE, compared));
        const double match = std::max(spectral_match(protracker, openmpt.mono), spectral_match(protracker, xmp.mono));
        // Reported only, to show what ProTracker mode gains over the default; no expectation rests
        // on it.
        const double match_default = std::max(spectral_match(plain, openmpt.mono), spectral_match(plain, xmp.mono));
        figures.push_back({path.substr(path.find_last_of('/') + 1), ours, openmpt.seconds, xmp.seconds, match,
                           match_default});
        matches.push_back(match);

        // The error is relative to the oracle, so a song of 120 s may be 0.6 s off.
        const double off_openmpt = fabs(ours - openmpt.seconds) / openmpt.seconds;
        const double off_xmp = fabs(ours - xmp.seconds) / xmp.seconds;
        EXPECT_LE(std::min(off_openmpt, off_xmp), 0.005)
            << "ProTracker-mode length " << ours << " s, libopenmpt " << openmpt.seconds << " s, libxmp "
            << xmp.seconds << " s";
        // This is the floor for a single song. The median below must reach 0.96, so some songs may
        // lie between the two, but not the bulk of them.
        EXPECT_GE(match, 0.92);
    }
    printf("%-28s %9s %9s %9s %8s %8s\n", "song", "walk s", "openmpt s", "xmp s", "match", "default");
    std::vector<double> defaults;
    for (const SongFigures &f : figures) {
        printf("%-28s %9.2f %9.2f %9.2f %8.3f %8.3f\n", f.name.c_str(), f.ours_seconds, f.openmpt_seconds,
               f.xmp_seconds, f.match_protracker, f.match_default);
        defaults.push_back(f.match_default);
    }
    printf("median match: ProTracker mode %.3f, default mode %.3f\n", median(matches), median(defaults));
    EXPECT_GE(median(matches), 0.96);
}

}  // namespace

namespace {

// Tiny songs, one 0xE command (or ProTracker rule) each, rendered by the oracles from the same
// bytes: a lead on channel 0 whose pitch and loudness the command moves, compared over its first
// 4 s as the real songs are. The default mode, which ignores most of them, is printed alongside.
struct CommandSong {
    const char *name;
    // Each inner list must hold all five numbers, as they are read by index. They go to channel 0
    // of the only pattern.
    std::vector<std::vector<int>> cells;  // row, note, instrument, command, param
};

// Instrument 1 is the square wave, 2 a saw with finetune 5 and 3 a burst that plays once, so a
// cell's instrument number also chooses the timbre and whether the note dies away.
std::vector<uint8_t> command_song_bytes(const CommandSong &c) {
    ModSong mod;
    mod.add_pattern();
    const ModSample square = square_sample(90);
    mod.samples[0] = square;
    ModSample saw = square;
    // One rising cycle from -128 to 124 over the 64 bytes, replacing the square's data but keeping
    // its other settings.
    for (int i = 0; i < 64; ++i) saw.data[(size_t)i] = (int8_t)(i * 4 - 128);
    saw.finetune = 5;
    mod.samples[1] = saw;
    ModSample once;  // a decaying burst without a loop
    // The sign flips every 16 bytes and the level falls in a straight line: -70 at byte 0, 35 at
    // byte 2000, close to 0 at the end. The fading level makes a retrigger or a sample offset
    // audible.
    for (int i = 0; i < 4000; ++i) once.data.push_back((int8_t)(((i / 16) % 2 ? 70 : -70) * (4000 - i) / 4000));
    mod.samples[2] = once;
    for (const auto &cell : c.cells) mod.cell(0, cell[0], 0) = mod_note(cell[1], cell[2], cell[3], cell[4]);
    return mod_file_bytes(mod);
}

TEST(ProTrackerCommands, EachFollowsTheOracles) {
    // For command 0xE the parameter's high digit picks the effect and the low digit is its value:
    // {1, 0, 0, 0xE, 0x1F} is row 1, no new note or instrument, E1 with 15.
    const CommandSong songs[] = {
        {"E1/E2 fine slides", {{0, 37, 1, 0, 0}, {1, 0, 0, 0xE, 0x1F}, {2, 0, 0, 0xE, 0x1F}, {3, 0, 0, 0xE, 0x1F}, {4, 0, 0, 0xE, 0x2F}, {5, 0, 0, 0xE, 0x2F}}},
        {"E3 glissando", {{0, 37, 1, 0xE, 0x31}, {1, 49, 0, 0x3, 0x04}}},
        {"E4 vibrato waveforms", {{0, 37, 1, 0x4, 0x6F}, {4, 0, 0, 0xE, 0x41}, {5, 0, 0, 0x4, 0x00}, {9, 0, 0, 0xE, 0x42}, {10, 0, 0, 0x4, 0x00}, {14, 37, 0, 0x4, 0x00}}},
        {"E5 finetune", {{0, 37, 1, 0xE, 0x57}, {4, 37, 1, 0xE, 0x58}, {8, 37, 2, 0, 0}}},
        {"E6 pattern loop", {{0, 37, 1, 0xE, 0x60}, {2, 41, 1, 0, 0}, {3, 0, 0, 0xE, 0x63}, {4, 44, 1, 0, 0}}},
        {"E7 tremolo waveforms", {{0, 37, 1, 0x7, 0x4F}, {4, 0, 0, 0xE, 0x71}, {5, 0, 0, 0x7, 0x00}, {9, 0, 0, 0xE, 0x72}, {10, 0, 0, 0x7, 0x00}}},
        {"E9 retrigger", {{0, 37, 3, 0xE, 0x92}, {2, 0, 0, 0xE, 0x93}, {4, 44, 3, 0xE, 0x91}}},
        {"EA/EB fine volume", {{0, 37, 1, 0, 0}, {1, 0, 0, 0xE, 0xB8}, {2, 0, 0, 0xE, 0xB8}, {3, 0, 0, 0xE, 0xA4}, {4, 0, 0, 0xE, 0xB8}}},
        {"EC note cut", {{0, 37, 1, 0xE, 0xC2}, {2, 41, 1, 0xE, 0xC4}, {4, 44, 1, 0xE, 0xC1}}},
        {"ED note delay", {{0, 37, 1, 0, 0}, {1, 41, 1, 0xE, 0xD3}, {2, 44, 3, 0xE, 0xD5}, {4, 37, 1, 0xE, 0xD1}}},
        {"EE pattern delay", {{0, 37, 1, 0xE, 0xE3}, {1, 41, 1, 0xA, 0x02}, {2, 44, 1, 0xE, 0xE1}, {3, 0, 0, 0x1, 0x02}}},
        {"arpeggio", {{0, 37, 1, 0x0, 0x47}, {2, 0, 0, 0x0, 0x37}, {3, 0, 0, 0, 0}, {4, 41, 2, 0x0, 0x0C}}},
        {"sample offset", {{0, 37, 3, 0x9, 0x04}, {2, 37, 3, 0x9, 0x00}, {4, 37, 3, 0x9, 0x0A}}},
        {"instrument alone", {{0, 37, 3, 0, 0}, {1, 0, 1, 0, 0}, {6, 41, 3, 0, 0}, {7, 0, 2, 0, 0}}},
        {"tone portamento with 5", {{0, 37, 1, 0, 0}, {1, 49, 0, 0x3, 0x08}, {3, 30, 0, 0x5, 0x01}}},
    };
    for (const CommandSong &c : songs) {
        const std::vector<uint8_t> bytes = command_song_bytes(c);
        // Our loader and libxmp read this file while libopenmpt gets the same bytes from memory,
        // so all three play an identical module.
        const std::string path = temp_file_path(".mod");
        ASSERT_TRUE(write_file(path, bytes));
        SongInfo info;
        SongPtr song(song_load_with_info(path.c_str(), SONG_FORMATS_EXTENDED, &info));
        ASSERT_TRUE(song);
        const size_t compared = (size_t)(4.0 * RATE);
        const Oracle openmpt = openmpt_render(std::vector<char>(bytes.begin(), bytes.end()), compared);
        const Oracle xmp = xmp_render(path, compared);
        std::vector<float> ours;
        for (int32_t v : render_song_sums(song.get(), &info, REPLAY_MODE_PROTRACKER, RATE, compared)) ours.push_back((float)v);
        std::vector<float> plain;
        for (int32_t v : render_song_sums(song.get(), &info, REPLAY_MODE_DEFAULT, RATE, compared)) plain.push_back((float)v);
        // The oracles' agreement with each other is printed too: where it is low, a low score
        // against one of them says little about our render.
        printf("%-24s ProTracker mode %.3f / %.3f, default mode %.3f / %.3f (libopenmpt / libxmp); the two agree at %.3f\n",
               c.name, spectral_match(ours, openmpt.mono), spectral_match(ours, xmp.mono),
               spectral_match(plain, openmpt.mono), spectral_match(plain, xmp.mono),
               spectral_match(openmpt.mono, xmp.mono));
        const double match = std::max(spectral_match(ours, openmpt.mono), spectral_match(ours, xmp.mono));
        EXPECT_GE(match, 0.9) << c.name;
        remove(path.c_str());
    }
}

// One pass of a song in ProTracker mode, by the walk and by the two oracles.
struct Seconds {
    double ours = 0, openmpt = 0, xmp = 0;
    // If the walk failed, ours is 0 and this gives 1, an error of 100 %, so the failure cannot
    // pass the 0.5 % limit.
    double off(double oracle) const { return fabs(ours - oracle) / oracle; }
};

Seconds pass_seconds(const ModSong &mod) {
    Seconds seconds;
    const std::vector<uint8_t> bytes = mod_file_bytes(mod);
    const std::string path = temp_file_path(".mod");
    EXPECT_TRUE(write_file(path, bytes));
    SongPtr song(song_load_with_info(path.c_str(), SONG_FORMATS_EXTENDED, nullptr));
    EXPECT_TRUE(song);
    SongLength length;
    if (song && song_length_walk(song.get(), REPLAY_MODE_PROTRACKER, RATE, &length) == 0)
        seconds.ours = (double)length.samples / RATE;
    // No samples are asked of either oracle, because only the duration is wanted here.
    seconds.openmpt = openmpt_render(std::vector<char>(bytes.begin(), bytes.end()), 0).seconds;
    seconds.xmp = xmp_render(path, 0).seconds;
    remove(path.c_str());
    return seconds;
}

// Songs that move in ProTracker's ways: their length in ProTracker mode is libopenmpt's or
// libxmp's (they disagree on two of them). F00 is left out: both play on past it, ProTracker
// stops there, and so does this mode.
TEST(ProTrackerCommands, JumpsBreaksLoopsAndDelaysLastAsLongAsInTheOracles) {
    struct Cell {
        int pattern, row, channel, command, param;
    };
    // Dxx reads its parameter as two decimal digits, tens times ten plus units: 0x70 names row 70,
    // past the last row, and 0x0F names row 15.
    const struct {
        const char *name;
        std::vector<Cell> cells;
    } songs[] = {
        {"break then jump", {{0, 0, 0, 0xD, 0x05}, {0, 0, 1, 0xB, 0x02}}},
        {"jump then break", {{0, 0, 0, 0xB, 0x02}, {0, 0, 1, 0xD, 0x05}}},
        {"delay and break", {{0, 0, 0, 0xE, 0xE1}, {0, 0, 1, 0xD, 0x03}}},
        {"loop", {{0, 0, 0, 0xE, 0x60}, {0, 2, 0, 0xE, 0x62}}},
        {"loop and delay", {{0, 0, 0, 0xE, 0x60}, {0, 2, 0, 0xE, 0x62}, {0, 2, 1, 0xE, 0xE1}}},
        {"break past row 63", {{0, 0, 0, 0xD, 0x70}}},
        {"break to 0F", {{0, 0, 0, 0xD, 0x0F}}},
        {"longest delay", {{0, 0, 0, 0xE, 0xEF}}},
        {"two delays", {{0, 0, 0, 0xE, 0xE1}, {0, 0, 1, 0xE, 0xE3}}},
        {"mark and loop in one row", {{0, 4, 0, 0xE, 0x60}, {0, 4, 1, 0xE, 0x61}}},
    };
    for (const auto &c : songs) {
        SCOPED_TRACE(c.name);
        ModSong mod;
        // Three patterns played in order make a wrong jump show in the length: Bxx to order 2
        // leaves out pattern 1 entirely.
        for (int p = 0; p < 3; ++p) mod.add_pattern();
        mod.song_length = 3;
        mod.orders[1] = 1, mod.orders[2] = 2;
        mod.samples[0] = square_sample(60);
        mod.cell(0, 0, 0) = mod_note(37, 1);
        // Assigning replaces the whole cell, so an effect at row 0 of channel 0 removes the note
        // set above. That does no harm, as only lengths are compared.
        for (const Cell &cell : c.cells) mod.cell(cell.pattern, cell.row, cell.channel) = mod_effect(cell.command, cell.param);
        const Seconds seconds = pass_seconds(mod);
        // At the default speed three full patterns last 23.04 s, so the 0.5 % allowed is 0.115 s,
        // just less than one row's 0.12 s.
        EXPECT_LE(std::min(seconds.off(seconds.openmpt), seconds.off(seconds.xmp)), 0.005)
            << "ours " << seconds.ours << " s, libopenmpt " << seconds.openmpt << " s, libxmp " << seconds.xmp << " s";
    }
}

// A torture song for ends of passes: patterns played backwards, each row jumping to the row
// above it in the same order (Bxx and Dxx), so the song comes back to every order it has played
// at another row, 63 times each, before the pass ends.
TEST(ProTrackerCommands, APatternPlayedBackwardsLastsAsLongAsInTheOracles) {
    const Seconds seconds = pass_seconds(backwards_song(11));
    printf("backwards song: walk %.2f s, libopenmpt %.2f s, libxmp %.2f s\n", seconds.ours, seconds.openmpt,
           seconds.xmp);
    // Unlike the songs above, this one must agree with both oracles, so each is checked by itself.
    EXPECT_LE(seconds.off(seconds.openmpt), 0.005) << "ours " << seconds.ours << " s, libopenmpt " << seconds.openmpt << " s";
    EXPECT_LE(seconds.off(seconds.xmp), 0.005) << "ours " << seconds.ours << " s, libxmp " << seconds.xmp << " s";
}

}  // namespace
