// Live time: the byte ring between the machine's clock and the audio callback, the clock paced by
// an audio device (SDL's disk driver, which writes what the device is handed to a file) or by the
// wall clock, the interrupt gate holding the clock off, and the window's keys and presents
// (SDL's dummy video driver).
#include <gtest/gtest.h>
#include <SDL.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <thread>
#include <utility>
#include <vector>

#include "demo/vga.h"
#include "output/detect.h"
#include "output/output_format.h"
#include "platform/host/byte_ring.h"
#include "platform/host/console.h"
#include "platform/host/dos_extender.h"
#include "platform/host/live.h"
#include "platform/host/machine.h"
#include "platform/host/vga.h"
#include "platform/host/window.h"
#include "platform/platform.h"
#include "player/sequencer.h"
#include "tests/support/audio_capture.h"
#include "tests/support/host_pc_fixture.h"
#include "tests/support/song_fixture.h"
#include "tests/support/test_files.h"

namespace {

constexpr uint8_t TIMER_VECTOR = 0x08;  // IRQ 0 with the BIOS's 8259 base

// ---- The ring ---------------------------------------------------------------------------------

std::vector<uint8_t> counting(size_t from, size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = (uint8_t)(from + i);
    return bytes;
}

TEST(ByteRing, KeepsOrderAcrossTheWrapDropsWhatDoesNotFitAndPadsShortReads) {
    ByteRing ring;
    ASSERT_TRUE(byte_ring_init(&ring, 12));
    EXPECT_EQ(ring.capacity, 16u);  // rounded up to a power of two

    // Steps of writes and reads that walk the ring round several times, with an overfull write.
    const struct {
        size_t write;
        size_t read;
        size_t expect_written;
        size_t expect_read;
    } steps[] = {
        {10, 4, 10, 4}, {9, 9, 9, 9}, {0, 8, 0, 6}, {20, 16, 16, 16}, {5, 3, 5, 3}, {13, 15, 13, 15},
    };
    size_t next_in = 0, next_out = 0;
    uint64_t dropped = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(next_in);
        const std::vector<uint8_t> in = counting(next_in, s.write);
        EXPECT_EQ(byte_ring_write(&ring, in.data(), in.size()), s.expect_written);
        dropped += s.write - s.expect_written;
        next_in += s.expect_written;
        std::vector<uint8_t> out(s.read, 0xEE);
        ASSERT_EQ(byte_ring_read(&ring, out.data(), out.size()), s.expect_read);
        out.resize(s.expect_read);
        EXPECT_EQ(out, counting(next_out, s.expect_read));
        next_out += s.expect_read;
        EXPECT_EQ(byte_ring_fill(&ring), next_in - next_out);
    }
    EXPECT_EQ(ring.dropped.load(), dropped);
    EXPECT_EQ(ring.underruns.load(), 0u);

    // A padded read takes what there is and fills the rest; only a short one is an underrun.
    ASSERT_EQ(byte_ring_write_fill(&ring, 7, 3), 3u);
    uint8_t out[5];
    EXPECT_EQ(byte_ring_read_padded(&ring, out, 2, 0x80), 2u);
    EXPECT_EQ(ring.underruns.load(), 0u);
    EXPECT_EQ(byte_ring_read_padded(&ring, out, 5, 0x80), 1u);
    const uint8_t padded[5] = {7, 0x80, 0x80, 0x80, 0x80};
    EXPECT_EQ(memcmp(out, padded, 5), 0);
    EXPECT_EQ(ring.underruns.load(), 1u);
    byte_ring_free(&ring);

    ByteRing refused;
    EXPECT_FALSE(byte_ring_init(&refused, 0));
    EXPECT_FALSE(byte_ring_init(&refused, 0x80000000u));
    byte_ring_free(&refused);
}

TEST(ByteRing, OneProducerAndOneConsumerThreadPassEveryByteInOrder) {
    ByteRing ring;
    ASSERT_TRUE(byte_ring_init(&ring, 256));
    constexpr size_t TOTAL = 4000000;
    std::thread producer([&] {
        uint8_t chunk[97];
        size_t sent = 0;
        while (sent < TOTAL) {
            const size_t n = std::min(sizeof chunk, TOTAL - sent);
            for (size_t i = 0; i < n; ++i) chunk[i] = (uint8_t)((sent + i) * 131 >> 3);
            size_t done = 0;
            while (done < n) {
                // What did not fit is offered again: the ring dropped it, not lost it silently.
                const uint64_t dropped_before = ring.dropped.load();
                const size_t took = byte_ring_write(&ring, chunk + done, n - done);
                ASSERT_EQ(ring.dropped.load() - dropped_before, n - done - took);
                done += took;
                if (done < n) std::this_thread::yield();
            }
            sent += n;
        }
    });
    size_t received = 0, wrong = 0;
    uint8_t buffer[61];
    while (received < TOTAL) {
        const size_t got = byte_ring_read(&ring, buffer, sizeof buffer);
        for (size_t i = 0; i < got; ++i) wrong += buffer[i] != (uint8_t)((received + i) * 131 >> 3);
        received += got;
        if (!got) std::this_thread::yield();
    }
    producer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(byte_ring_fill(&ring), 0u);
    byte_ring_free(&ring);
}

// ---- The clock in live time ------------------------------------------------------------------

// A looping square wave on channel 0 with a note every 16 rows, so the stream is never still.
ModSong square_song() {
    ModSong song;
    song.add_pattern();
    song.samples[0] = square_sample(90);
    for (int row = 0; row < 64; row += 16) song.cell(0, row, 0) = mod_note(25 + row / 4, 1);
    return song;
}

class LiveTime : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = temp_file_path(".raw");
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", capture_.c_str(), 1);
        unsetenv("SDL_DISKAUDIODELAY");
        unsetenv("MODPLAYER_AUDIO_LEAD_MS");
    }
    void TearDown() override {
        live_stop();
        player_stop();
        machine_set_audio_sink(AudioSink{nullptr, nullptr});
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        remove(capture_.c_str());
    }

    // A fresh PC with the song started on the card that detection finds.
    void start_song(Song *song) {
        ASSERT_TRUE(machine_reset(nullptr));
        ASSERT_TRUE(start_on_detected_card(song, 22222, 0));
    }

    // Read with the gate closed: the machine thread owns the clock in between.
    static uint64_t locked_time() {
        interrupts_disable();
        const uint64_t t = machine_time();
        interrupts_enable();
        return t;
    }

    std::string capture_;
};

// Waits in real time until `done` holds, for at most `limit_ms`. The limit only bounds a test
// that has failed: a machine busy with other work (sanitizers, every core taken) can be many
// times slower than a quiet one, so no test result hangs on how soon something happens.
template <typename Condition>
bool eventually(Condition done, uint32_t limit_ms = 20000) {
    for (uint32_t waited = 0; !done(); waited += 10) {
        if (waited >= limit_ms) return false;
        live_wait_ms(10);
    }
    return true;
}

uint64_t wall_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

// The lead and two seconds of the song.
constexpr uint64_t HEARD_BEFORE_STOP = 11111 + 2 * 22222;

TEST_F(LiveTime, TheDeviceGetsTheSameBytesAsTheSimulatedClockMakes) {
    SongPtr song = load_mod_song(square_song());
    ASSERT_TRUE(song);
    start_song(song.get());
    LiveSettings settings = live_settings(22222);
    // Half a second of room: a machine thread held off that long by a busy test machine still
    // finds the ring ahead of the device.
    settings.lead_frames = 11111;
    ASSERT_TRUE(live_start(settings));
    ASSERT_TRUE(live_has_audio()) << live_no_audio_reason();
    EXPECT_STREQ(live_no_audio_reason(), "");
    // Over a second of music heard, past the lead and the device's first silence.
    ASSERT_TRUE(eventually([] { return live_bytes_heard() > HEARD_BEFORE_STOP; }));
    const uint64_t underruns = live_underruns();
    live_stop();
    player_stop();
    EXPECT_EQ(underruns, 0u);
    std::vector<uint8_t> heard = after_leading_silence(read_bytes(capture_));
    // SDL hands a paused device silence until it closes: a buffer or two of it may end the capture.
    while (!heard.empty() && heard.back() == 0x80) heard.pop_back();
    ASSERT_GT(heard.size(), 22222u);  // over a second of it

    // The same song from the same power-on in simulated time.
    MemorySink made = {};
    start_song(song.get());
    machine_set_audio_sink(memory_sink(&made));
    machine_advance_samples(heard.size() + 4096);
    player_stop();
    machine_set_audio_sink(AudioSink{nullptr, nullptr});
    std::vector<uint8_t> expected = after_leading_silence(std::vector<uint8_t>(made.bytes, made.bytes + made.count));
    memory_sink_free(&made);
    ASSERT_GE(expected.size(), heard.size());
    expected.resize(heard.size());
    size_t first_difference = 0;
    while (first_difference < heard.size() && heard[first_difference] == expected[first_difference])
        ++first_difference;
    EXPECT_EQ(first_difference, heard.size()) << "of " << heard.size() << " bytes";
}

TEST_F(LiveTime, AClosedGateHoldsTheClockAndTheCallbackRunsDryWithoutWaiting) {
    start_song(nullptr);  // the card plays silence; the BIOS timer ticks
    ASSERT_TRUE(live_start(live_settings(22222)));
    ASSERT_TRUE(live_has_audio()) << live_no_audio_reason();
    live_wait_ms(100);

    interrupts_disable();
    const uint64_t time_closed = machine_time();
    const uint32_t ticks_closed = interrupts_taken(TIMER_VECTOR);
    const uint64_t underruns_closed = live_underruns();
    // The device goes on asking and finds the ring empty: it is never held up by the gate. The
    // lead it had lasts 46 ms; the wait is for the device thread to be scheduled at all.
    bool ran_dry = false;
    for (int waited = 0; waited < 20000 && !ran_dry; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ran_dry = live_underruns() > underruns_closed;
    }
    EXPECT_TRUE(ran_dry);
    EXPECT_EQ(machine_time(), time_closed);
    EXPECT_EQ(interrupts_taken(TIMER_VECTOR), ticks_closed);
    interrupts_enable();

    // Opened, the clock runs again; a tenth of a second of it holds 7 timer ticks at the
    // player's 70 Hz (the timer interrupt is counted at each of them).
    ASSERT_TRUE(eventually([&] { return locked_time() - time_closed > SIM_UNITS_PER_SECOND / 10; }));
    interrupts_disable();
    const uint32_t ticks = interrupts_taken(TIMER_VECTOR) - ticks_closed;
    interrupts_enable();
    EXPECT_GE(ticks, 6u);
}

TEST_F(LiveTime, APausedClockStandsStillAndCountsNoUnderruns) {
    start_song(nullptr);
    ASSERT_TRUE(live_start(live_settings(22222)));
    live_wait_ms(100);
    live_pause(true);
    EXPECT_TRUE(live_paused());
    const uint64_t paused_at = locked_time();
    const uint64_t underruns = live_underruns();
    const uint64_t heard = live_bytes_heard();
    live_wait_ms(300);  // some 13 device requests, each of them answered with silence
    EXPECT_EQ(locked_time(), paused_at);
    EXPECT_EQ(live_underruns(), underruns);
    EXPECT_EQ(live_bytes_heard(), heard);
    live_pause(false);
    EXPECT_TRUE(eventually([&] { return locked_time() > paused_at; }));
}

TEST_F(LiveTime, WithoutAnAudioDeviceTheWallClockPacesTheMachine) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    start_song(nullptr);
    const uint64_t started_at = machine_time();
    const uint64_t wall_start = wall_ns();
    ASSERT_TRUE(live_start(live_settings(22222)));
    EXPECT_FALSE(live_has_audio());
    EXPECT_STRNE(live_no_audio_reason(), "");
    // It keeps going: half a second of the machine's time passes.
    ASSERT_TRUE(eventually([&] { return locked_time() - started_at > SIM_UNITS_PER_SECOND / 2; }));
    // And never runs ahead of the wall clock by more than the lead and a slice or two; a busy machine
    // only makes it later, so this bound holds under any load.
    live_wait_ms(200);
    const uint64_t ran = locked_time() - started_at;
    const uint64_t wall_us = (wall_ns() - wall_start) / 1000;
    const LiveSettings settings = live_settings(22222);
    const uint64_t ahead_frames = settings.lead_frames + 2 * settings.slice_frames;
    EXPECT_LE(ran, (wall_us + ahead_frames * 1000000 / 22222) * (SIM_UNITS_PER_SECOND / 1000000));
}

TEST_F(LiveTime, RefusesASecondStartAndSettingsOutOfRange) {
    start_song(nullptr);
    LiveSettings zero_rate = live_settings(22222);
    zero_rate.sample_rate = 0;
    EXPECT_FALSE(live_start(zero_rate));
    LiveSettings slice_over_lead = live_settings(22222);
    slice_over_lead.slice_frames = slice_over_lead.lead_frames + 1;
    EXPECT_FALSE(live_start(slice_over_lead));
    EXPECT_FALSE(live_running());
    ASSERT_TRUE(live_start(live_settings(22222)));
    EXPECT_FALSE(live_start(live_settings(22222)));
    live_stop();
    EXPECT_FALSE(live_running());
    // Back in simulated time: the clock moves only when asked.
    const uint64_t t = machine_time();
    machine_advance_samples(10);
    EXPECT_GT(machine_time(), t);
}

TEST_F(LiveTime, TheLeadFollowsTheEnvironmentWithinItsRange) {
    const struct {
        const char *value;
        uint32_t lead_frames;
    } cases[] = {{"100", 2222}, {"2000", 44444}, {"5", 404}, {"3000", 404}, {"fast", 404}, {"", 404}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        setenv("MODPLAYER_AUDIO_LEAD_MS", c.value, 1);
        EXPECT_EQ(live_settings(22222).lead_frames, c.lead_frames);
    }
}

// ---- Output formats in live time ---------------------------------------------------------------

// A renderer that stands in for the mixer: frame n holds left = 1 + n % 30000 and right = -left,
// so a capture shows the format, the channels' order and every frame in turn.
uint32_t pattern_frame = 0;
void pattern_renderer(uint8_t *half, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i, ++pattern_frame) {
        const int16_t left = (int16_t)(1 + pattern_frame % 30000), right = (int16_t)-left;
        half[4 * i] = (uint8_t)left, half[4 * i + 1] = (uint8_t)((uint16_t)left >> 8);
        half[4 * i + 2] = (uint8_t)right, half[4 * i + 3] = (uint8_t)((uint16_t)right >> 8);
    }
}

// The frames of a 16-bit stereo capture from its first sound on, as (left, right).
std::vector<std::pair<int16_t, int16_t>> stereo_frames(const std::vector<uint8_t> &bytes) {
    std::vector<std::pair<int16_t, int16_t>> frames;
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        const int16_t left = (int16_t)(bytes[at] | bytes[at + 1] << 8);
        const int16_t right = (int16_t)(bytes[at + 2] | bytes[at + 3] << 8);
        if (frames.empty() && !left && !right) continue;
        frames.push_back({left, right});
    }
    while (!frames.empty() && !frames.back().first && !frames.back().second) frames.pop_back();
    return frames;
}

// The device opens in the format the card plays, or opens again in it when the card starts one
// after live time began (a game's host_pc_start, then player_start in a format): the capture is
// the card's 16-bit stereo frames in order, at the rate, each channel on its side.
TEST_F(LiveTime, TheDevicePlaysTheCardsFormatAndFollowsAChangeOfIt) {
    for (const bool opened_in_format : {true, false}) {
        SCOPED_TRACE(opened_in_format ? "opened in the format" : "the format started later");
        remove(capture_.c_str());
        ASSERT_TRUE(machine_reset("A220 I7 D1 T6"));
        uint16_t port = 0;
        uint8_t irq = 0, dma = 0;
        ASSERT_EQ(card_detect(&port, &irq, &dma), 0);
        output_format_set_renderer(pattern_renderer);
        pattern_frame = 0;
        const OutputFormat stereo16 = {2, 16, 0};
        ASSERT_EQ(player_set_output_format(&stereo16), 0);
        LiveSettings settings = live_settings(opened_in_format ? 44100 : 22222);
        settings.lead_frames = opened_in_format ? 22050 : 11111;
        if (opened_in_format) {
            settings.channels = 2;
            settings.bits = 16;
            ASSERT_EQ(player_start(nullptr, 8, 44100, port, irq, dma, 0), 0);
        }
        ASSERT_TRUE(live_start(settings));
        ASSERT_TRUE(live_has_audio()) << live_no_audio_reason();
        if (!opened_in_format) {
            live_wait_ms(50);
            interrupts_disable();
            const uint64_t before = live_bytes_made();
            interrupts_enable();
            ASSERT_GT(before, 0u);
            ASSERT_EQ(player_start(nullptr, 8, 44100, port, irq, dma, 0), 0);
        }
        player_set_output_format(nullptr);
        ASSERT_TRUE(eventually([] { return live_bytes_heard() > 4 * (22050 + 44100); }));
        interrupts_disable();
        const uint32_t behind = live_frames_behind();
        interrupts_enable();
        EXPECT_LE(behind, 22050u + 2 * settings.device_frames + 64) << "frames, not bytes";
        live_stop();
        player_stop();
        output_format_set_renderer(nullptr);
        const auto frames = stereo_frames(read_bytes(capture_));
        ASSERT_GT(frames.size(), 44100u);
        // Each frame the pattern's, its right the negated left, in order from the first. SDL's disk
        // driver is kept to the host's clock: a request its thread made late (a busy machine)
        // drops the frames it is late by, a step forward in the pattern, never back.
        size_t wrong = 0, skips = 0;
        for (size_t n = 0; n < frames.size(); ++n) {
            const int16_t left = frames[n].first;
            wrong += left < 1 || left > 30000 || frames[n].second != -left || (n == 0 && left != 1);
            if (n == 0) continue;
            const int step = (left - frames[n - 1].first + 30000) % 30000;
            if (step != 1) (step > 0 && step < 15000 ? skips : wrong) += 1;
        }
        EXPECT_EQ(wrong, 0u) << "of " << frames.size() << " frames; the first " << frames[0].first << ", "
                             << frames[0].second;
        if (skips) printf("%zu late requests dropped frames\n", skips);
    }
}

// ---- The window -------------------------------------------------------------------------------

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_TRUE(machine_reset(nullptr));
        console_reset();
        console_set_input(CONSOLE_INPUT_QUEUE);
        ASSERT_EQ(window_open("test", 2), WINDOW_OPENED) << window_error();
    }
    void TearDown() override {
        window_close();
        console_reset();
        unsetenv("SDL_VIDEODRIVER");
    }

    static std::vector<int> queued_codes() {
        std::vector<int> codes;
        while (console_queued_keys()) codes.push_back(console_read_key());
        return codes;
    }
};

SDL_Event key_event(SDL_Keycode key, Uint16 mod = KMOD_NONE) {
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    event.key.keysym.mod = mod;
    return event;
}

SDL_Event text_event(const char *text) {
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_TEXTINPUT;
    snprintf(event.text.text, sizeof event.text.text, "%s", text);
    return event;
}

TEST_F(Window, KeysReachTheConsoleAsAPcKeyboardGivesThem) {
    const struct {
        const char *what;
        SDL_Event event;
        std::vector<int> codes;
    } cases[] = {
        {"Esc", key_event(SDLK_ESCAPE), {27}},
        {"Enter", key_event(SDLK_RETURN), {13}},
        {"Backspace", key_event(SDLK_BACKSPACE), {8}},
        {"Shift-Tab", key_event(SDLK_TAB, KMOD_LSHIFT), {0, 0x0F}},
        {"up", key_event(SDLK_UP), {0, 0x48}},
        {"left", key_event(SDLK_LEFT), {0, 0x4B}},
        {"page down", key_event(SDLK_PAGEDOWN), {0, 0x51}},
        {"F1", key_event(SDLK_F1), {0, 0x3B}},
        {"F12", key_event(SDLK_F12), {0, 0x86}},
        {"Ctrl-C", key_event(SDLK_c, KMOD_LCTRL), {3}},
        {"a key down alone: its code comes with its text", key_event(SDLK_a), {}},
        {"text", text_event("a"), {'a'}},
        {"text of two keys", text_event("A "), {'A', ' '}},
        {"text outside ASCII", text_event("\xC3\xA9"), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SDL_Event event = c.event;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
        window_service();
        EXPECT_EQ(queued_codes(), c.codes);
    }
}

TEST_F(Window, ClosingItAnswersEscFromThenOnAndIgnoresLaterKeys) {
    SDL_Event quit;
    SDL_zero(quit);
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    window_service();
    EXPECT_FALSE(window_is_open());
    EXPECT_EQ(queued_codes(), std::vector<int>{27});
    SDL_Event late = text_event("x");
    ASSERT_EQ(SDL_PushEvent(&late), 1);
    window_service();
    window_service();  // with Esc still queued, no second one
    EXPECT_EQ(queued_codes(), std::vector<int>{27});
    window_service();
    EXPECT_EQ(queued_codes(), std::vector<int>{27});
    EXPECT_FALSE(window_present());
}

TEST_F(Window, PresentsWhenTheScreenChangesAndOnlyThen) {
    EXPECT_TRUE(window_present());  // the first frame
    EXPECT_FALSE(window_present());
    video_set_mode(0x13);
    EXPECT_TRUE(window_present());
    EXPECT_FALSE(window_present());
    vga_put_pixel(319, 199, 5);
    EXPECT_TRUE(window_present());
    vga_set_dac_entry(5, 63, 0, 0);
    EXPECT_TRUE(window_present());
    vga_set_dac_entry(5, 63, 0, 0);  // the same colour again
    EXPECT_FALSE(window_present());
    video_set_mode(0x03);
    EXPECT_TRUE(window_present());
    vga_put_pixel(0, 0, 9);  // not on show in text mode
    EXPECT_FALSE(window_present());
    EXPECT_EQ(window_presents(), 5u);
}

TEST(WindowCompose, ShowsTheFrameThroughTheDacInGraphicsModeAndBlackInTextMode) {
    std::vector<uint8_t> frame(VGA_FRAME_BYTES, 0), dac(VGA_DAC_BYTES, 0);
    frame[0] = 1;
    frame[VGA_FRAME_BYTES - 1] = 255;
    const uint8_t one[3] = {63, 32, 1}, last[3] = {0, 63, 16};
    memcpy(&dac[3], one, 3);
    memcpy(&dac[3 * 255], last, 3);
    std::vector<uint32_t> pixels(VGA_FRAME_BYTES, 0x12345678);
    window_compose(frame.data(), dac.data(), 0x13, pixels.data());
    EXPECT_EQ(pixels[0], 0xFFFF8204u);  // 63 -> 255, 32 -> 130, 1 -> 4
    EXPECT_EQ(pixels[1], 0xFF000000u);
    EXPECT_EQ(pixels[VGA_FRAME_BYTES - 1], 0xFF00FF41u);
    window_compose(frame.data(), dac.data(), 0x03, pixels.data());
    for (uint32_t i = 0; i < VGA_FRAME_BYTES; ++i) ASSERT_EQ(pixels[i], 0xFF000000u) << i;
}

TEST(WindowOpen, WithoutADisplayNothingIsTried) {
    const char *names[] = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
    std::vector<std::string> saved;
    for (const char *name : names) {
        const char *value = getenv(name);
        saved.push_back(value ? value : "");
        unsetenv(name);
    }
    EXPECT_EQ(window_open("test", 3), WINDOW_NO_DISPLAY);
    EXPECT_FALSE(window_is_open());
    window_service();  // harmless without a window
    EXPECT_FALSE(window_present());
    for (size_t i = 0; i < saved.size(); ++i)
        if (!saved[i].empty()) setenv(names[i], saved[i].c_str(), 1);
}

}  // namespace
