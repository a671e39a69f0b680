/*
 * Copies the sequencer's global state by value into the caller's block and back; the voice table
 * is not part of it.
 */
#include "player/sequencer_save.h"

#include <string.h>

void sequencer_save(SequencerSave *save) {
    save->player = player_state;
    save->progress = sequencer_progress;
    save->chosen = replay_mode_chosen;
    // Sized by the destination array, since the call yields only a pointer.
    memcpy(save->finetunes, replay_mode_finetunes(), sizeof save->finetunes);
    save->playing = replay_mode_playing;
    save->protracker = protracker_state;
    memcpy(save->step_table, StepTable, sizeof save->step_table);
    memcpy(save->protracker_step_table, ProTrackerStepTable, sizeof save->protracker_step_table);
}

void sequencer_restore(const SequencerSave *save) {
    // The song and row_pointer come back as bare pointers, so the saved song must still be loaded.
    player_state = save->player;
    sequencer_progress = save->progress;
    replay_mode_chosen = save->chosen;
    memcpy(replay_mode_finetunes(), save->finetunes, sizeof save->finetunes);
    replay_mode_playing = save->playing;
    protracker_state = save->protracker;
    // A start in between rebuilds this table for its own mix rate.
    memcpy(StepTable, save->step_table, sizeof save->step_table);
    memcpy(ProTrackerStepTable, save->protracker_step_table, sizeof save->protracker_step_table);
}
