#include "tests/support/sequencer_harness.h"

#include <string.h>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/output_state.h"
#include "platform/host/cpu.h"
#include "player/pitch_tables.h"
#include "player/protracker_pitch.h"
#include "player/replay_mode.h"
#include "player/sequencer.h"

void sequencer_reset_machine(uint16_t mix_rate) {
    memset(&voice_table, 0, sizeof voice_table);
    output_state.mix_rate = mix_rate;
    output_state.tick_handler = empty_tick_handler;
    output_state.samples_to_tick = 0;
    output_state.samples_per_tick = 256;
    cpu_reset();
}

// ProTracker mode pitches through its own table (player/protracker_pitch.h), which falls as the
// period rises as StepTable does.
static int protracker_step_period(uint32_t step) {
    int low = 0, high = STEP_TABLE_SIZE - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        if (ProTrackerStepTable[middle] == step) return middle;
        if (ProTrackerStepTable[middle] > step) low = middle + 1;
        else high = middle - 1;
    }
    return -1;
}

int period_heard(int voice) {
    const uint32_t step = voice_table.voice_step[voice];
    if (step == 0) return -1;
    const int period = player_replay_mode_playing() == REPLAY_MODE_PROTRACKER ? protracker_step_period(step)
                                                                               : step_table_period(step);
    return period >= 0 ? period : -2;
}

bool step_in_table(uint32_t step) { return step_table_period(step) >= 0; }

bool VoiceSnapshot::operator==(const VoiceSnapshot &other) const {
    return step == other.step && volume == other.volume && position == other.position &&
           end == other.end && loop == other.loop;
}

VoiceSnapshot voice_snapshot(int voice) {
    return VoiceSnapshot{voice_table.voice_step[voice], voice_table.voice_volume[voice],
                         voice_table.voice_position[voice], voice_table.voice_end[voice],
                         voice_table.voice_loop[voice]};
}

VoiceSnapshot sample_voice(const Song *song, int instrument, uint32_t step, uint32_t volume) {
    return VoiceSnapshot{step, volume, song->sample_start[instrument], song->sample_end[instrument],
                         song->sample_loop[instrument]};
}

void PrintTo(const VoiceSnapshot &voice, std::ostream *out) {
    *out << "{step " << voice.step << ", volume " << voice.volume << ", position "
         << (const void *)voice.position << ", end " << (const void *)voice.end << ", loop "
         << (const void *)voice.loop << "}";
}

void SequencerTest::start(uint16_t mix_rate) {
    song = load_mod_song(mod);
    ASSERT_TRUE(song) << "the loader refused the test song";
    player_start_sequencer(song.get(), mix_rate);
}

void SequencerTest::ticks(int count) {
    for (int i = 0; i < count; ++i) player_tick();
}
