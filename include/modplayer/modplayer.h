// The player library for a game: this one header brings every public call.
//
//   #include <modplayer/modplayer.h>
//
// Its #include lines are the list of public headers: the install copies these (and nothing else
// of the library) under <prefix>/include/modplayer/, and the build's checks read the list from
// here. A public header includes only other public headers and C headers.
#pragma once

// Finding the card, and the DMA channel the machine's set-up gives it.
#include "output/detect.h"
// The machine under the player: the console's wait, and the card settings. Also the port and
// interrupt-gate calls the library is built on; a game needs none of those.
#include "platform/platform.h"

// Songs and sounds: loading, the file's own information, the length of one pass.
#include "player/song.h"
#include "player/song_info.h"
#include "player/song_length.h"
#include "player/sound.h"

// Playing: start and stop, the rates the card plays, the output format (stereo, 16-bit,
// interpolation), the replay mode, polling, sound effects and master volumes.
#include "player/sequencer.h"
#include "output/dsp_rate.h"
#include "output/output_format.h"
#include "player/replay_mode.h"
#include "output/interrupts.h"
#include "player/voice_control.h"

// The loudest music volume at which a song never clips.
#include "mixer/loudness.h"

// Where the song is and the end of its passes; a program's own tick handler around player_tick.
#include "player/song_place.h"
#include "mixer/tick_handler.h"

// The music as heard: position, cues, jumps, pause.
#include "player/music.h"

// Why the last load or start failed.
#include "player/failure.h"

// The modelled PC's power switch; on a real PC the start-up is the power switch, and the DOS
// build's header gives the same calls in that form (they succeed at once and do nothing).
#if defined(__linux__)
#include "platform/host/host_pc.h"
#else
#include "platform/dos/host_pc.h"
#endif
