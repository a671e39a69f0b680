// The tick sequencer: walks orders, rows and ticks of a Song and writes the voice table.
#pragma once
#include <stdint.h>
#include "player/song.h"

constexpr int CHANNEL_COUNT_MAX = 8;

struct ChannelState {
    uint16_t note;                 // latest note index, 0 until the first note
    int16_t period;                // current period, compared signed
    uint8_t instrument;            // latest sample number, 0 until the first one
    uint8_t volume;                // 0 .. 64
    uint16_t effect_word;          // parameter in the low byte, command in the high byte
    int16_t porta_target;          // tone portamento target period, compared signed
    uint8_t porta_speed;           // remembered tone portamento speed
    uint8_t vibrato_param;         // remembered speed (high nibble) and depth (low nibble)
    uint8_t vibrato_position;
    uint8_t tremolo_param;
    uint8_t tremolo_position;
    uint16_t arpeggio_periods[3];  // the first is the one sounding
};

struct PlayerState {
    Song *song;
    PatternCell *row_pointer;      // first cell of the next row to read
    uint8_t order_position;        // next order to start
    uint8_t song_length;
    uint8_t row;                   // rows already read, 0 .. 64; 64 starts the next order
    uint8_t speed;                 // ticks per row, 1 .. 31
    int8_t tick_counter;           // ticks left in the row, tested signed
    uint8_t tempo;                 // 32 .. 255
    uint8_t music_volume;          // master volume of the song voices
    uint8_t sound_volume;          // master volume of the voices above the song channels
    uint16_t channel_count;        // 0 without a song
    ChannelState channels[CHANNEL_COUNT_MAX];
};

extern PlayerState player_state;

// Opens the output device and starts playing the song (null: sounds only) on voice_count voices,
// 1 .. VOICE_COUNT_MAX (16; the song's channels are the first, the voices above them are free
// for sounds). The mixing rate must be one the card plays: 3892 .. 35714 Hz in the fixed format
// (output/dsp_rate.h), up to 44100 Hz in a chosen format (output/output_format.h); pitch and
// tempo follow the rate it really plays for it. Result: 0 on success, -1 when the device could not be opened (nothing is
// then changed; player_last_failure says why: the rate, no card, busy, ...).
// Foreground only; the song must stay loaded until player_stop.
int32_t player_start(Song *song, uint8_t voice_count, uint16_t mix_rate, uint16_t port, uint8_t irq,
                     uint8_t dma_channel, uint8_t polling);

// Removes the tick handler, then closes the output device. The song is not freed. Foreground
// only; a second call does nothing.
void player_stop(void);

// What player_start does once the device is open: builds StepTable for the rate the card plays
// for mix_rate (output_rate_played), resets the state and, with a song, installs player_tick at
// tempo 125. Tests drive the sequencer through it without a device.
void player_start_sequencer(Song *song, uint16_t mix_rate);

// The renderer's tick handler: one call per tick, inside the renderer (the timer interrupt or
// player_poll). Not for the game. It plays the tick in the replay mode the song was started in
// (player/replay_mode.h).
void player_tick(void);

// Starts the song playing over at order 0 in the mode it was started in, as player_start does,
// but keeping both master volumes, StepTable and the tick handler installed (a program's own
// handler that calls player_tick stays). The song's voices fall silent until its first notes.
// Result: 0; -1 when no song plays. player_restart_song is for the foreground (it disables
// interrupts around its work); player_restart_song_in_tick is for a tick handler.
int32_t player_restart_song(void);
int32_t player_restart_song_in_tick(void);

// Makes the next tick a row tick that starts the order at its row 0 (ProTracker mode drops the
// pattern delays and loops in progress). Result: 0; -1 when no song plays or the order is not
// below the song's length (nothing changes). From a tick handler, or from the foreground with
// interrupts disabled around the call.
int32_t player_move_to_order(uint8_t order);

// Silences the song's voices (0 .. channel_count - 1): they play nothing until the song's next
// notes. The voices above them (sounds) go on. From a tick handler, or from the foreground with
// interrupts disabled around the call.
void player_silence_song_voices(void);

// Row-tick work of one song channel with its cell of the current row.
void channel_row_tick(uint8_t channel, const PatternCell *cell);

// Other-tick work of one song channel.
void channel_other_tick(uint8_t channel);
