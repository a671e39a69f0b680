// Powering the modelled PC on and off for a library user, live or into a WAV file.
#include "platform/host/host_pc.h"

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "output/dsp_rate.h"
#include "output/output_format.h"  // OUTPUT_FORMAT_RATE_MAX only: no call of it is linked here
#include "output/output_state.h"
#include "platform/host/audio_sink.h"
#include "platform/host/console.h"
#include "platform/host/file_kind.h"
#include "platform/host/live.h"
#include "platform/host/machine.h"
#include "platform/host/settings.h"
#include "platform/host/sim_clock.h"
#include "player/music.h"
#include "player/sequencer.h"

namespace {

// Off before the first start, and again after each stop (which host_pc_stop tells apart).
enum class Mode { never_started, live, wav, stopped };

struct HostPc {
    Mode mode;
    WavSink wav;
    std::string wav_path;
    char message[320];
};

HostPc host;

void say(const char *format, const char *detail) { snprintf(host.message, sizeof host.message, format, detail); }

bool power_on(uint32_t mix_rate, bool live) {
    host.message[0] = '\0';
    if (host.mode == Mode::live || host.mode == Mode::wav) {
        say("%s", "the modelled PC is already started (call host_pc_stop first)");
        return false;
    }
    if (!dsp_rate_playable(mix_rate) && (mix_rate < DSP_RATE_MIN || mix_rate > OUTPUT_FORMAT_RATE_MAX)) {
        say("%s", "the mixing rate must be 3892 .. 44100 Hz, the rates a Sound Blaster plays");
        return false;
    }
    const std::string problem = settings_problem(live);
    if (!problem.empty()) {
        say("%s", problem.c_str());
        return false;
    }
    settings_reset_machine();
    return true;
}

// What the audio path holds beyond the DSP, read with the interrupt gate closed, so the machine
// thread stands still.
uint32_t live_samples_behind(void) { return live_frames_behind(); }

// The rate a start at `mix_rate` plays: the fixed format's card rate, or above its rates the rate
// itself (an output format's). The device opens in 8-bit mono at it and follows the format the
// card then plays; the output formats' code stays out of a program that never chooses one.
uint32_t start_rate(uint32_t mix_rate) {
    return dsp_rate_playable(mix_rate) ? dsp_rate_played((uint16_t)mix_rate) : mix_rate;
}

// A wait in a WAV render: the PC runs that long in simulated time.
void simulated_wait(uint32_t milliseconds) {
    machine_advance((uint64_t)milliseconds * (SIM_UNITS_PER_SECOND / 1000));
}

}  // namespace

uint32_t host_pc_dsp_rate(uint32_t mix_rate) {
    return dsp_rate_playable(mix_rate) ? dsp_rate_played((uint16_t)mix_rate) : 0;
}

bool host_pc_start(uint32_t mix_rate) {
    if (!power_on(mix_rate, true)) return false;
    const LiveSettings settings = live_settings(start_rate(mix_rate));
    if (!live_start(settings)) {
        say("%s", "cannot start the modelled PC's clock (no thread, or no memory for its audio ring)");
        return false;
    }
    if (!live_has_audio()) say("no audio device (%s): the music runs unheard", live_no_audio_reason());
    console_set_wait(live_wait_ms);
    music_set_output_delay(live_samples_behind);
    host.mode = Mode::live;
    return true;
}

bool host_pc_start_wav(const char *wav_path, uint32_t mix_rate) {
    if (!wav_path || !*wav_path) {
        host.message[0] = '\0';
        say("%s", "no WAV file name given");
        return false;
    }
    if (!power_on(mix_rate, false)) return false;
    if (!wav_sink_open(&host.wav, wav_path, start_rate(mix_rate))) {
        say("%s: cannot create the file", wav_path);
        return false;
    }
    host.wav_path = wav_path;
    machine_set_audio_sink(wav_sink(&host.wav));
    console_set_wait(simulated_wait);
    host.mode = Mode::wav;
    return true;
}

bool driven_live(void);
bool host_pc_has_sound(void) { return (host.mode == Mode::live || driven_live()) && live_has_audio(); }

const char *host_pc_message(void) { return host.message; }

bool host_pc_stop(void) {
    const Mode mode = host.mode;
    host.message[0] = '\0';
    if (mode != Mode::live && mode != Mode::wav) {
        say("%s", mode == Mode::stopped ? "the modelled PC is already stopped"
                                        : "the modelled PC was never started (host_pc_start first)");
        return false;
    }
    // The player goes first, while the PC it plays on still runs: its card is then left as on a
    // PC, and the music calls say that no song plays instead of reading a frozen position.
    if (output_state.is_open) player_stop();
    host.mode = Mode::stopped;
    console_set_wait(nullptr);
    if (mode == Mode::live) {
        music_set_output_delay(nullptr);
        live_stop();
        return true;
    }
    machine_set_audio_sink(AudioSink{nullptr, nullptr});
    if (wav_sink_close(&host.wav)) return true;
    say("%s: the WAV file could not be written whole (a full disk?); a regular file is removed",
        host.wav_path.c_str());
    return false;
}

// ---- For a player program that drives the PC song by song ----------------------------------------
namespace {

struct Driven {
    std::string text;       // the last settings problem or file refusal
    WavSink wav;
    bool wav_open;
    bool live;
};

Driven driven;

struct AudioHandoff {
    HostPcAudio audio;
    void *context;
};
AudioHandoff handoff;

void hand_audio(void *context, const uint8_t *bytes, size_t count) {
    const AudioHandoff *to = (const AudioHandoff *)context;
    to->audio(to->context, bytes, count);
}

uint32_t driven_samples_behind(void) { return live_frames_behind(); }

}  // namespace

const char *host_pc_settings_problem(bool live) {
    driven.text = settings_problem(live);
    return driven.text.c_str();
}

// In simulated time the program's waits run the PC on: the Pro's silent first byte is played
// while player_start waits for it, as on a PC (a wall-clock wait left it unplayed, and the
// stereo came out with its channels swapped).
void host_pc_reset(void) {
    settings_reset_machine();
    console_set_wait(simulated_wait);
}

void host_pc_set_audio(HostPcAudio audio, void *context) {
    handoff = AudioHandoff{audio, context};
    machine_set_audio_sink(audio ? AudioSink{hand_audio, &handoff} : AudioSink{nullptr, nullptr});
}

void host_pc_run_samples(uint64_t samples) { machine_advance_samples(samples); }

uint64_t host_pc_samples_played(void) { return machine_samples_played(); }

bool host_pc_wav_begin(FILE *file, uint32_t dsp_rate) {
    driven.wav_open = wav_sink_open_stream(&driven.wav, file, dsp_rate);
    if (driven.wav_open) machine_set_audio_sink(wav_sink(&driven.wav));
    return driven.wav_open;
}

bool host_pc_wav_end(void) {
    machine_set_audio_sink(AudioSink{nullptr, nullptr});
    if (!driven.wav_open) return false;
    driven.wav_open = false;
    return wav_sink_close(&driven.wav);
}

bool host_pc_live_start(uint32_t dsp_rate) {
    host.message[0] = '\0';
    // Installed before the clock runs, while no tick can ask for it.
    // The card has been started: the device opens in what it plays.
    LiveSettings settings = live_settings(dsp_rate);
    const SbDspOutputFormat playing = machine_output_format();
    settings.channels = playing.channels;
    settings.bits = playing.bits;
    music_set_output_delay(driven_samples_behind);
    if (!live_start(settings)) {
        music_set_output_delay(nullptr);
        say("%s", "cannot start the modelled PC's clock (no thread, or no memory for its audio ring)");
        return false;
    }
    if (!live_has_audio()) say("%s", live_no_audio_reason());
    console_set_wait(live_wait_ms);
    driven.live = true;
    return true;
}

bool driven_live(void) { return driven.live; }

void host_pc_live_stop(void) {
    driven.live = false;
    console_set_wait(nullptr);
    live_set_foreground_service(nullptr);
    live_stop();
    music_set_output_delay(nullptr);
}

void host_pc_live_pause(bool paused) { live_pause(paused); }
bool host_pc_live_paused(void) { return live_paused(); }

void host_pc_live_drain(uint32_t ms_max) {
    const uint64_t made = live_bytes_made();
    for (uint32_t waited = 0; live_bytes_heard() < made && waited < ms_max; waited += 5) live_wait_ms(5);
    live_wait_ms(live_device_latency_ms());
}

uint64_t host_pc_live_underruns(void) { return live_underruns(); }

void host_pc_live_set_poll(void (*poll)(void)) { live_set_foreground_poll(poll); }

void host_pc_take_terminal(void) { console_take_terminal(); }
void host_pc_restore_terminal(void) { console_restore_terminal(); }

bool host_pc_key_waiting(void) {
    if (console_queued_keys() > 0) return true;
    struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
}

const char *host_pc_file_refusal(const char *path) {
    driven.text = file_refusal(path);
    return driven.text.c_str();
}
