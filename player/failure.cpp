/*
 * Holds a single last failure reason, which each set overwrites and reading does not clear, and
 * turns reasons into fixed phrases.
 */
#include "player/failure.h"

namespace {

PlayerFailure last_failure = PLAYER_FAILURE_NONE;

// Indexed by PlayerFailure; phrases short enough to follow a file name on one 80-column line.
const char *const FAILURE_TEXTS[] = {
    "no failure",
    "no such file",
    "the file cannot be read",
    "not a MOD file",
    "not a WAV file",
    "a format or variant that is not played",
    "truncated or damaged",
    "too large",
    "out of memory",
    "an argument out of range",
    "no Sound Blaster answered",
    "a mixing rate the card cannot play",
    "the output is already open",
    "the card takes no data",
};

}  // namespace

PlayerFailure player_last_failure(void) { return last_failure; }

const char *player_failure_text(PlayerFailure failure) {
    // The bound comes from the table's own length: its 14 phrases cover 0 .. 13, so a value of 14
    // or more never indexes past the end.
    if ((unsigned)failure >= sizeof FAILURE_TEXTS / sizeof FAILURE_TEXTS[0]) return "unknown failure";
    return FAILURE_TEXTS[failure];
}

void player_set_failure(PlayerFailure failure) { last_failure = failure; }
