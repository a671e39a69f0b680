// Helpers for tests that drive the sequencer tick by tick without a sound device.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

#include "authoring/mod_writer.h"
#include "player/replay_mode.h"
#include "player/song.h"
#include "player/song_info.h"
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

// ---- The tick harness of both replay modes --------------------------------------------------
// A rate at which every period has its own step, so the step a voice holds names one period.
constexpr uint16_t PITCH_RATE = 8000;
constexpr int UNTOUCHED = -1;  // period_heard of a voice the sequencer never pitched

// The mode column of a TickCase.
constexpr uint8_t DEFAULT_MODE = REPLAY_MODE_DEFAULT;
constexpr uint8_t PROTRACKER_MODE = REPLAY_MODE_PROTRACKER;

struct TickRow {
    int note, instrument, command, param;
};

// Rows on channel 0 of one pattern, played in one mode: the period voice 0 sounds after each tick
// and its loudness (before the master volume 255), where given.
struct TickCase {
    const char *name;
    uint8_t mode;
    std::vector<TickRow> rows;
    std::vector<int> periods;
    std::vector<int> volumes;
    int speed = 6;
};

std::string tick_case_name(const testing::TestParamInfo<TickCase> &info);
void PrintTo(const TickCase &c, std::ostream *out);

// Samples: 1 at volume 64, 2 at 32, 3 at 10 (64 bytes each); 4: 1024 bytes without a loop;
// 5: 1024 bytes looping over 512 .. 1023; 6: 512 bytes; 7: 64 bytes at volume 64 with finetune +7.
class TickTest : public SequencerTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Channel 0 plays the rows; a speed other than 6 is set from channel 3 in row 0.
    void start_rows(const std::vector<TickRow> &rows, int speed = 6, uint8_t mode = DEFAULT_MODE);
    // Loads `mod` with its SongInfo and starts it in the mode at PITCH_RATE.
    void start_in(uint8_t mode);
    // Plays the case tick by tick. After each tick: the period and loudness it gives, the row and
    // ticks left that player_song_place and PlayerState say (the same in both modes), the voice's sample
    // pointers, which stay on the sample the latest note started, whatever the effects do.
    void run_tick_case(const TickCase &c);

    SongInfo info;
};
