// The environment settings the host programs (the demo, modplay) read, checked in one place so
// that a setting they cannot use is named before anything starts.
#pragma once
#include <stdint.h>

#include <string>

// Why BLASTER or MODPLAYER_AUDIO_LEAD_MS cannot be used, as one line naming the variable and its
// value (long values cut); "" when both are usable or unset. `live`: the program plays in real
// time, so the audio lead counts too.
std::string settings_problem(bool live);

// Powers the modelled PC on with the card BLASTER describes (the default card when it is unset,
// none when it is empty).
// Check settings_problem first: a malformed BLASTER leaves the PC without a card.
void settings_reset_machine(void);

// card_dma_channel_setting (platform/platform.h) answers from BLASTER, as machine_reset read it.
