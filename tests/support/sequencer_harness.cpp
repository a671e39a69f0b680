/*
 * Steps the sequencer one tick at a time and checks what it leaves in the voice table, with no
 * rendering in between. A test fills the fixture's song, a start method loads it through a file
 * and starts the sequencer, and ticks or run_tick_case advances it. Voices are judged by turning
 * their step back into a period and by comparing their sample pointers with the loaded song's. The
 * voice table, output state and replay mode are globals shared between tests, so setup and
 * teardown put them back.
 */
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
#include "player/song_place.h"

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
    // Binary search where the index is the period. An entry above the step means the match lies at
    // a longer period, so the search moves up. Only an exact match counts.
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
    // Tested before the lookup, so that a voice never pitched stays distinct from one whose step
    // is in neither place of the table; the lookup's own negative result becomes -2 below.
    if (step == 0) return -1;
    const int period = player_replay_mode_playing() == REPLAY_MODE_PROTRACKER ? protracker_step_period(step)
                                                                               : step_table_period(step);
    return period >= 0 ? period : -2;
}

// Looks in StepTable whichever replay mode is playing, unlike period_heard.
bool step_in_table(uint32_t step) { return step_table_period(step) >= 0; }

// The pointers are compared by address, so two samples with equal bytes still differ.
bool VoiceSnapshot::operator==(const VoiceSnapshot &other) const {
    return step == other.step && volume == other.volume && position == other.position &&
           end == other.end && loop == other.loop;
}

VoiceSnapshot voice_snapshot(int voice) {
    return VoiceSnapshot{voice_table.voice_step[voice], voice_table.voice_volume[voice],
                         voice_table.voice_position[voice], voice_table.voice_end[voice],
                         voice_table.voice_loop[voice]};
}

// The position is the sample's start, so this equals a voice_snapshot only while nothing has moved
// the voice on from there.
VoiceSnapshot sample_voice(const Song *song, int instrument, uint32_t step, uint32_t volume) {
    return VoiceSnapshot{step, volume, song->sample_start[instrument], song->sample_end[instrument],
                         song->sample_loop[instrument]};
}

// The pointers are cast because a stream would take an int8_t pointer for a C string and print
// sample bytes up to some zero.
void PrintTo(const VoiceSnapshot &voice, std::ostream *out) {
    *out << "{step " << voice.step << ", volume " << voice.volume << ", position "
         << (const void *)voice.position << ", end " << (const void *)voice.end << ", loop "
         << (const void *)voice.loop << "}";
}

void SequencerTest::start(uint16_t mix_rate) {
    song = load_mod_song(mod);
    // A fatal assertion leaves only this function, so the caller's test goes on unless it checks
    // for the failure.
    ASSERT_TRUE(song) << "the loader refused the test song";
    player_start_sequencer(song.get(), mix_rate);
}

void SequencerTest::ticks(int count) {
    for (int i = 0; i < count; ++i) player_tick();
}

std::string tick_case_name(const testing::TestParamInfo<TickCase> &info) { return info.param.name; }

void PrintTo(const TickCase &c, std::ostream *out) {
    *out << c.name << (c.mode == PROTRACKER_MODE ? " (ProTracker mode)" : " (default mode)");
}

void TickTest::SetUp() {
    SequencerTest::SetUp();
    // Instruments count from 1, so samples[0] is instrument 1.
    mod.samples[0] = test_sample(64, 64, 0, 0, 1);
    mod.samples[1] = test_sample(64, 32, 0, 0, 2);
    mod.samples[2] = test_sample(64, 10, 0, 0, 3);
    mod.samples[3] = test_sample(1024, 64, 0, 0, 4);
    mod.samples[4] = test_sample(1024, 64, 512, 512, 5);
    mod.samples[5] = test_sample(512, 64, 0, 0, 6);
    mod.samples[6] = test_sample(64, 64, 0, 0, 7);
    mod.samples[6].finetune = 7;
    // The cells that start_rows fills belong to this pattern, so it has to exist first.
    mod.add_pattern();
}

// The replay mode outlives the fixture; without this a ProTracker case would change the mode of
// the tests after it.
void TickTest::TearDown() { player_set_replay_mode(REPLAY_MODE_DEFAULT, nullptr); }

void TickTest::start_rows(const std::vector<TickRow> &rows, int speed, uint8_t mode) {
    for (size_t r = 0; r < rows.size(); ++r)
        mod.cell(0, (int)r, 0) = mod_note(rows[r].note, rows[r].instrument, rows[r].command, rows[r].param);
    // Sits on channel 3 so that channel 0's only effect column stays free for the case. Speed 6
    // needs no cell, being the default.
    if (speed != 6) mod.cell(0, 0, 3) = mod_effect(0xF, speed);
    start_in(mode);
}

void TickTest::start_in(uint8_t mode) {
    song = load_mod_song_with_info(mod, &info);
    ASSERT_TRUE(song) << "the loader refused the test song";
    ASSERT_EQ(player_set_replay_mode(mode, &info), 0);
    player_start_sequencer(song.get(), PITCH_RATE);
}

namespace {

// The tick of its row at which a cell's note starts its sample, or -1 for none: tone portamento
// makes it the target instead, and in ProTracker mode 5xy does too and EDx delays it.
int note_start_tick(uint8_t mode, const TickRow &row) {
    if (!row.note || row.command == 0x3) return -1;
    if (mode == PROTRACKER_MODE) {
        if (row.command == 0x5) return -1;
        // ED2 gives 2. A delay of at least the speed, such as ED7 at speed 6, matches no tick of
        // the row, so the expected sample does not change.
        if (row.command == 0xE && (row.param >> 4) == 0xD) return row.param & 0x0F;
    }
    return 0;
}

}  // namespace

// Keeps its own small model of which sample should sound and checks it against the sequencer after
// each tick. The row arithmetic assumes that the case stays within one pattern and that its
// effects do not jump or stretch rows.
void TickTest::run_tick_case(const TickCase &c) {
    start_rows(c.rows, c.speed, c.mode);
    const size_t count = c.periods.size() > c.volumes.size() ? c.periods.size() : c.volumes.size();
    // An instrument number without a note changes only the first of these; a note start copies it
    // to the second. -1 means that no note has started yet.
    int latest_instrument = 0, played_instrument = -1;
    for (size_t tick = 0; tick < count; ++tick) {
        SCOPED_TRACE(testing::Message() << "tick " << tick + 1);
        // At speed 6 the loop's tick 7 is row 1, tick 1 in the row: 4 ticks left by
        // player_song_place, 5 by PlayerState's counter.
        const size_t row = tick / (size_t)c.speed;
        const int in_row = (int)(tick % (size_t)c.speed);
        if (row < c.rows.size()) {
            // Comes before the note check so that a note uses the instrument of its own row, while
            // a delayed one still finds it on a later tick.
            if (in_row == 0 && c.rows[row].instrument) latest_instrument = c.rows[row].instrument;
            if (note_start_tick(c.mode, c.rows[row]) == in_row) played_instrument = latest_instrument;
        }
        player_tick();
        SongPlace place;
        ASSERT_EQ(player_song_place(&place), 0);
        EXPECT_EQ(place.row_playing, row);
        EXPECT_EQ(place.ticks_left, c.speed - 1 - in_row);
        // PlayerState counts the rows read and the ticks left, this one included, in both modes.
        EXPECT_EQ(player_state.row, row + 1);
        EXPECT_EQ(player_state.tick_counter, c.speed - in_row);
        const VoiceSnapshot voice = voice_snapshot(0);
        // The reset cleared the voice table, so the position stays null until the first note.
        if (played_instrument < 0) {
            EXPECT_EQ(voice.position, nullptr);
        } else {
            EXPECT_EQ(voice.position, song->sample_start[played_instrument]);
            EXPECT_EQ(voice.end, song->sample_end[played_instrument]);
            EXPECT_EQ(voice.loop, song->sample_loop[played_instrument]);
        }
        if (tick < c.periods.size()) {
            EXPECT_EQ(period_heard(0), c.periods[tick]);
        }
        if (tick < c.volumes.size()) {
            // Loudness 64 becomes 64 * 255 >> 8 = 63, and 32 becomes 31.
            EXPECT_EQ(voice_table.voice_volume[0], (uint32_t)(c.volumes[tick] * 255 >> 8)) << "loudness " << c.volumes[tick];
        }
    }
}
