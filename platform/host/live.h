// Live time: the modelled PC's clock paced by a real audio device, for programs that are played
// rather than rendered (the demo, modplay without -o).
//
// A machine thread advances the clock in small slices while holding the machine lock; the bytes
// the DSP plays go through a lock-free ring to an SDL audio device, whose callback only takes
// bytes from the ring and wakes the machine thread. The machine keeps the ring topped up to a
// small lead over the device, so the device's demand is the clock. With no audio device, the
// wall clock paces the machine instead and nothing is heard.
//
// The foreground (the program's flow, on the thread that started live time) goes on using port
// I/O and the interrupt gate as it would on the PC: each port access takes the machine lock, and
// the gate holds it from interrupts_disable to interrupts_enable, so no handler runs while the
// gate is closed and pending interrupts are taken when it opens. Nothing of this exists in
// simulated time.
//
// While live time runs, the foreground reads the machine's own state (machine_time,
// machine_samples_played, the player's records) only with the gate closed, and never advances the
// clock itself.
#pragma once
#include <stdint.h>

struct LiveSettings {
    uint32_t sample_rate;    // Hz the device is opened at: the rate the DSP really plays
    uint32_t device_frames;  // the device's buffer, in frames (SDL may round it)
    uint32_t lead_frames;    // how far the machine runs ahead of what the device has taken
    uint32_t slice_frames;   // the clock's step while it catches up
    // The card's format the device is opened in: unsigned 8-bit or signed 16-bit samples, 1 or 2
    // channels. When the card starts to play another (the sink is told), the device is opened
    // again in that one, at its rate, by the machine thread; the bytes of the old format still
    // waiting for the device are dropped then (a start's silence, at most a lead's worth).
    uint8_t channels = 1;
    uint8_t bits = 8;
};

// A device buffer of 9.5 ms (212 samples at 22222 Hz), slices of 64 samples and a lead of the
// buffer and three slices (18 ms): a voice_play is heard about 61 ms later on average, most of it
// the DMA buffer's half-and-half refill (bench/bench_latency.cpp). A heavily loaded machine can
// buy more room with a longer lead: MODPLAYER_AUDIO_LEAD_MS=10 .. 2000 in the environment.
LiveSettings live_settings(uint32_t sample_rate);

// The lead a setting may ask for; a value outside this range is not used.
constexpr unsigned long LIVE_LEAD_MS_MIN = 10;
constexpr unsigned long LIVE_LEAD_MS_MAX = 2000;
// True when `milliseconds` is a whole number in that range, as MODPLAYER_AUDIO_LEAD_MS must be.
bool live_lead_ms_valid(const char *milliseconds);

// Starts live time on the machine as it stands (powered on with machine_reset): opens the audio
// device, runs the clock up to the lead, then starts the machine thread and the device. Without an
// audio device (none, or SDL cannot open one) it goes on paced by the wall clock. SDL's "dummy"
// and "disk" drivers, which are no sound card and pull at a pace of their own, are kept to the
// host's monotonic clock, so the music keeps its speed under them too.
// Result: false when live time is already running, the settings are out of range or the ring or
// thread cannot be had (nothing is then started).
bool live_start(const LiveSettings &settings);

// Stops the device and the machine thread and closes the audio; the machine keeps its state and is
// back in simulated time. Call it from the foreground with the interrupt gate open.
void live_stop(void);

bool live_running(void);
bool live_has_audio(void);             // false: paced by the wall clock, unheard
const char *live_no_audio_reason(void); // why there is no audio device ("" when there is one)

// A paused machine's clock stands still from the moment live_pause(true) returns; the device plays
// silence meanwhile.
void live_pause(bool paused);
bool live_paused(void);

uint64_t live_underruns(void);   // device requests that found the ring short, since live_start
uint64_t live_bytes_made(void);  // bytes the machine has put out for the device since live_start
uint64_t live_bytes_heard(void); // of those, bytes handed to the device
// What the audio path holds beyond the DSP, in frames of the format playing: what is made and not
// yet handed to the device, and the device's own buffer. With the interrupt gate closed.
uint32_t live_frames_behind(void);
uint32_t live_device_latency_ms(void);  // what the device itself holds once handed bytes

// For measuring latency: the device request that took the byte with this index (bytes counted
// as live_bytes_heard counts them), its CLOCK_MONOTONIC time in ns and the index of the first
// byte it took. Result: false when no such request has come yet, it is no longer among the
// latest 256, or there is no device. Any thread.
bool live_device_request_of(uint64_t byte, uint64_t *time_ns, uint64_t *first_byte);

// A function the foreground wants called every few milliseconds while it is busy (a window's
// event pump and presents): called from live_wait_ms and, at most every 16 ms, after a port
// access of the foreground made with the gate open. Null: none.
void live_set_foreground_service(void (*service)(void));

// The same for a foreground poll that renders the music (player_poll): on a PC the program's own
// loop calls it and nothing else holds that loop up, but a host thread can be descheduled for
// longer than the card takes to play half the DMA buffer, and the card would then play a stale
// half. So the clock waits for the poll instead, as far as a longer lead than the default
// (MODPLAYER_AUDIO_LEAD_MS) allows: it runs no more than a quarter of the DMA buffer past the
// poll's last return while the ring holds more than half the lead and more than the default
// lead, and on when it holds less.
// A poll that does not come in time (a game's loop held up) therefore never leaves the device
// without sound: the card plays a stale half, as a PC's does. Null: none.
void live_set_foreground_poll(void (*poll)(void));

// Waits in real time, calling the foreground service meanwhile (the console's wait in live time).
void live_wait_ms(uint32_t milliseconds);
