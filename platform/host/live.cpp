// Live time. Three threads meet here:
// - the foreground (the program's flow), which touches the machine through ports, the interrupt
//   gate and the vector table, each under the machine lock;
// - the machine thread, which runs the clock a slice at a time under the same lock, so timer and
//   card interrupts are taken at their moments between the foreground's accesses; the DSP's bytes
//   go into the ring on whichever side holds the lock;
// - SDL's audio thread, whose callback only reads the ring and posts a semaphore: it never waits
//   for either of the others, so a busy foreground can cost a dropout but never a stall. (Under
//   a driver that is no sound card it may wait for the host's clock, see KEPT_TO_THE_CLOCK.)
// SDL itself is loaded only when a start looks for an audio device (platform/host/sdl_library.h);
// without it, live time runs paced by the wall clock, as without a device.
#include "platform/host/live.h"

#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/host/byte_ring.h"
#include "platform/host/cpu.h"
#include "platform/host/machine.h"
#include "platform/host/sdl_library.h"
#include "platform/host/sim_clock.h"

namespace {

constexpr uint8_t SILENCE = 0x80;  // unsigned 8-bit audio at rest (signed 16-bit rests at 0)
constexpr uint32_t FRAME_BYTES_MAX = 4;  // 16-bit stereo
// The ring is made for the highest rate a card plays, so that a format changing to it fits.
constexpr uint32_t FORMAT_RATE_MAX = 44100;
constexpr uint64_t NS_PER_MS = 1000000;
constexpr uint64_t SERVICE_INTERVAL_NS = 16 * NS_PER_MS;  // about one frame at 60 Hz
// Reading the clock costs more than a port access; a busy loop looks at it this seldom.
constexpr uint32_t SERVICE_CHECK_ACCESSES = 256;
constexpr uint32_t WAIT_STEP_MS = 5;
// How far the clock may run past a rendering poll's last return: a quarter of the fixed format's
// 1024-byte DMA buffer (an eighth of a format's 2048 frames), plus at most one slice, is less than
// a half, so every half is rendered before the card comes back to it.
constexpr uint64_t POLL_SLACK_FRAMES = 256;
// The callback wakes the machine thread each time it takes bytes; the timeout is a safety net.
constexpr int DEVICE_WAKE_TIMEOUT_MS = 50;
constexpr int WALL_CLOCK_STEP_MS = 5;
constexpr uint32_t RATE_MIN = 1000;
constexpr uint32_t RATE_MAX = 192000;
constexpr uint32_t DEVICE_FRAMES_MAX = 32768;  // SDL counts them in 16 bits
constexpr uint32_t LEAD_FRAMES_MAX = 1u << 20;
// The device's buffer: 9.5 ms. SDL's disk and dummy drivers, which are no real device, wait whole
// milliseconds between requests (9 here); a buffer half a millisecond longer has them ask early
// enough that the callback, which keeps them to the clock, always has to wait and never falls
// behind (see KEPT_TO_THE_CLOCK).
constexpr uint32_t DEVICE_BUFFER_TENTHS_MS = 95;
constexpr uint32_t SLICE_FRAMES = 64;
// Beyond the device's buffer, the lead holds this many slices for a machine thread woken late.
constexpr uint32_t LEAD_SLICES = 3;

// SDL drivers that are no sound card, and so pull at a pace of their own rather than the
// listener's: "dummy" sleeps the whole milliseconds of the buffer rounded up to a power of two
// frames (80 % of real time for 200 frames at 22222 Hz), "disk" the buffer's own whole
// milliseconds, and then writes (98 %). Under them the callback keeps the device to the host's monotonic clock: an early request
// waits until its bytes are due. A late "dummy" request, which nobody hears, drops the bytes it
// is late by; a late "disk" request, whose file must hold every byte, takes them all, and the
// requests that follow catch up by asking early without waiting (the buffer is 5 % longer than
// the driver's sleep). A real device is left to pace the machine itself.
const char *const KEPT_TO_THE_CLOCK[] = {"dummy", "disk"};
// An early request never waits longer than this (a driver in a hurry at its start).
constexpr uint64_t EARLY_WAIT_MAX_NS = 50 * NS_PER_MS;
// A "disk" request later than this (its thread held up for long) is forgiven its lateness rather
// than caught up with.
constexpr uint64_t LATE_FORGIVEN_NS = 200 * NS_PER_MS;

// The device's latest requests, for measuring latency: which bytes each took, and when.
constexpr uint32_t REQUESTS_KEPT = 256;
// Each field is atomic: the callback may write over an entry while another thread reads it,
// which the reader then sees from the count of requests.
struct DeviceRequest {
    std::atomic<uint64_t> first_byte;  // bytes handed to the device before this request
    std::atomic<uint64_t> count;
    std::atomic<uint64_t> time_ns;     // CLOCK_MONOTONIC when the request came
};

// Where the clock says a device kept to it should be: the byte it took at a moment. Callback only.
struct DeviceClock {
    uint64_t base_ns;
    uint64_t base_byte;
};

struct Live {
    bool running;
    bool has_audio;
    // A driver that is no sound card (KEPT_TO_THE_CLOCK); set before the device starts, after
    // SDL has made its thread.
    std::atomic<bool> kept_to_clock;
    std::atomic<bool> drops_late_bytes;  // "dummy": nothing is heard, so lateness is dropped
    std::atomic<bool> clock_restart;   // at the start and after a pause: count from the next request
    DeviceClock device_clock;
    LiveSettings settings;
    uint64_t slice_units;
    // Of settings' format, 1 .. 4; changed by the machine thread while the device is closed, read
    // by the foreground's service too.
    std::atomic<uint32_t> frame_bytes;
    uint8_t silence;       // the byte of its silence
    // A format the card has started to play and the device is not yet opened in (machine lock):
    // from ring byte format_boundary on, the bytes are in it.
    std::atomic<bool> format_pending;
    LiveSettings next_format;
    uint64_t format_boundary;
    bool wall_clock_restart;  // the machine thread counts the wall clock afresh (a new rate)
    ByteRing ring;
    const SdlLibrary *sdl;  // set while an audio device is open
    SDL_AudioDeviceID device;
    sem_t wake;  // posted whenever the machine thread has something to look at
    bool wake_ready;
    std::thread machine_thread;
    std::atomic<bool> stopping;
    std::atomic<bool> paused;
    uint64_t underruns_at_stop;
    char no_audio_reason[256];
    DeviceRequest requests[REQUESTS_KEPT];  // written by the callback only
    std::atomic<uint64_t> requests_made;
    // The foreground's service (foreground only).
    void (*service)(void);
    // A poll that renders (live_set_foreground_poll): the clock runs only up to clock_allowed,
    // in bytes made, which each return of the poll moves on.
    std::atomic<bool> service_holds_clock;
    std::atomic<uint64_t> clock_allowed;
    uint64_t last_service_ns;
    uint32_t accesses_since_check;
    bool in_service;
};

Live live;

// The machine lock. Each thread counts its own nesting: a handler's port access on the machine
// thread, or a port access inside the foreground's closed-gate stretch, is already covered.
std::mutex machine_mutex;
std::atomic<bool> machine_waiting{false};
thread_local int lock_depth = 0;
thread_local bool is_foreground = false;

uint64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

void sleep_ms(uint32_t milliseconds) {
    struct timespec t = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

void wake_machine(void) { sem_post(&live.wake); }

void wait_for_wake(int milliseconds) {
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += (long)milliseconds * 1000000L;
    until.tv_sec += until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    while (sem_clockwait(&live.wake, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
    }
}

void run_service(uint64_t now) {
    if (!live.service || live.in_service) return;
    live.in_service = true;
    live.last_service_ns = now;
    live.service();
    if (live.service_holds_clock.load(std::memory_order_relaxed)) {
        live.clock_allowed.store(live.ring.written.load(std::memory_order_acquire) +
                                     POLL_SLACK_FRAMES * live.frame_bytes,
                                 std::memory_order_release);
        wake_machine();
    }
    live.in_service = false;
}

void lock_acquire(void) {
    if (lock_depth++ > 0) return;
    // The foreground's busy loops (a palette fade, a poll) take the lock millions of times a
    // second; an unfair mutex would let them starve the clock, and with it the audio.
    while (machine_waiting.load(std::memory_order_acquire)) std::this_thread::yield();
    machine_mutex.lock();
}

void lock_release(void) {
    if (lock_depth == 0) return;  // an enable with no disable before it
    if (--lock_depth > 0) return;
    machine_mutex.unlock();
    if (!is_foreground || !live.service) return;
    if (++live.accesses_since_check < SERVICE_CHECK_ACCESSES) return;
    live.accesses_since_check = 0;
    const uint64_t now = now_ns();
    if (now - live.last_service_ns >= SERVICE_INTERVAL_NS) run_service(now);
}

void machine_thread_lock(void) {
    machine_waiting.store(true, std::memory_order_release);
    ++lock_depth;
    machine_mutex.lock();
    machine_waiting.store(false, std::memory_order_release);
}

void ring_sink_write(void *context, const uint8_t *bytes, size_t count) {
    byte_ring_write(static_cast<ByteRing *>(context), bytes, count);
}

// The card announces the format of the samples that follow (with the machine lock held).
void ring_sink_format(void *, uint8_t channels, uint8_t bits, uint32_t rate) {
    const LiveSettings &now = live.settings;
    if (channels == now.channels && bits == now.bits && rate == now.sample_rate) {
        live.format_pending.store(false, std::memory_order_release);
        return;
    }
    live.next_format = live_settings(rate);
    live.next_format.channels = channels;
    live.next_format.bits = bits;
    live.format_boundary = live.ring.written.load(std::memory_order_relaxed);
    live.format_pending.store(true, std::memory_order_release);
}

void take_format(const LiveSettings &settings) {
    live.settings = settings;
    live.frame_bytes = (uint32_t)settings.channels * settings.bits / 8;
    live.silence = settings.bits == 16 ? 0 : SILENCE;
    live.slice_units = (uint64_t)settings.slice_frames * SIM_UNITS_PER_SECOND / settings.sample_rate;
}

bool open_device_in_format(void);

// One step of the clock, with the machine lock held.
void run_slice(void) {
    const uint64_t before = machine_samples_played();
    machine_advance(live.slice_units);
    // A DSP that is not playing sends nothing, yet the device must hear the silence in time.
    if (machine_samples_played() == before)
        byte_ring_write_fill(&live.ring, live.silence, (size_t)live.settings.slice_frames * live.frame_bytes);
}

// The card plays another format: the device is opened again in it, and what the ring holds of
// the old one is dropped. With the machine lock held; the device's callback is not running once
// its close returns.
void change_format(void) {
    if (!live.format_pending.exchange(false, std::memory_order_acq_rel)) return;
    if (live.has_audio) live.sdl->CloseAudioDevice(live.device);
    uint8_t discard[4096];
    while (live.ring.read.load(std::memory_order_relaxed) < live.format_boundary) {
        const uint64_t left = live.format_boundary - live.ring.read.load(std::memory_order_relaxed);
        if (byte_ring_read(&live.ring, discard, left < sizeof discard ? (size_t)left : sizeof discard) == 0) break;
    }
    take_format(live.next_format);
    live.wall_clock_restart = true;
    if (!live.has_audio) return;
    if (!open_device_in_format()) {
        live.has_audio = false;
        live.device = 0;
        return;
    }
    live.clock_restart.store(true, std::memory_order_release);
    if (live.running) live.sdl->PauseAudioDevice(live.device, 0);  // else live_start starts it
}

bool may_run(void) {
    return !live.stopping.load(std::memory_order_acquire) && !live.paused.load(std::memory_order_acquire);
}

// Whether a foreground poll that renders has been called recently enough, in machine time, for
// the clock to go on (see live_set_foreground_poll). The wait for it spends at most half of the
// lead, and none of the default lead (the device's buffer and LEAD_SLICES slices), which the
// device needs with no poll at all: once the ring is down to that the clock runs on, and a poll
// that comes too late costs a half of the DMA buffer played again, as on a PC, never a gap in
// the sound.
bool poll_keeps_up(void) {
    if (!live.service_holds_clock.load(std::memory_order_acquire)) return true;
    if (live.ring.written.load(std::memory_order_acquire) < live.clock_allowed.load(std::memory_order_acquire))
        return true;
    const LiveSettings &s = live.settings;
    const uint32_t default_lead = s.device_frames + LEAD_SLICES * s.slice_frames;
    const uint32_t kept = s.lead_frames / 2 > default_lead ? s.lead_frames / 2 : default_lead;
    return byte_ring_fill(&live.ring) < kept * live.frame_bytes;
}

void top_up(void) {
    while (may_run() && poll_keeps_up() &&
           byte_ring_fill(&live.ring) < live.settings.lead_frames * live.frame_bytes) {
        machine_thread_lock();
        // Looked at again under the lock: a pause that has taken the lock since stops this slice.
        if (may_run()) run_slice();
        if (live.format_pending.load(std::memory_order_acquire)) change_format();
        lock_release();
    }
}

// Without a device the machine thread stands in for it, taking bytes as the wall clock passes.
struct WallClock {
    uint64_t base_ns;
    uint64_t taken;  // frames since base_ns
};

void take_by_wall_clock(WallClock *clock) {
    const uint64_t elapsed_us = (now_ns() - clock->base_ns) / 1000;
    const uint64_t due = (elapsed_us / 1000000 * live.settings.sample_rate +
                          elapsed_us % 1000000 * live.settings.sample_rate / 1000000) *
                         live.frame_bytes;
    uint8_t discard[4096];
    while (clock->taken < due) {
        const uint64_t want = due - clock->taken;
        const size_t got = byte_ring_read(&live.ring, discard,
                                          want < sizeof discard ? (size_t)want : sizeof discard);
        if (got == 0) {
            live.ring.underruns.fetch_add(1, std::memory_order_relaxed);
            clock->taken = due;
            break;
        }
        clock->taken += got;
    }
}

void machine_loop(void) {
    WallClock clock = {now_ns(), 0};
    bool was_paused = false;
    while (!live.stopping.load(std::memory_order_acquire)) {
        const bool paused = live.paused.load(std::memory_order_acquire);
        if (!paused) {
            if (!live.has_audio) {
                if (was_paused || live.wall_clock_restart) clock = WallClock{now_ns(), 0};
                live.wall_clock_restart = false;
                take_by_wall_clock(&clock);
            }
            top_up();
        }
        was_paused = paused;
        wait_for_wake(live.has_audio ? DEVICE_WAKE_TIMEOUT_MS : WALL_CLOCK_STEP_MS);
    }
}

void sleep_until_ns(uint64_t when) {
    struct timespec t = {(time_t)(when / 1000000000ull), (long)(when % 1000000000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// For a driver kept to the clock: waits until the request's first byte is due, or lets go of the
// lateness of a request that comes after it (see KEPT_TO_THE_CLOCK).
void keep_device_to_clock(void) {
    DeviceClock &clock = live.device_clock;
    const uint64_t first_byte = live.ring.read.load(std::memory_order_relaxed);
    uint64_t now = now_ns();
    if (live.clock_restart.exchange(false, std::memory_order_acq_rel)) clock = DeviceClock{now, first_byte};
    const uint64_t rate = (uint64_t)live.settings.sample_rate * live.frame_bytes;  // bytes a second
    const uint64_t due = clock.base_ns + (first_byte - clock.base_byte) * 1000000000ull / rate;
    if (now < due) {
        sleep_until_ns(due - now < EARLY_WAIT_MAX_NS ? due : now + EARLY_WAIT_MAX_NS);
        return;
    }
    if (!live.drops_late_bytes.load(std::memory_order_relaxed)) {
        if (now - due > LATE_FORGIVEN_NS) clock = DeviceClock{now, first_byte};
        return;
    }
    uint64_t late_bytes = (now - due) * rate / 1000000000ull;
    late_bytes -= late_bytes % live.frame_bytes;  // whole frames, so the channels stay in place
    uint8_t discard[1024];
    for (uint64_t left = late_bytes; left > 0;) {
        const size_t got = byte_ring_read(&live.ring, discard, left < sizeof discard ? (size_t)left : sizeof discard);
        if (got == 0) break;
        left -= got;
    }
    // What could not be dropped (the ring ran short) is lateness forgiven.
    const uint64_t now_byte = live.ring.read.load(std::memory_order_relaxed);
    if (now_byte - first_byte < late_bytes) clock = DeviceClock{now, now_byte};
}

void SDLCALL audio_callback(void *, Uint8 *stream, int length) {
    if (length <= 0) return;
    if (live.paused.load(std::memory_order_acquire)) {
        memset(stream, live.silence, (size_t)length);
        return;
    }
    if (live.kept_to_clock.load(std::memory_order_acquire)) keep_device_to_clock();
    const uint64_t made = live.requests_made.load(std::memory_order_relaxed);
    DeviceRequest &request = live.requests[made % REQUESTS_KEPT];
    request.first_byte.store(live.ring.read.load(std::memory_order_relaxed), std::memory_order_relaxed);
    request.count.store((uint64_t)length, std::memory_order_relaxed);
    request.time_ns.store(now_ns(), std::memory_order_relaxed);
    live.requests_made.store(made + 1, std::memory_order_release);
    // Whole frames only: the machine may have put out a frame's first channel alone, and a short
    // read padded after it would swap the channels from then on.
    size_t whole = byte_ring_fill(&live.ring);
    whole -= whole % live.frame_bytes;
    byte_ring_read_padded(&live.ring, stream, (size_t)length < whole ? (size_t)length : whole, live.silence);
    if (whole < (size_t)length) {
        memset(stream + whole, live.silence, (size_t)length - whole);
        live.ring.underruns.fetch_add(1, std::memory_order_relaxed);
    }
    wake_machine();
}

void note_no_audio(const char *what) {
    snprintf(live.no_audio_reason, sizeof live.no_audio_reason, "%s", what && *what ? what : "unknown");
}

// The sound libraries under SDL (ALSA above all) print their own complaints on stderr when there
// is no sound card; the reason reaches the program once, through SDL_GetError.
struct QuietStderr {
    int saved;
    QuietStderr() : saved(dup(STDERR_FILENO)) {
        const int null_fd = open("/dev/null", O_WRONLY);
        if (saved >= 0 && null_fd >= 0) dup2(null_fd, STDERR_FILENO);
        if (null_fd >= 0) close(null_fd);
    }
    ~QuietStderr() {
        if (saved < 0) return;
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
};

bool open_device(void) {
    const SdlLibrary *sdl = sdl_library();
    if (!sdl) {
        note_no_audio(sdl_library_error());
        return false;
    }
    QuietStderr quiet;
    // Ctrl-C keeps its ordinary meaning; SDL would otherwise turn it into an event nobody reads.
    sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (sdl->InitSubSystem(SDL_INIT_AUDIO) != 0) {
        note_no_audio(sdl->GetError());
        return false;
    }
    live.sdl = sdl;
    if (!open_device_in_format()) {
        sdl->QuitSubSystem(SDL_INIT_AUDIO);
        live.sdl = nullptr;
        return false;
    }
    const char *driver = sdl->GetCurrentAudioDriver();
    bool kept = false;
    for (const char *name : KEPT_TO_THE_CLOCK)
        if (driver && strcmp(driver, name) == 0) kept = true;
    live.drops_late_bytes.store(kept && strcmp(driver, "dummy") == 0);
    live.kept_to_clock.store(kept);
    live.clock_restart.store(true, std::memory_order_release);
    return true;
}

// The device in the format of the settings, its audio subsystem started.
bool open_device_in_format(void) {
    SDL_AudioSpec want;
    memset(&want, 0, sizeof want);
    want.freq = (int)live.settings.sample_rate;
    want.format = live.settings.bits == 16 ? AUDIO_S16LSB : AUDIO_U8;
    want.channels = live.settings.channels;
    want.samples = (Uint16)live.settings.device_frames;
    want.callback = audio_callback;
    SDL_AudioSpec have;
    // No changes allowed: SDL converts to whatever the device takes, so the callback always
    // deals in the DSP's own bytes.
    live.device = live.sdl->OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!live.device) note_no_audio(live.sdl->GetError());
    return live.device != 0;
}

// The device is closed without being paused first: a paused SDL device goes on playing buffers of
// silence of its own making, one of which can reach the listener (and a capture) between the pause
// and the close, past the ring and its underrun count. Closed while playing, its last requests are
// served by the callback like every other. The machine thread may still be running: it only
// reads has_audio, which is left alone here.
void close_device(void) {
    if (!live.has_audio || !live.device) return;
    live.sdl->CloseAudioDevice(live.device);
    live.sdl->QuitSubSystem(SDL_INIT_AUDIO);
    live.device = 0;
}

// Hands the machine back to simulated time; the device is closed and the machine thread gone.
void release_live(void) {
    cpu_lock_acquire = nullptr;
    cpu_lock_release = nullptr;
    machine_set_audio_sink(AudioSink{nullptr, nullptr});
    live.has_audio = false;
    live.wake_ready = false;
    sem_destroy(&live.wake);
    byte_ring_free(&live.ring);
    is_foreground = false;
}

bool settings_valid(const LiveSettings &s) {
    return s.sample_rate >= RATE_MIN && s.sample_rate <= RATE_MAX && s.device_frames >= 1 &&
           s.device_frames <= DEVICE_FRAMES_MAX && s.lead_frames >= 1 &&
           s.lead_frames <= LEAD_FRAMES_MAX && s.slice_frames >= 1 &&
           s.slice_frames <= s.lead_frames && (s.channels == 1 || s.channels == 2) &&
           (s.bits == 8 || s.bits == 16);
}

}  // namespace

LiveSettings live_settings(uint32_t sample_rate) {
    // DEVICE_BUFFER_TENTHS_MS, rounded up to a whole frame.
    const uint32_t device = (uint32_t)(((uint64_t)sample_rate * DEVICE_BUFFER_TENTHS_MS + 9999) / 10000);
    LiveSettings settings = {sample_rate, device, device + LEAD_SLICES * SLICE_FRAMES, SLICE_FRAMES};
    const char *lead = getenv("MODPLAYER_AUDIO_LEAD_MS");
    if (lead && live_lead_ms_valid(lead)) {
        settings.lead_frames = (uint32_t)(strtoul(lead, nullptr, 10) * sample_rate / 1000);
        if (settings.lead_frames < settings.slice_frames) settings.lead_frames = settings.slice_frames;
    }
    return settings;
}

bool live_lead_ms_valid(const char *milliseconds) {
    if (!milliseconds || *milliseconds < '0' || *milliseconds > '9') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long ms = strtoul(milliseconds, &end, 10);
    return *end == '\0' && errno == 0 && ms >= LIVE_LEAD_MS_MIN && ms <= LIVE_LEAD_MS_MAX;
}

bool live_start(const LiveSettings &settings) {
    if (live.running || !settings_valid(settings)) return false;
    // Room for the lead, a slice of overshoot and a device's worth, with plenty to spare, in the
    // largest frames at the highest rate (a format the card starts later).
    const LiveSettings widest = settings.sample_rate < FORMAT_RATE_MAX ? live_settings(FORMAT_RATE_MAX) : settings;
    const uint32_t frames = widest.lead_frames > settings.lead_frames ? widest.lead_frames : settings.lead_frames;
    if (!byte_ring_init(&live.ring, 2 * FRAME_BYTES_MAX * (frames + widest.slice_frames + widest.device_frames)))
        return false;
    if (sem_init(&live.wake, 0, 0) != 0) {
        byte_ring_free(&live.ring);
        return false;
    }
    live.wake_ready = true;
    take_format(settings);
    live.format_pending.store(false);
    live.wall_clock_restart = false;
    live.kept_to_clock.store(false);
    live.stopping.store(false);
    live.paused.store(false);
    live.underruns_at_stop = 0;
    live.requests_made.store(0);
    live.no_audio_reason[0] = '\0';
    live.has_audio = open_device();

    machine_set_audio_sink(AudioSink{ring_sink_write, &live.ring, ring_sink_format});
    is_foreground = true;
    cpu_lock_acquire = lock_acquire;
    cpu_lock_release = lock_release;

    // The device starts with a full lead, so its first request finds the machine's first bytes.
    lock_acquire();
    while (byte_ring_fill(&live.ring) < live.settings.lead_frames * live.frame_bytes) {
        run_slice();
        if (live.format_pending.load(std::memory_order_acquire)) change_format();
    }
    lock_release();

    try {
        live.machine_thread = std::thread(machine_loop);
    } catch (const std::system_error &) {
        close_device();
        release_live();
        return false;
    }
    if (live.has_audio) live.sdl->PauseAudioDevice(live.device, 0);
    live.running = true;
    return true;
}

void live_stop(void) {
    if (!live.running) return;
    // The device goes first, while the machine thread still keeps the ring topped up, so its last
    // requests find their bytes; once the close returns the callback has run for the last time.
    close_device();
    live.stopping.store(true, std::memory_order_release);
    wake_machine();
    live.machine_thread.join();
    live.underruns_at_stop = live.ring.underruns.load();
    release_live();
    live.service = nullptr;
    live.running = false;
}

bool live_running(void) { return live.running; }
bool live_has_audio(void) { return live.running && live.has_audio; }
const char *live_no_audio_reason(void) { return live.no_audio_reason; }

void live_pause(bool paused) {
    if (!live.running) return;
    live.paused.store(paused, std::memory_order_release);
    if (!paused) {
        // A device kept to the clock counts its time afresh: the pause is not lateness.
        live.clock_restart.store(true, std::memory_order_release);
        wake_machine();
        return;
    }
    // Taking the machine lock and the device's lock once waits out a slice and a callback already
    // under way, so from here on the clock stands still and the ring is left as it is.
    lock_acquire();
    lock_release();
    if (live.has_audio) {
        live.sdl->LockAudioDevice(live.device);
        live.sdl->UnlockAudioDevice(live.device);
    }
}

bool live_paused(void) { return live.running && live.paused.load(std::memory_order_acquire); }

uint64_t live_underruns(void) {
    return live.running ? live.ring.underruns.load(std::memory_order_relaxed) : live.underruns_at_stop;
}

uint64_t live_bytes_made(void) { return live.running ? live.ring.written.load(std::memory_order_acquire) : 0; }
uint64_t live_bytes_heard(void) { return live.running ? live.ring.read.load(std::memory_order_acquire) : 0; }

uint32_t live_frames_behind(void) {
    if (!live.running) return 0;
    const uint64_t queued = live_bytes_made() - live_bytes_heard();
    return (uint32_t)(queued / live.frame_bytes) + (live.has_audio ? live.settings.device_frames : 0);
}

uint32_t live_device_latency_ms(void) {
    if (!live.running || !live.has_audio) return 0;
    return (uint32_t)((uint64_t)live.settings.device_frames * 1000 / live.settings.sample_rate);
}

bool live_device_request_of(uint64_t byte, uint64_t *time_ns, uint64_t *first_byte) {
    if (!live.running || !live.has_audio) return false;
    const uint64_t made = live.requests_made.load(std::memory_order_acquire);
    const uint64_t kept = made < REQUESTS_KEPT ? made : REQUESTS_KEPT;
    for (uint64_t back = 1; back <= kept; ++back) {
        const DeviceRequest &request = live.requests[(made - back) % REQUESTS_KEPT];
        const uint64_t first = request.first_byte.load(std::memory_order_relaxed);
        const uint64_t count = request.count.load(std::memory_order_relaxed);
        const uint64_t time = request.time_ns.load(std::memory_order_relaxed);
        if (byte < first || byte >= first + count) continue;
        // Written over while it was read: too old to tell.
        if (live.requests_made.load(std::memory_order_acquire) - (made - back) >= REQUESTS_KEPT) return false;
        *time_ns = time;
        *first_byte = first;
        return true;
    }
    return false;
}

void live_set_foreground_service(void (*service)(void)) {
    live.service_holds_clock.store(false, std::memory_order_release);
    live.service = service;
    live.last_service_ns = 0;
    live.accesses_since_check = 0;
    if (live.wake_ready) wake_machine();
}

void live_set_foreground_poll(void (*poll)(void)) {
    live_set_foreground_service(poll);
    if (!poll) return;
    live.clock_allowed.store(
        live.ring.written.load(std::memory_order_acquire) + POLL_SLACK_FRAMES * live.frame_bytes,
        std::memory_order_release);
    live.service_holds_clock.store(true, std::memory_order_release);
}

void live_wait_ms(uint32_t milliseconds) {
    const uint64_t end = now_ns() + milliseconds * NS_PER_MS;
    for (;;) {
        uint64_t now = now_ns();
        if (live.service) {
            run_service(now);
            now = now_ns();
        }
        if (now >= end) return;
        const uint64_t left_ms = (end - now + NS_PER_MS - 1) / NS_PER_MS;
        sleep_ms(left_ms < WAIT_STEP_MS ? (uint32_t)left_ms : WAIT_STEP_MS);
    }
}
