// Why the last load or start failed. The calls keep their own results (null, -1, false); this
// only adds the reason, for a program that wants to say more than "cannot load".
//
// Every load (song_load*, sound_load*), player_start and song_loudest_volume sets the reason:
// PLAYER_FAILURE_NONE on success, one of the others on failure; player_output_check sets it when
// it finds the card taking no data. Foreground only, like the calls
// that set it.
#pragma once
#include <stdint.h>

enum PlayerFailure : uint8_t {
    PLAYER_FAILURE_NONE = 0,
    PLAYER_FAILURE_NO_FILE = 1,        // no such file or folder (on DOS: any name DOS refuses)
    PLAYER_FAILURE_READ = 2,           // the file could not be read (a folder, no permission, an I/O error)
    PLAYER_FAILURE_NOT_A_MOD = 3,      // no format tag this loader knows
    PLAYER_FAILURE_NOT_A_WAV = 4,      // not a RIFF WAVE file
    PLAYER_FAILURE_UNSUPPORTED = 5,    // a format or a variant of one that is not played
    PLAYER_FAILURE_TRUNCATED = 6,      // shorter than its header says, or a field out of range
    PLAYER_FAILURE_TOO_LARGE = 7,      // larger than the player takes
    PLAYER_FAILURE_OUT_OF_MEMORY = 8,  // an allocation failed
    PLAYER_FAILURE_BAD_ARGUMENT = 9,   // a null pointer or a value outside the documented range
    PLAYER_FAILURE_NO_CARD = 10,       // the Sound Blaster did not answer
    PLAYER_FAILURE_RATE = 11,          // a mixing rate the card cannot play
    PLAYER_FAILURE_BUSY = 12,          // the output is already open
    PLAYER_FAILURE_NO_TRANSFER = 13,   // the card took no data for a second (player_output_check):
                                       // it is not on the DMA channel it was given
};

// The reason the last load or start failed, or PLAYER_FAILURE_NONE after a success.
PlayerFailure player_last_failure(void);

// A short English phrase for a reason ("no such file", ...), never null; an unknown value gives
// "unknown failure".
const char *player_failure_text(PlayerFailure failure);

// Sets the reason: for the library's loaders and start, not for the game.
void player_set_failure(PlayerFailure failure);
