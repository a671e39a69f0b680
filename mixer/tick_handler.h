// What the renderer calls once per tick: the sequencer's player_tick, or a program's own.
#pragma once

typedef void (*TickHandler)(void);
