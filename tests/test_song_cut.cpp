// Songs as people keep them: a MOD that lacks the end of its last sample. song_load refuses it as
// truncated; song_load_with_info (and modplay, which uses it) plays it with the missing bytes as
// silence, and its render is the whole song's until the tick that first reads the missing bytes,
// or all of it where the cut lies past the sample's loop and is never heard.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "mixer/voices.h"
#include "player/failure.h"
#include "player/replay_mode.h"
#include "tests/support/song_fixture.h"
#include "player/song_info.h"
#include "tests/support/program_run.h"
#include "tests/support/real_songs.h"
#include "tests/support/song_render.h"
#include "tests/support/test_files.h"

namespace {

constexpr uint16_t RATE = 22222;
const std::string MODPLAY = std::string(MODPLAYER_BINARY_DIR) + "/modplay";

std::string real_song(const std::string &name) {
    for (const std::string &path : real_song_files())
        if (path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0 &&
            path[path.size() - name.size() - 1] == '/')
            return path;
    return "";
}

// Where a render first reads the missing bytes of sample n (from cut_at on): the start of the
// first tick in which a voice playing it reaches them, runs past its end, or wraps to its loop.
struct CutWatch {
    const Song *song;
    int n;
    const int8_t *cut_at;
    uint64_t tick_at = 0;
    bool playing[VOICE_COUNT_MAX] = {};
    const int8_t *position[VOICE_COUNT_MAX] = {};
    uint64_t reached = UINT64_MAX;

    bool plays(int v) const {
        return voice_table.voice_position[v] && voice_table.voice_end[v] == song->sample_end[n];
    }
    static void before(void *context, uint64_t) {
        CutWatch &w = *(CutWatch *)context;
        for (int v = 0; v < VOICE_COUNT_MAX; ++v) {
            const int8_t *p = voice_table.voice_position[v];
            const bool wrapped = p < w.position[v] && w.song->sample_end[w.n] > w.cut_at;
            if (w.playing[v] && (p >= w.cut_at || wrapped) && w.reached == UINT64_MAX)
                w.reached = w.tick_at;
        }
    }
    static void after(void *context, uint64_t at) {
        CutWatch &w = *(CutWatch *)context;
        w.tick_at = at;
        for (int v = 0; v < VOICE_COUNT_MAX; ++v) {
            w.playing[v] = w.plays(v);
            w.position[v] = voice_table.voice_position[v];
            if (w.playing[v] && w.position[v] >= w.cut_at && w.reached == UINT64_MAX) w.reached = at;
        }
    }
};

// The cut song's render, and where it first reads the missing bytes (from byte kept of sample n).
std::vector<int32_t> render_cut(const Song *song, int n, uint32_t kept, uint64_t *reached) {
    CutWatch watch;
    watch.song = song;
    watch.n = n;
    watch.cut_at = song->sample_start[n] + kept;
    const RenderWatch hooks = {CutWatch::before, CutWatch::after, &watch};
    std::vector<int32_t> sums = render_song_sums(song, nullptr, REPLAY_MODE_DEFAULT, RATE, UINT64_MAX, &hooks);
    *reached = watch.reached;
    return sums;
}

size_t first_difference(const std::vector<int32_t> &a, const std::vector<int32_t> &b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return i;
    return a.size() == b.size() ? SIZE_MAX : n;
}

struct CutCase {
    const char *song;
    uint32_t cut;
    bool heard;  // the cut bytes lie inside what the sample plays (not past its loop)
};

// hiscore.mod's last sample (5, 3358 bytes) has no loop; astraltr.mod's (25, 42 bytes) and
// waterfal.mod's (9, 5292 bytes) loop before their last bytes.
const CutCase CUTS[] = {
    {"hiscore.mod", 1, true},
    {"hiscore.mod", 1000, true},
    {"astraltr.mod", 1, false},
    {"waterfal.mod", 1, false},
    {"waterfal.mod", 10, false},
};

TEST(SongCut, TheExtendedLoadPlaysTheWholeSongUntilItReadsTheMissingBytes) {
    int played = 0;
    for (const CutCase &c : CUTS) {
        SCOPED_TRACE(std::string(c.song) + " less " + std::to_string(c.cut) + " bytes");
        const std::string path = real_song(c.song);
        if (path.empty()) continue;
        const std::vector<uint8_t> whole_bytes = read_bytes(path);
        ASSERT_GT(whole_bytes.size(), c.cut);
        const std::vector<uint8_t> cut_bytes(whole_bytes.begin(), whole_bytes.end() - c.cut);

        EXPECT_EQ(song_load_memory(cut_bytes.data(), cut_bytes.size()), nullptr);
        EXPECT_EQ(player_last_failure(), PLAYER_FAILURE_TRUNCATED);

        SongInfo whole_info, cut_info;
        SongPtr whole(song_load_with_info_memory(whole_bytes.data(), whole_bytes.size(), SONG_FORMATS_STANDARD,
                                                 &whole_info));
        SongPtr cut(song_load_with_info_memory(cut_bytes.data(), cut_bytes.size(), SONG_FORMATS_STANDARD,
                                               &cut_info));
        ASSERT_TRUE(whole && cut);
        EXPECT_EQ(player_last_failure(), PLAYER_FAILURE_NONE);
        EXPECT_EQ(whole_info.cut_sample, 0);
        EXPECT_EQ(whole_info.missing_bytes, 0u);
        const int n = cut_info.cut_sample;
        ASSERT_GT(n, 0);
        EXPECT_EQ(cut_info.missing_bytes, c.cut);
        EXPECT_EQ(cut_info.sample_length[n], whole_info.sample_length[n]);

        // The Song is the whole one's but for the missing bytes, which are silence.
        const uint32_t length = whole_info.sample_length[n];
        const int8_t *w = whole->sample_start[n], *k = cut->sample_start[n];
        EXPECT_EQ(memcmp(w, k, length - c.cut), 0);
        EXPECT_EQ(std::vector<int8_t>(k + length - c.cut, k + length), std::vector<int8_t>(c.cut, 0));
        EXPECT_EQ(cut->sample_end[n] - k, whole->sample_end[n] - w);
        EXPECT_EQ(cut->sample_loop[n] - k, whole->sample_loop[n] - w);
        const bool past_loop = whole->sample_end[n] - w <= (ptrdiff_t)(length - c.cut);
        EXPECT_EQ(past_loop, !c.heard);

        const std::vector<int32_t> whole_render = render_song_sums(whole.get(), nullptr, REPLAY_MODE_DEFAULT, RATE, UINT64_MAX);
        uint64_t reached = 0;
        const std::vector<int32_t> cut_render = render_cut(cut.get(), n, length - c.cut, &reached);
        ASSERT_EQ(cut_render.size(), whole_render.size());
        const size_t differs = first_difference(whole_render, cut_render);
        if (!c.heard) {
            EXPECT_EQ(reached, UINT64_MAX);
            EXPECT_EQ(differs, SIZE_MAX) << "the render differs at sample " << differs;
        } else {
            ASSERT_NE(reached, UINT64_MAX) << "the missing bytes are never played";
            EXPECT_GE(differs, reached);
            EXPECT_NE(differs, SIZE_MAX) << "the silence is heard nowhere";
            printf("%s less %u bytes: first read in the tick at %.3f s of %.1f s; the render first differs at %.3f s\n",
                   c.song, c.cut, reached / (double)RATE, whole_render.size() / (double)RATE, differs / (double)RATE);
        }
        ++played;
    }
    if (played == 0) GTEST_SKIP() << "circuslinux-data and madbomber-data are not installed";
}

// modplay plays the cut file, says so in one line, and writes the whole song's WAV up to the
// tick that first reads the missing bytes (with the volume fixed: the loudness scan would see the cut).
TEST(SongCut, ModplayPlaysACutSongAndSaysSo) {
    const std::string path = real_song("hiscore.mod");
    if (path.empty()) GTEST_SKIP() << "circuslinux-data is not installed";
    const std::vector<uint8_t> whole_bytes = read_bytes(path);
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    for (const uint32_t cut : {1u, 1000u}) {
        SCOPED_TRACE(cut);
        const std::string cut_path = folder.file("cut.mod");
        ASSERT_TRUE(write_file(cut_path, std::vector<uint8_t>(whole_bytes.begin(), whole_bytes.end() - cut)));
        const ProgramRun whole = run_program(MODPLAY + " --volume 192 -o " + folder.file("whole.wav") + " " + path);
        const ProgramRun run = run_program(MODPLAY + " --volume 192 -o " + folder.file("cut.wav") + " " + cut_path);
        ASSERT_EQ(whole.status, 0) << whole.err;
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string says = "modplay: " + cut_path + " ends " + std::to_string(cut) +
                                 " bytes early, inside sample 5; the missing part plays as silence\n";
        EXPECT_EQ(run.err, says);
        const ProgramRun described = run_program(MODPLAY + " --info " + cut_path);
        EXPECT_EQ(described.status, 0);
        EXPECT_EQ(described.err, says);

        SongInfo info;
        SongPtr song(song_load_with_info(cut_path.c_str(), SONG_FORMATS_EXTENDED, &info));
        ASSERT_TRUE(song);
        uint64_t reached = 0;
        render_cut(song.get(), 5, info.sample_length[5] - cut, &reached);
        ASSERT_NE(reached, UINT64_MAX);
        const std::vector<uint8_t> a = read_bytes(folder.file("whole.wav")), b = read_bytes(folder.file("cut.wav"));
        ASSERT_EQ(a.size(), b.size());
        ASSERT_GT(a.size(), 44 + reached);
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + 44 + (ptrdiff_t)reached, b.begin()));
        EXPECT_NE(a, b);
    }
}

}  // namespace
