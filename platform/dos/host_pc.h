// The PC's power switch on DOS: the calls a Linux program makes to power the modelled PC on and
// off (platform/host/host_pc.h), in the form a real PC gives them, so that a game's source builds
// for both unchanged. On a PC the start-up has already done what they stand for: starting succeeds
// at once, sound is the card's (card_detect finds it or says there is none), and there is nothing
// to report or to stop.
#pragma once
#include <stdint.h>

inline bool host_pc_start(uint32_t) { return true; }
inline bool host_pc_has_sound(void) { return true; }
inline const char *host_pc_message(void) { return ""; }
inline bool host_pc_stop(void) { return true; }
