// What the renderer calls once per tick: the sequencer's player_tick, or a program's own.
#pragma once

typedef void (*TickHandler)(void);

// The handler the renderer calls from the next tick on: player_tick (player_start installs it),
// or a program's own that calls it (to watch the song tick by tick). One store.
void set_tick_handler(TickHandler handler);
