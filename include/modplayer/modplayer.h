// The player library for a game: this one header brings every public call.
//
//   #include <modplayer/modplayer.h>
//
// Its #include lines are the list of public headers, which scripts/ci-layers reads: tools/
// include only these (and their own files and C and C++ headers).
#pragma once

// Finding the card; the machine under the player (console, waits, the interrupt gate).
#include "output/detect.h"
#include "output/interrupts.h"
#include "platform/platform.h"

// Songs and sounds: loading, the file's own information, the length of one pass.
#include "player/song.h"
#include "player/song_info.h"
#include "player/song_length.h"
#include "player/sound.h"

// Playing: start and stop, the replay mode, voices and master volumes, where the song is and
// the end of its passes, a program's own tick handler.
#include "player/sequencer.h"
#include "player/replay_mode.h"
#include "player/song_place.h"
#include "player/voice_control.h"
#include "mixer/tick_handler.h"

// The music as heard: position, cues, jumps, pause.
#include "player/music.h"

// Why the last load or start failed.
#include "player/failure.h"

// The modelled PC's power switch (Linux only; on a PC the start-up is the power switch).
#if defined(__linux__)
#include "platform/host/host_pc.h"
#endif
