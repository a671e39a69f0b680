// The sequencer's tick in each replay mode, and the song-length walk, on a real song from the game
// data packages (a synthetic one when none is installed): ProTracker mode's tick stays a small
// fixed cost next to the mix of the same tick (about 444 samples of 8 voices), and the walk stays
// well under a second even at its row limit. And the loudness search, which steps through a pass
// once with the sequencer and the mixer: what modplay's default volume costs beyond the render.
#include <benchmark/benchmark.h>
#include <string.h>

#include "mixer/loudness.h"
#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/output_state.h"
#include "player/replay_mode.h"
#include "player/sequencer.h"
#include "player/song_info.h"
#include "player/song_length.h"
#include "tests/support/song_fixture.h"

namespace {

constexpr uint16_t RATE = 22222;
const char REAL_SONG[] = "/usr/share/games/madbomber/music/gluppobe.mod";

struct LoadedSong {
    SongInfo info;
    SongPtr song;
};

LoadedSong &real_song() {
    static LoadedSong loaded = [] {
        LoadedSong l;
        l.song.reset(song_load_with_info(REAL_SONG, SONG_FORMATS_EXTENDED, &l.info));
        if (!l.song) {
            ModSong mod;
            mod.add_pattern();
            mod.samples[0] = test_sample(4096, 64, 0, 4096);
            for (int r = 0; r < 64; ++r)
                for (int c = 0; c < 4; ++c) mod.cell(0, r, c) = mod_note(25 + (r + c * 7) % 36, 1, (r + c) % 16, 0x23);
            l.song = load_mod_song_with_info(mod, &l.info);
        }
        return l;
    }();
    return loaded;
}

// One tick of the song (the sequencer only), in a mode, from a fresh start every 4000 ticks
// (within the song's pass, which F00 ends in ProTracker mode).
void BM_Tick(benchmark::State &state) {
    LoadedSong &l = real_song();
    const uint8_t mode = (uint8_t)state.range(0);
    alignas(256) static int8_t volume_table[VOLUME_TABLE_BYTES];
    volume_table_build(volume_table);
    output_state.volume_table = volume_table;
    output_state.voice_count = CHANNEL_COUNT_MAX;
    output_state.mix_rate = RATE;
    player_set_replay_mode(mode, &l.info);
    int ticks = 0;
    for (auto _ : state) {
        if (ticks-- == 0) {
            state.PauseTiming();
            memset(&voice_table, 0, sizeof voice_table);
            player_start_sequencer(l.song.get(), RATE);
            ticks = 4000;
            state.ResumeTiming();
        }
        player_tick();
        benchmark::ClobberMemory();
    }
    player_set_replay_mode(REPLAY_MODE_DEFAULT, nullptr);
    state.SetLabel(mode ? "ProTracker mode" : "default mode");
}
BENCHMARK(BM_Tick)->Arg(REPLAY_MODE_DEFAULT)->Arg(REPLAY_MODE_PROTRACKER);

void BM_WalkRealSong(benchmark::State &state) {
    LoadedSong &l = real_song();
    SongLength length;
    for (auto _ : state) benchmark::DoNotOptimize(song_length_walk(l.song.get(), (uint8_t)state.range(0), RATE, &length));
    state.counters["rows"] = length.rows;
}
BENCHMARK(BM_WalkRealSong)->Arg(REPLAY_MODE_DEFAULT)->Arg(REPLAY_MODE_PROTRACKER)->Unit(benchmark::kMicrosecond);

// Loops nested on eight channels that would run for 16^8 passes: the walk stops at its limit.
void BM_WalkToTheRowLimit(benchmark::State &state) {
    SongPtr song = load_mod_song(nested_loops_song());
    SongLength length;
    for (auto _ : state) benchmark::DoNotOptimize(song_length_walk(song.get(), REPLAY_MODE_PROTRACKER, RATE, &length));
    state.counters["rows"] = length.rows;
}
BENCHMARK(BM_WalkToTheRowLimit)->Unit(benchmark::kMillisecond);

// The whole search on the real song, one pass within modplay's 30-minute limit.
void BM_LoudestVolume(benchmark::State &state) {
    LoadedSong &l = real_song();
    const uint8_t mode = (uint8_t)state.range(0);
    int32_t volume = -1;
    uint64_t mixed = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(volume = song_loudest_volume(l.song.get(), mode, &l.info, 8, RATE, 1800u * RATE, &mixed));
    state.counters["volume"] = volume;
    state.counters["mixed_again"] = (double)mixed;
    state.SetLabel(mode ? "ProTracker mode" : "default mode");
}
BENCHMARK(BM_LoudestVolume)->Arg(REPLAY_MODE_DEFAULT)->Arg(REPLAY_MODE_PROTRACKER)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
