// Everything that starting and running the sequencer writes, put aside and put back: for the
// library's own runs of the sequencer on a song while no output is open (the loudness search,
// mixer/loudness.h), which leave the player as they found it.
#pragma once
#include "player/pitch_tables.h"
#include "player/protracker.h"
#include "player/protracker_pitch.h"
#include "player/replay_mode_interface.h"
#include "player/sequencer.h"

struct SequencerSave {
    PlayerState player;
    SequencerProgress progress;
    const ReplayModeInterface *chosen;   // the mode for the next start, and its finetunes
    int8_t finetunes[SONG_SAMPLE_SLOTS];
    const ReplayModeInterface *playing;
    ProTrackerState protracker;
    uint32_t step_table[STEP_TABLE_SIZE];
    uint32_t protracker_step_table[STEP_TABLE_SIZE];
};

// Copies the sequencer's state into *save, and back. Not while the output is open: the renderer
// reads and writes the same state then.
void sequencer_save(SequencerSave *save);
void sequencer_restore(const SequencerSave *save);
