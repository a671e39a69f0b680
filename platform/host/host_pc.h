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
// also builds its pitch and tempo).
//
// Foreground only, from the program's main thread; not while another start is in force.
#pragma once
#include <stdint.h>

// Powers the PC on and starts live time. Result: true (with or without sound); false when BLASTER
// or MODPLAYER_AUDIO_LEAD_MS cannot be used, the mixing rate is not one the card plays
// (3892 .. 35714 Hz, as player_start takes), a start is already in force or live time cannot
// start; host_pc_message then says why and nothing is left running.
bool host_pc_start(uint32_t mix_rate);

// Powers the PC on for rendering into a WAV file (mono, unsigned 8-bit). Result: true; false when
// BLASTER cannot be read, the rate is not 3892 .. 35714 Hz, a start is in force or the file cannot
// be created (host_pc_message says why; nothing is created).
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
