// Helpers for tests that drive the sequencer tick by tick without a sound device.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include <ostream>

#include "authoring/mod_writer.h"
#include "player/song.h"
#include "tests/support/song_fixture.h"

// Puts the machine as output_open leaves it for the sequencer: the voice table cleared, the tick
// scheduling state reset for the given mixing rate, and the interrupt gate open with zero counts.
void sequencer_reset_machine(uint16_t mix_rate = 22222);

// The period whose StepTable entry the voice's step is (ProTrackerStepTable's, while ProTracker
// mode plays): -1 for a step of 0 (a voice the sequencer never pitched), -2 for a step that is
// no entry at all. Unique only where StepTable strictly
// decreases, which holds at every rate up to about 19000 Hz (use 8000 in pitch tests).
int period_heard(int voice);

// True when the step is one of the StepTable entries 0 .. 3424.
bool step_in_table(uint32_t step);

// One voice of the voice table, for comparing whole voices in one assertion.
struct VoiceSnapshot {
    uint32_t step;
    uint32_t volume;
    const int8_t *position;
    const int8_t *end;
    const int8_t *loop;
    bool operator==(const VoiceSnapshot &other) const;
};
VoiceSnapshot voice_snapshot(int voice);
// The voice a note of the song's instrument gives: the sample's pointers, at a step and volume.
VoiceSnapshot sample_voice(const Song *song, int instrument, uint32_t step, uint32_t volume);
void PrintTo(const VoiceSnapshot &voice, std::ostream *out);

// A test song played by the sequencer alone: SetUp resets the machine, the test fills `mod`, and
// start loads it through a real file and starts the sequencer on it at the given rate.
class SequencerTest : public ::testing::Test {
protected:
    void SetUp() override { sequencer_reset_machine(); }
    void start(uint16_t mix_rate = 22222);
    void ticks(int count);

    ModSong mod;
    SongPtr song;
};
