// The music as heard, on the modelled card in simulated time: the position and the cues change
// exactly when the first sample of their row leaves the DSP (checked against the DSP's own byte
// count and an independent model of the tick schedule), jumps land on row 0 with no row lost or
// repeated, a pause silences the song alone, and bad requests change nothing that plays.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "mixer/render.h"
#include "output/interrupts.h"
#include "platform/host/audio_sink.h"
#include "platform/host/machine.h"
#include "player/music.h"
#include "player/replay_mode.h"
#include "player/sequencer.h"
#include "player/voice_control.h"
#include "tests/support/card_stream.h"
#include "tests/support/player_fixture.h"
#include "tests/support/song_fixture.h"

namespace {

constexpr uint16_t RATE = 22222;
constexpr uint64_t SAMPLES_PER_TICK = 444;  // tempo 125 at 22222 Hz
constexpr uint64_t TICKS_PER_ROW = 6;
constexpr uint64_t OPEN_SILENCE = 1024;     // the DMA buffer's silence, played before any music

// The renderer calls tick k at the first multiple of 64 samples at or after k x 444.
uint64_t tick_sample(uint64_t tick) { return (tick * SAMPLES_PER_TICK + 63) / 64 * 64; }

// Three orders of one-pattern-each, markers (0x8) on known cells.
struct Marker {
    int order, row, channel, value;
};
const Marker MARKERS[] = {{0, 5, 0, 0x11}, {0, 40, 2, 0x22}, {1, 63, 3, 0x33}, {2, 0, 1, 0x44}};

ModSong marked_song(int orders) {
    ModSong song;
    song.title = "cue marks";
    song.samples[0] = test_sample(2000, 64, 0, 2000, 1);
    for (int p = 0; p < 3; ++p) {
        const int pattern = song.add_pattern();
        for (int row = 0; row < 64; row += 4) song.cell(pattern, row, 0) = mod_note(25 + p + row / 4, 1);
    }
    for (const Marker &m : MARKERS) song.cell(m.order, m.row, m.channel) = mod_effect(0x8, m.value);
    song.song_length = (uint8_t)orders;
    for (int i = 0; i < orders; ++i) song.orders[i] = (uint8_t)i;
    return song;
}

class Music : public TimerAndPollingTest {
public:
    void TearDown() override {
        machine_set_audio_sink(AudioSink{nullptr, nullptr});
        memory_sink_free(&played);
        TimerAndPollingTest::TearDown();
    }
    // One DSP byte further, rendering in the foreground in polling mode.
    void step() {
        machine_advance_samples(1);
        if (polling()) player_poll();
    }
    void advance(uint64_t samples) {
        for (uint64_t i = 0; i < samples; ++i) step();
    }
    MusicPosition position() {
        MusicPosition p;
        EXPECT_EQ(music_position(&p), 0);
        return p;
    }
    MemorySink played{};
};

INSTANTIATE_TEST_SUITE_P(TimerAndPolling, Music, ::testing::Values(false, true), timer_and_polling_name);

TEST_P(Music, PositionChangesExactlyWhenTheTickLeavesTheDsp) {
    ModSong mod = marked_song(2);
    mod.cell(1, 0, 3) = mod_effect(0xF, 3);  // speed 3 from order 1 on, through the next pass too
    start(mod);
    // The row and tick of tick k: 64 rows of 6 ticks, then rows of 3.
    constexpr uint64_t SLOW_TICKS = 64 * TICKS_PER_ROW;
    auto row_of = [](uint64_t tick) { return tick < SLOW_TICKS ? tick / 6 : 64 + (tick - SLOW_TICKS) / 3; };
    auto tick_in_row = [](uint64_t tick) { return tick < SLOW_TICKS ? tick % 6 : (tick - SLOW_TICKS) % 3; };
    // Through two passes of two patterns: 256 rows, the second pass's return counted.
    const uint64_t end = OPEN_SILENCE + tick_sample(SLOW_TICKS + 193 * 3);
    uint64_t next_tick = 0;
    uint32_t checked_changes = 0;
    MusicPosition before = position();
    EXPECT_EQ(before.started, 0);
    while (machine_samples_played() < end) {
        step();
        const uint64_t bytes = machine_samples_played();
        const MusicPosition now = position();
        // The last byte the DSP played is stream sample bytes - 1 - 1024.
        while (bytes > OPEN_SILENCE && tick_sample(next_tick) <= bytes - 1 - OPEN_SILENCE) ++next_tick;
        ASSERT_EQ(now.samples_played, bytes > OPEN_SILENCE ? bytes - OPEN_SILENCE : 0) << bytes;
        if (next_tick == 0) {
            ASSERT_EQ(now.started, 0) << bytes;
            continue;
        }
        const uint64_t tick = next_tick - 1;
        const uint64_t row = row_of(tick);
        ASSERT_EQ(now.started, 1) << bytes;
        ASSERT_EQ(now.order, row / 64 % 2) << bytes;
        ASSERT_EQ(now.pattern, row / 64 % 2) << bytes;
        ASSERT_EQ(now.row, row % 64) << bytes;
        ASSERT_EQ(now.tick, tick_in_row(tick)) << bytes;
        ASSERT_EQ(now.passes, row / 128) << bytes;
        ASSERT_EQ(now.pass_complete, row >= 128 ? 1 : 0) << bytes;
        if (now.started != before.started || now.row != before.row) ++checked_changes;
        before = now;
    }
    EXPECT_EQ(checked_changes, 257u);
}

TEST_P(Music, CuesComeOnceInOrderAtTheSampleTheirRowIsHeard) {
    start(marked_song(3));
    ASSERT_GE(music_cue_add(MUSIC_CUE_MARKER, MUSIC_ANY, MUSIC_ANY), 0);
    const int32_t row_request = music_cue_add(MUSIC_CUE_ROW, 1, 10);
    ASSERT_GE(row_request, 0);
    ASSERT_GE(music_cue_add(MUSIC_CUE_PATTERN_START, MUSIC_ANY, MUSIC_ANY), 0);
    ASSERT_GE(music_cue_add(MUSIC_CUE_PASS_END, MUSIC_ANY, MUSIC_ANY), 0);

    struct Expected {
        uint8_t kind;
        uint64_t row;  // counted from the start: order (row / 64) % 3
        int channel, value;
    };
    std::vector<Expected> expected;
    for (uint64_t row = 0; row < 3 * 64 + 64; ++row) {
        const int order = (int)(row / 64 % 3);
        if (row == 192) expected.push_back({MUSIC_CUE_PASS_END, row, 0, 0});
        if (row % 64 == 0) expected.push_back({MUSIC_CUE_PATTERN_START, row, 0, 0});
        if (order == 1 && row % 64 == 10) expected.push_back({MUSIC_CUE_ROW, row, 0, 0});
        for (const Marker &m : MARKERS)
            if (m.order == order && m.row == (int)(row % 64))
                expected.push_back({MUSIC_CUE_MARKER, row, m.channel, m.value});
    }

    size_t next = 0;
    const uint64_t end = OPEN_SILENCE + tick_sample(256 * TICKS_PER_ROW);  // row 256 not yet heard
    while (machine_samples_played() < end) {
        step();
        MusicCue cue;
        while (music_cue_poll(&cue)) {
            ASSERT_LT(next, expected.size()) << "an extra cue of kind " << (int)cue.kind;
            const Expected &e = expected[next];
            const uint64_t sample = tick_sample(e.row * TICKS_PER_ROW);
            SCOPED_TRACE(next);
            EXPECT_EQ(cue.kind, e.kind);
            EXPECT_EQ(cue.order, e.row / 64 % 3);
            EXPECT_EQ(cue.pattern, e.row / 64 % 3);
            EXPECT_EQ(cue.row, e.row % 64);
            EXPECT_EQ(cue.channel, e.channel);
            EXPECT_EQ(cue.value, e.value);
            EXPECT_EQ(cue.sample, sample);
            // Taken the moment the row's first sample has left the DSP, not a byte later.
            EXPECT_EQ(machine_samples_played(), OPEN_SILENCE + sample + 1);
            if (e.kind == MUSIC_CUE_ROW) {
                EXPECT_EQ(cue.request, row_request);
            }
            ++next;
        }
    }
    EXPECT_EQ(next, expected.size());
    EXPECT_EQ(music_cues_dropped(), 0u);
}

TEST_P(Music, AFullQueueCountsWhatItDrops) {
    start(marked_song(3));
    ASSERT_GE(music_cue_add(MUSIC_CUE_ROW, MUSIC_ANY, MUSIC_ANY), 0);
    advance(tick_sample(100 * TICKS_PER_ROW));
    uint64_t rows_rendered = 0;
    while (tick_sample(rows_rendered * TICKS_PER_ROW) < render_clock.rendered) ++rows_rendered;
    ASSERT_GT(rows_rendered, (uint64_t)MUSIC_CUE_QUEUE);
    EXPECT_EQ(music_cues_dropped(), rows_rendered - MUSIC_CUE_QUEUE);
    // The first 64 rows wait in order; the rest were dropped, not written over.
    std::vector<uint8_t> rows;
    const int32_t taken = music_cue_drain(
        [](void *context, const MusicCue *cue) { static_cast<std::vector<uint8_t> *>(context)->push_back(cue->row); },
        &rows);
    ASSERT_EQ(taken, MUSIC_CUE_QUEUE);
    for (int i = 0; i < MUSIC_CUE_QUEUE; ++i) EXPECT_EQ(rows[i], i);
}

// Rows heard, as ROW cues, until `until` of them have come; `act` runs after each cue.
template <typename Act>
std::vector<std::pair<int, int>> rows_heard(size_t until, Act act, Music *test) {
    std::vector<std::pair<int, int>> rows;
    while (rows.size() < until) {
        test->step();
        MusicCue cue;
        while (music_cue_poll(&cue))
            if (cue.kind == MUSIC_CUE_ROW) {
                rows.push_back({cue.order, cue.row});
                act(cue);
            }
    }
    return rows;
}

TEST_P(Music, AJumpAtThePatternBoundaryLandsOnRowZeroWithNoRowLostOrRepeated) {
    start(marked_song(3));
    ASSERT_GE(music_cue_add(MUSIC_CUE_ROW, MUSIC_ANY, MUSIC_ANY), 0);
    ASSERT_GE(music_cue_add(MUSIC_CUE_PASS_END, MUSIC_ANY, MUSIC_ANY), 0);
    const auto rows = rows_heard(
        64 + 64 + 1,
        [](const MusicCue &cue) {
            if (cue.order == 0 && cue.row == 10) {
                EXPECT_EQ(music_jump(2, MUSIC_AT_NEXT_PATTERN), 0);
            }
        },
        this);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(rows[i], std::make_pair(0, i)) << i;
    for (int i = 0; i < 64; ++i) EXPECT_EQ(rows[64 + i], std::make_pair(2, i)) << i;
    // After order 2 comes order 0, which the jump made a new pass's first: no end of pass yet.
    EXPECT_EQ(rows[128], std::make_pair(0, 0));
    MusicCue cue;
    while (music_cue_poll(&cue)) EXPECT_NE(cue.kind, MUSIC_CUE_PASS_END);
    EXPECT_EQ(position().pass_complete, 0);
}

TEST_P(Music, AJumpAtTheNextRowCutsThePatternAtARowBoundary) {
    start(marked_song(3));
    ASSERT_GE(music_cue_add(MUSIC_CUE_ROW, MUSIC_ANY, MUSIC_ANY), 0);
    const auto rows = rows_heard(
        40,
        [](const MusicCue &cue) {
            if (cue.order == 0 && cue.row == 10) {
                EXPECT_EQ(music_jump(1, MUSIC_AT_NEXT_ROW), 0);
            }
        },
        this);
    size_t i = 0;
    for (; rows[i].first == 0; ++i) EXPECT_EQ(rows[i].second, (int)i);
    // The renderer is less than a buffer (46 ms) ahead of the ear and a row lasts 120 ms here, so
    // row 11 was not yet computed when row 10 was heard: the cut comes right after row 10.
    EXPECT_EQ(i, 11u);
    for (size_t j = i; j < rows.size(); ++j) {
        EXPECT_EQ(rows[j], std::make_pair(1, (int)(j - i)));
    }
}

TEST_P(Music, APauseSilencesTheSongWhileSoundsGoOn) {
    start(marked_song(3));
    machine_set_audio_sink(memory_sink(&played));
    ASSERT_GE(music_cue_add(MUSIC_CUE_ROW, MUSIC_ANY, MUSIC_ANY), 0);
    std::vector<std::pair<int, int>> rows;
    auto collect = [&rows]() {
        MusicCue cue;
        while (music_cue_poll(&cue)) rows.push_back({cue.order, cue.row});
    };
    advance(RATE);
    collect();
    ASSERT_EQ(music_pause(), 0);
    EXPECT_TRUE(music_paused());
    EXPECT_EQ(music_pause(), -1) << "already paused";
    // What was rendered before the pause is still to be heard; then the song stands still.
    advance(2 * 1024);
    collect();
    const MusicPosition held = position();
    const size_t silent_from = played.count;
    advance(RATE / 2);
    collect();
    EXPECT_EQ(position().row, held.row);
    EXPECT_EQ(position().tick, held.tick);
    for (size_t i = silent_from; i < played.count; ++i) ASSERT_EQ(played.bytes[i], 0x80) << i;

    Sound *zap = card_test_sound(3000, RATE);
    ASSERT_NE(zap, nullptr);
    voice_play(7, zap);
    const size_t sound_from = played.count;
    advance(RATE / 4);
    size_t loud = 0;
    for (size_t i = sound_from; i < played.count; ++i) loud += played.bytes[i] != 0x80;
    EXPECT_GT(loud, 1000u) << "the sound plays during the pause";

    ASSERT_EQ(music_resume(), 0);
    EXPECT_EQ(music_resume(), -1) << "not paused";
    advance(RATE);
    collect();
    EXPECT_NE(position().row, held.row);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], std::make_pair(0, (int)i)) << i;
    EXPECT_GT(rows.size(), 15u) << "two seconds of rows, 120 ms each";
    player_stop();
    sound_free(zap);
}

// The bytes the card plays for two seconds, with `meddle` called every quarter of a second.
template <typename Meddle>
std::vector<uint8_t> two_seconds(Music *test, const ModSong &mod, Meddle meddle, MemorySink *sink) {
    test->start(mod);
    machine_set_audio_sink(memory_sink(sink));
    for (int quarter = 0; quarter < 8; ++quarter) {
        meddle();
        test->advance(RATE / 4);
    }
    player_stop();
    std::vector<uint8_t> bytes(sink->bytes, sink->bytes + sink->count);
    machine_set_audio_sink(AudioSink{nullptr, nullptr});
    memory_sink_free(sink);
    return bytes;
}

TEST_P(Music, BadRequestsFailAndChangeNothingThatPlays) {
    const ModSong mod = marked_song(3);
    const std::vector<uint8_t> plain = two_seconds(this, mod, [] {}, &played);
    ASSERT_TRUE(player_machine_reset());
    const std::vector<uint8_t> meddled = two_seconds(
        this, mod,
        [] {
            struct Call {
                const char *what;
                int32_t result;
            };
            MusicCue cue;
            const Call calls[] = {
                {"row past the pattern", music_cue_add(MUSIC_CUE_ROW, 0, 64)},
                {"negative row", music_cue_add(MUSIC_CUE_ROW, 0, -2)},
                {"order past the song", music_cue_add(MUSIC_CUE_ROW, 3, 0)},
                {"pattern start past the song", music_cue_add(MUSIC_CUE_PATTERN_START, 200, 0)},
                {"unknown kind", music_cue_add(0, 0, 0)},
                {"kind 9", music_cue_add(9, MUSIC_ANY, MUSIC_ANY)},
                {"remove a free request", music_cue_remove(3)},
                {"remove -1", music_cue_remove(-1)},
                {"remove past the table", music_cue_remove(MUSIC_CUE_REQUESTS_MAX)},
                {"jump past the song", music_jump(3, MUSIC_AT_NEXT_ROW)},
                {"jump to -1", music_jump(-1, MUSIC_AT_NEXT_PATTERN)},
                {"jump at no boundary", music_jump(0, 0)},
                {"jump at boundary 7", music_jump(1, 7)},
                {"resume unpaused", music_resume()},
                {"position into null", music_position(nullptr)},
            };
            for (const Call &c : calls) EXPECT_EQ(c.result, -1) << c.what;
            EXPECT_EQ(music_cue_poll(nullptr), 0);
            EXPECT_EQ(music_cue_drain(nullptr, nullptr), 0);
            EXPECT_EQ(music_cue_poll(&cue), 0) << "nothing was asked for";
            EXPECT_FALSE(music_paused());
        },
        &played);
    ASSERT_EQ(meddled.size(), plain.size());
    EXPECT_TRUE(meddled == plain);
}

TEST_P(Music, WithoutASongPlayingEveryCallFails) {
    MusicPosition p;
    MusicCue cue;
    auto all_fail = [&](const char *when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(music_position(&p), -1);
        EXPECT_EQ(p.started, 0);
        EXPECT_EQ(music_cue_add(MUSIC_CUE_MARKER, MUSIC_ANY, MUSIC_ANY), -1);
        EXPECT_EQ(music_cue_poll(&cue), 0);
        EXPECT_EQ(music_jump(0, MUSIC_AT_NEXT_ROW), -1);
        EXPECT_EQ(music_pause(), -1);
        EXPECT_EQ(music_resume(), -1);
        EXPECT_FALSE(music_paused());
    };
    all_fail("before any start");
    ASSERT_EQ(start_player(nullptr), 0);
    advance(4096);
    all_fail("sounds only");
    player_stop();
    start(marked_song(3));
    ASSERT_GE(music_cue_add(MUSIC_CUE_ROW, MUSIC_ANY, MUSIC_ANY), 0);
    ASSERT_EQ(music_pause(), 0);
    advance(4096);
    player_stop();
    all_fail("after player_stop");
}

TEST_P(Music, RequestsAreLimitedAndFreedByNumber) {
    start(marked_song(3));
    std::vector<int32_t> numbers;
    for (int i = 0; i < MUSIC_CUE_REQUESTS_MAX; ++i) numbers.push_back(music_cue_add(MUSIC_CUE_ROW, 0, i));
    for (int i = 0; i < MUSIC_CUE_REQUESTS_MAX; ++i) EXPECT_EQ(numbers[i], i);
    EXPECT_EQ(music_cue_add(MUSIC_CUE_ROW, 1, 0), -1) << "all in use";
    EXPECT_EQ(music_cue_remove(5), 0);
    EXPECT_EQ(music_cue_remove(5), -1);
    EXPECT_EQ(music_cue_add(MUSIC_CUE_ROW, 1, 0), 5);
    // Only rows 0 .. 15 of order 0 and row 0 of order 1 are asked for now (5 is order 1 row 0).
    advance(tick_sample(64 * TICKS_PER_ROW + 8 * TICKS_PER_ROW));
    std::vector<int> rows;
    music_cue_drain([](void *c, const MusicCue *cue) { static_cast<std::vector<int> *>(c)->push_back(cue->order * 64 + cue->row); },
                    &rows);
    std::vector<int> expected;
    for (int r = 0; r < 16; ++r)
        if (r != 5) expected.push_back(r);
    expected.push_back(64);
    EXPECT_EQ(rows, expected);
}

}  // namespace

namespace {

// ProTracker mode keeps its place in a flow of its own: a break starts the next order at the row
// it names, a pattern delay holds a row, and a jump goes through the flow.
TEST_P(Music, ProTrackerBreaksDelaysAndJumpsAreHeardWhereTheyPlay) {
    ModSong mod = marked_song(3);
    mod.cell(0, 5, 3) = mod_effect(0xD, 0x10);   // break to row 10 (decimal digits)
    mod.cell(1, 12, 3) = mod_effect(0xE, 0xE2);  // row 12 lasts three rows
    ASSERT_EQ(player_set_replay_mode(REPLAY_MODE_PROTRACKER, nullptr), 0);
    start(mod);
    player_set_replay_mode(REPLAY_MODE_DEFAULT, nullptr);
    ASSERT_GE(music_cue_add(MUSIC_CUE_ROW, MUSIC_ANY, MUSIC_ANY), 0);
    ASSERT_GE(music_cue_add(MUSIC_CUE_PATTERN_START, MUSIC_ANY, MUSIC_ANY), 0);
    std::vector<MusicCue> cues;
    while (cues.size() < 16) {
        step();
        MusicCue cue;
        while (music_cue_poll(&cue)) {
            cues.push_back(cue);
            if (cue.kind == MUSIC_CUE_ROW && cue.order == 1 && cue.row == 14) {
                EXPECT_EQ(music_jump(2, MUSIC_AT_NEXT_ROW), 0);
            }
        }
    }
    struct Seen {
        uint8_t kind, order, row;
        uint64_t tick;  // counted from the start
    };
    const Seen expected[] = {
        {MUSIC_CUE_PATTERN_START, 0, 0, 0}, {MUSIC_CUE_ROW, 0, 0, 0},     {MUSIC_CUE_ROW, 0, 1, 6},
        {MUSIC_CUE_ROW, 0, 2, 12},          {MUSIC_CUE_ROW, 0, 3, 18},    {MUSIC_CUE_ROW, 0, 4, 24},
        {MUSIC_CUE_ROW, 0, 5, 30},          {MUSIC_CUE_PATTERN_START, 1, 10, 36},
        {MUSIC_CUE_ROW, 1, 10, 36},         {MUSIC_CUE_ROW, 1, 11, 42},   {MUSIC_CUE_ROW, 1, 12, 48},
        {MUSIC_CUE_ROW, 1, 13, 66},         {MUSIC_CUE_ROW, 1, 14, 72},
        {MUSIC_CUE_PATTERN_START, 2, 0, 78}, {MUSIC_CUE_ROW, 2, 0, 78},   {MUSIC_CUE_ROW, 2, 1, 84},
    };
    for (size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cues[i].kind, expected[i].kind);
        EXPECT_EQ(cues[i].order, expected[i].order);
        EXPECT_EQ(cues[i].row, expected[i].row);
        EXPECT_EQ(cues[i].sample, tick_sample(expected[i].tick));
    }
}

}  // namespace
