// The modelled PC for a Linux program that uses the player: what a real PC's power switch and
// start-up do, in two calls. Between them the program is written exactly as for DOS: card_detect,
// song_load, player_start, voice_play, console_wait_ms, player_stop ...
//
//   host_pc_start(22222)            plays live: the Sound Blaster's output goes to the audio
//                                   device, or, when there is none, the clock is paced by the
//                                   wall clock and nothing is heard (host_pc_has_sound says which)
//   host_pc_start_wav("out.wav", 22222)
//                                   renders instead: no device, no real time; each
//                                   console_wait_ms runs the PC forward by that long in simulated
//                                   time, and everything the DSP plays goes to the WAV file
//
// Both power the PC on afresh with the card that the BLASTER variable describes (A220 I7 D1 when
// it is unset, as on a PC with a Sound Blaster; an empty value means no card). The mixing rate is
// the one the program will pass to player_start: it sets the rate the device is opened at or the
// WAV's rate (what the DSP really plays, 1000000 / (256 - time constant), for which the player
// also builds its pitch and tempo). An output format chosen before (player_set_output_format)
// opens the device, or writes the WAV, in that format; when the card then plays another one (a
// start it refused, and the program's fallback), the device and the WAV follow what it plays.
//
// Foreground only, from the program's main thread; not while another start is in force.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// Powers the PC on and starts live time. Result: true (with or without sound); false when BLASTER
// or MODPLAYER_AUDIO_LEAD_MS cannot be used, the mixing rate is not one a card plays
// (3892 .. 44100 Hz; above 35714 Hz only in an output format), a start is already in force or
// live time cannot start; host_pc_message then says why and nothing is left running.
bool host_pc_start(uint32_t mix_rate);

// Powers the PC on for rendering into a WAV file (mono, unsigned 8-bit, or the format the card
// plays). Result: true; false when BLASTER cannot be read, the rate is not 3892 .. 44100 Hz, a
// start is in force or the file cannot be created (host_pc_message says why; nothing is created).
bool host_pc_start_wav(const char *wav_path, uint32_t mix_rate);

// Live time with an audio device: true; paced silence or a WAV render: false.
bool host_pc_has_sound(void);

// Why the last start or stop failed, or, after a live start without sound, why there is none.
// "" when there is nothing to say. Every false result of these calls leaves a message here.
const char *host_pc_message(void);

// Ends what host_pc_start* began: live time stops (the audio device closes) or the WAV file is
// completed. A player still running is stopped first (player_stop), as the PC's last act: from
// then on the music calls say that no song is playing (music_position gives -1); the song itself
// is the program's to free. Result: true; false when the WAV file could not be written whole (a
// regular file is then removed) or nothing is started (never, or stopped already), with
// host_pc_message saying which.
bool host_pc_stop(void);

// The rate the DSP really plays for a mixing rate: 1000000 / (256 - time constant) in whole Hz
// (output/dsp_rate.h); 0 for a rate the card does not play.
uint32_t host_pc_dsp_rate(uint32_t mix_rate);

// ---- For a player program that drives the PC song by song (modplay) ----------------------------
// Such a program powers the PC on afresh for each song and each render, renders in simulated time
// on its own thread, plays live, and reads keys one by one; these calls are that, in place of
// host_pc_start* (which they do not mix with). Foreground, from the program's main thread.

// Why BLASTER (and, when `live`, MODPLAYER_AUDIO_LEAD_MS) cannot be used: one line naming the
// variable and its value; "" when they can. The text stays until the next call.
const char *host_pc_settings_problem(bool live);

// A freshly reset PC with the card BLASTER describes, in simulated time, its DSP's bytes dropped.
void host_pc_reset(void);

// Simulated time: where the DSP's bytes go (null: dropped), running the PC on by a number of the
// DSP's samples, and the samples it has played since the reset.
typedef void (*HostPcAudio)(void *context, const uint8_t *bytes, size_t count);
void host_pc_set_audio(HostPcAudio audio, void *context);
void host_pc_run_samples(uint64_t samples);
uint64_t host_pc_samples_played(void);

// The DSP's bytes written as a mono unsigned 8-bit WAV at `dsp_rate` (or in the format the card
// plays, at its rate) into an open file, which becomes the WAV's (on a false result it stays the caller's). Result: true; false when the
// header could not be written. The end puts the sizes in, closes the file and drops the bytes
// again. Result: true when every byte was written and the file closed.
bool host_pc_wav_begin(FILE *file, uint32_t dsp_rate);
bool host_pc_wav_end(void);

// Live time on the PC as it stands (after host_pc_reset and the program's player_start): the
// DSP's bytes go to the audio device, opened in the format the card plays, (or, without one, are paced by the wall clock), console_wait_ms
// waits in live time, and music_position answers for what the device has played. Result: true;
// false when live time cannot start (host_pc_message says why).
bool host_pc_live_start(uint32_t dsp_rate);
void host_pc_live_stop(void);
// Ctrl-Z: the PC's clock stands still while paused (the device plays silence).
void host_pc_live_pause(bool paused);
bool host_pc_live_paused(void);
// Waits until the device has played what the PC made, at most `ms_max` milliseconds (and then
// what the device itself holds).
void host_pc_live_drain(uint32_t ms_max);
// Device requests that found nothing ready, since host_pc_live_start.
uint64_t host_pc_live_underruns(void);
// A foreground poll that renders (player_poll for a polling start): live time calls it from its
// waits and never runs more than a quarter of the DMA buffer past its last return. Null: none.
void host_pc_live_set_poll(void (*poll)(void));

// The terminal on standard input: raw now (no echo; console_read_key's keys one by one), given
// back, and whether a key waits (queued, or typed and not read yet).
void host_pc_take_terminal(void);
void host_pc_restore_terminal(void);
bool host_pc_key_waiting(void);

// Why `path` cannot be read as a file (a folder, a FIFO, a device, or the system's reason), as a
// phrase to follow the path; "" for a regular file. It only looks, so a FIFO never blocks it. The
// text stays until the next call.
const char *host_pc_file_refusal(const char *path);
