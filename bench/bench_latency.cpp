// Live time on Linux: from a voice_play call to the sound's first sample leaving the audio device,
// with an 8-channel song playing. The goal is at most 60 ms, with no underrun over a minute on a
// busy machine (MODPLAYER_LATENCY_SECONDS=60 and, say, a `yes >/dev/null` per core beside it).
//
// How the moment is found: with the interrupt gate closed right after voice_play, the stream index
// of the sound's first sample (the first sample of the next block rendered), of the byte the DSP
// takes next, and the count of bytes the machine has made for the device give the sound's place in
// the audio ring; the device request that took that byte (live_device_request_of, stamped by the
// audio callback itself, so a late-running bench does not count) says when it was handed over.
// The sample leaves the device its place in that buffer after the request, plus the device's own
// buffer. SDL's disk driver stands for the device when SDL_AUDIODRIVER is not set: it takes
// buffers at the real rate, as a sound card does.
//
// Also reported: how far music_position trails what the machine has made (what the audio path
// holds), and the underruns.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/detect.h"
#include "platform/host/host_pc.h"
#include "platform/host/live.h"
#include "platform/platform.h"
#include "player/music.h"
#include "player/sequencer.h"
#include "player/voice_control.h"
#include "tests/support/card_stream.h"
#include "tests/support/song_fixture.h"

namespace {

constexpr uint16_t RATE = 22222;

// CLOCK_MONOTONIC, as the device requests are stamped.
double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

void sleep_ms(double ms) {
    struct timespec t = {(time_t)(ms / 1e3), (long)((ms - (double)(time_t)(ms / 1e3) * 1e3) * 1e6)};
    nanosleep(&t, nullptr);
}

// The stream index of the byte the DSP takes next. With the gate closed.
int64_t dsp_next_stream_sample(void) { return render_stream_position() + 1; }

struct Measured {
    double latency_ms;  // < 0: not seen within a second
    double trail_ms;    // what music_position trails the machine by at that moment
};

Measured one_voice_play(const Sound *sound, uint32_t rate, uint32_t device_frames) {
    const double start = now_ms();
    voice_play(7, sound);
    interrupts_disable();
    // A block rendered between voice_play and here has already mixed the sound's start.
    const bool mixed = voice_table.voice_position[7] != sound->data;
    const int64_t first = (int64_t)render_clock.rendered - (mixed ? HALF_BUFFER_SAMPLES : 0);
    const int64_t next = dsp_next_stream_sample();
    const uint64_t made = live_bytes_made();
    interrupts_enable();
    MusicPosition heard;
    music_position(&heard);
    // The DSP's last byte is stream sample next - 1, the one heard samples_played - 1.
    const double trail_ms = (double)(next - (int64_t)heard.samples_played) * 1e3 / rate;

    const uint64_t place = made + (uint64_t)(first - next);  // the sound's first byte in the ring
    uint64_t request_ns, request_first;
    while (now_ms() - start < 1000) {
        if (live_device_request_of(place, &request_ns, &request_first)) {
            const double handed_ms = (double)request_ns / 1e6 - start;
            return {handed_ms + (double)(place - request_first + device_frames) * 1e3 / rate, trail_ms};
        }
        sleep_ms(1);
    }
    return {-1, trail_ms};
}

void BM_VoicePlayToDevice(benchmark::State &state) {
    setenv("SDL_AUDIODRIVER", getenv("SDL_AUDIODRIVER") ? getenv("SDL_AUDIODRIVER") : "disk", 1);
    if (!getenv("SDL_DISKAUDIOFILE")) setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    SongPtr song = load_mod_song(card_test_song());
    Sound *sound = card_test_sound(2000, RATE);
    uint16_t port;
    uint8_t irq, dma;
    if (!song || !sound || !host_pc_start(RATE) || !host_pc_has_sound() ||
        card_detect(&port, &irq, &dma) != 0 || player_start(song.get(), 8, RATE, port, irq, dma, 0) != 0) {
        state.SkipWithError(host_pc_message());
        sound_free(sound);
        host_pc_stop();
        return;
    }
    const LiveSettings settings = live_settings(host_pc_dsp_rate(RATE));
    std::vector<double> latencies, trails;
    uint32_t lost = 0;
    unsigned seed = 11;
    for (auto _ : state) {
        sleep_ms(5 + rand_r(&seed) % 40);  // the key comes at any phase of the buffers
        const Measured m = one_voice_play(sound, settings.sample_rate, settings.device_frames);
        if (m.latency_ms < 0) {
            ++lost;
            state.SetIterationTime(1.0);
            continue;
        }
        latencies.push_back(m.latency_ms);
        trails.push_back(m.trail_ms);
        state.SetIterationTime(m.latency_ms / 1e3);
    }
    const uint64_t underruns = live_underruns();
    player_stop();
    host_pc_stop();
    sound_free(sound);
    if (latencies.empty()) {
        state.SkipWithError("no sound was seen leaving the device");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    double sum = 0, trail_sum = 0;
    for (double l : latencies) sum += l;
    for (double t : trails) trail_sum += t;
    state.counters["mean_ms"] = sum / (double)latencies.size();
    state.counters["p95_ms"] = latencies[latencies.size() * 95 / 100];
    state.counters["max_ms"] = latencies.back();
    state.counters["min_ms"] = latencies.front();
    state.counters["position_trail_ms"] = trail_sum / (double)trails.size();
    state.counters["underruns"] = (double)underruns;
    state.counters["not_seen"] = lost;
    state.counters["lead"] = settings.lead_frames;
    state.counters["device"] = settings.device_frames;
}

int64_t measurements(void) {
    const char *seconds = getenv("MODPLAYER_LATENCY_SECONDS");
    const long s = seconds ? atol(seconds) : 10;
    return (s > 0 ? s : 10) * 15;  // a measurement takes about 65 ms
}

BENCHMARK(BM_VoicePlayToDevice)->UseManualTime()->Iterations(measurements())->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
