// The sixteen effect commands: one row-tick and one other-tick action each.
#pragma once
#include <stdint.h>
#include "player/sequencer.h"

// channel: 0 .. 7 (its voice has the same number); effect_word: parameter low, command high.
typedef void (*EffectAction)(uint8_t channel, ChannelState *state, uint16_t effect_word);

extern const EffectAction RowTickEffects[16];
extern const EffectAction OtherTickEffects[16];
