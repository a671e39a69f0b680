// A minute of an 8-channel song rendered two ways: through the modelled Sound Blaster in
// simulated time (timer interrupts, DMA position reads, the DSP taking every byte from the 8237
// into a memory sink), and by calling the renderer directly half after half. The goal is that the
// modelled card costs at most 1.25 times the direct rendering; compare the two times per minute.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "player/song.h"
#include "tests/support/card_stream.h"
#include "tests/support/song_fixture.h"

namespace {

constexpr uint32_t HALVES_PER_MINUTE = 22222 * 60 / 512 + 1;  // 2605 halves, 60.02 s
constexpr uint64_t BYTES_PER_MINUTE = 1024 + (uint64_t)HALVES_PER_MINUTE * 512;

Song *song() {
    static SongPtr loaded = load_mod_song(card_test_song());
    return loaded.get();
}

// Times `make_minute` and reports a minute's bytes per run and minutes per second as "x real time".
template <typename MakeMinute>
void time_minute(benchmark::State &state, MakeMinute make_minute, const char *stopped_early) {
    if (!song()) {
        state.SkipWithError("the test song did not load");
        return;
    }
    for (auto _ : state) {
        std::vector<uint8_t> stream = make_minute();
        benchmark::DoNotOptimize(stream.data());
        if (stream.size() != BYTES_PER_MINUTE) state.SkipWithError(stopped_early);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)BYTES_PER_MINUTE);
    state.counters["x real time"] = benchmark::Counter(
        60.0 * (double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_MinuteRenderedDirectly(benchmark::State &state) {
    time_minute(state, [] { return render_directly(song(), HALVES_PER_MINUTE); },
                "rendering stopped early");
}

void BM_MinuteThroughTheModelledCard(benchmark::State &state) {
    time_minute(state, [] { return play_through_card(song(), BYTES_PER_MINUTE); },
                "the card stopped early");
}

BENCHMARK(BM_MinuteRenderedDirectly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinuteThroughTheModelledCard)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
