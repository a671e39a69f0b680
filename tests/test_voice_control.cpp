// Voice control from the foreground: sound effects on voices, the two master volumes, and the
// interrupt gate closed around every write.
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <functional>
#include <vector>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/output_state.h"
#include "platform/host/cpu.h"
#include "player/pitch_tables.h"
#include "player/sequencer.h"
#include "player/voice_control.h"
#include "tests/support/sequencer_harness.h"
#include "tests/support/song_fixture.h"

namespace {

// Drives the foreground voice calls and checks what they leave in two shared globals: voice_table,
// which the mixer reads, and player_state, which holds the unscaled channel volumes and the two
// master volumes. The fixture resets the machine before each test; the test then calls start,
// operates on voices and compares fields or whole copies of both globals. Expected voice volumes
// follow channel volume * master volume >> 8, so 64 at 255 gives 63. The last test hooks the
// opening of the gate to see when the writes land.
struct TestSound {
    explicit TestSound(uint32_t length, uint16_t period = 428, uint16_t volume = 64)
        : data(length ? length : 1, 3) {
        // The pointer leads into this object's own vector, so a copied TestSound would still refer
        // to the original's bytes. A length of 0 gets one byte of storage, which keeps the pointer
        // real.
        sound = Sound{period, volume, length, data.data()};
    }
    std::vector<int8_t> data;
    Sound sound;
};

// The fields of the player state, without the padding at its end.
bool same_state(const PlayerState &a, const PlayerState &b) {
    return memcmp(&a, &b, offsetof(PlayerState, channels) + sizeof a.channels) == 0;
}

// A song with the given channel count (0: none), started without a sound device.
class VoiceControl : public ::testing::Test {
protected:
    void SetUp() override { sequencer_reset_machine(); }

    void start(int channels) {
        if (channels == 0) {
            player_start_sequencer(nullptr, 22222);
            return;
        }
        ModSong mod;
        mod.channels = channels;
        mod.tag = channels == 4 ? "M.K." : channels == 6 ? "6CHN" : "8CHN";
        mod.samples[0] = test_sample(64, 64);
        mod.add_pattern();
        song = load_mod_song(mod);
        ASSERT_TRUE(song);
        player_start_sequencer(song.get(), 22222);
        ASSERT_EQ(player_state.channel_count, channels);
    }

    SongPtr song;
};

TEST_F(VoiceControl, PlayPointsTheVoiceAtTheSound) {
    struct Case {
        int voice;
        uint32_t length;
        uint16_t period, volume;
        uint8_t sound_volume;
        uint32_t voice_volume;
    };
    const Case cases[] = {
        {7, 1000, 428, 64, 255, 63},
        {0, 0, 428, 64, 255, 63},   // length 0: end = position, silent at once
        {3, 10, 214, 32, 192, 24},  // a song voice: the sound volume applies all the same
        {5, 2, 3424, 0x140, 255, 63},  // only the low byte of the sound's volume counts
        {6, 2, 0, 64, 0, 0},
    };
    start(4);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "voice " << c.voice << ", length " << c.length);
        TestSound s(c.length, c.period, c.volume);
        player_state.sound_volume = c.sound_volume;
        // A marker: starting a sound must leave the fraction as it was.
        voice_table.voice_fraction[c.voice] = 0xAB000000u;
        const ChannelState before = player_state.channels[c.voice];
        voice_play(c.voice, &s.sound);
        EXPECT_EQ(voice_snapshot(c.voice), (VoiceSnapshot{StepTable[c.period], c.voice_volume, s.data.data(),
                                                          s.data.data() + c.length, s.data.data() + c.length}));
        EXPECT_EQ(voice_table.voice_fraction[c.voice], 0xAB000000u);
        // Of the channel's fields only volume may change, and it takes the low byte: 0x140 is
        // stored as 0x40, which is 64.
        ChannelState expected = before;
        expected.volume = (uint8_t)c.volume;
        EXPECT_EQ(memcmp(&player_state.channels[c.voice], &expected, sizeof expected), 0);
    }
}

// A sound of 1000 bytes at one byte per sample plays its bytes once, then stays silent.
TEST_F(VoiceControl, PlayedSoundEndsAfterItsLastByte) {
    // The 256 spare bytes leave room to round the start up to a multiple of 256: an address ending
    // in 0x10 moves on by 240 bytes, and the whole table still fits behind it.
    std::vector<int8_t> volume_table_block(VOLUME_TABLE_BYTES + 256);
    int8_t *table = (int8_t *)(((uintptr_t)volume_table_block.data() + 255) & ~(uintptr_t)255);
    volume_table_build(table);
    output_state.volume_table = table;
    output_state.voice_count = 8;
    start(0);
    TestSound s(1000);
    // The ramp runs from -50 to 49, so a skipped or repeated byte shows. The last byte is 49,
    // which sets the end of the sound apart from the silence after it.
    for (int i = 0; i < 1000; ++i) s.data[i] = (int8_t)(i % 100 - 50);
    voice_play(7, &s.sound);
    // These two lines override what voice_play derived from the period and volume: one byte per
    // sample, and a volume of 64, at which the sums equal the bytes unscaled.
    voice_table.voice_step[7] = 0x10000;
    voice_table.voice_volume[7] = 64;
    // Filled with 99 so that a sum the mixer skipped, or added to instead of writing, fails the
    // comparison.
    std::vector<int32_t> sums(1200, 99);
    for (int at = 0; at < 1200; at += 400) mixer_mix_voices(400, sums.data() + at);
    for (int i = 0; i < 1200; ++i) ASSERT_EQ(sums[i], i < 1000 ? s.data[i] : 0) << "sample " << i;
    EXPECT_GE(voice_table.voice_position[7], voice_table.voice_end[7]);
}

TEST_F(VoiceControl, SoundVolumeRescalesTheLastSoundOfEachVoice) {
    start(4);
    TestSound s(100);
    voice_play(7, &s.sound);
    // Returning from 0 to 63 shows that scaling starts from the stored channel volume of 64, not
    // from the last scaled value. 0x180 keeps only its low byte, 128, and gives 64 * 128 >> 8 =
    // 32.
    const struct {
        int32_t sound_volume;
        uint32_t voice_volume;
    } steps[] = {{255, 63}, {128, 32}, {0, 0}, {255, 63}, {0x180, 32}, {192, 48}};
    for (const auto &step : steps) {
        player_set_sound_volume(step.sound_volume);
        EXPECT_EQ(player_state.sound_volume, (uint8_t)step.sound_volume);
        EXPECT_EQ(voice_table.voice_volume[7], step.voice_volume) << "sound volume " << step.sound_volume;
    }
    // The sound has ended or been stopped: the volume of the last one given is still rescaled.
    voice_stop(7);
    player_set_sound_volume(128);
    EXPECT_EQ(voice_table.voice_volume[7], 32u);
}

// Each master volume rescales its own voices only: the song's below channel_count, the sounds'
// from there to 7. Channel volume of voice v: 8 * v + 1; voices start at a marker volume.
class MasterVolumes : public VoiceControl, public ::testing::WithParamInterface<int> {};

TEST_P(MasterVolumes, EachRescalesItsOwnVoices) {
    const int channels = GetParam();
    start(channels);
    // No rescaled volume can equal this marker of 62: the largest channel volume is 57, and
    // scaling only lowers it.
    const uint32_t MARK = 0x3E;
    for (int v = 0; v < 8; ++v) {
        player_state.channels[v].volume = (uint8_t)(8 * v + 1);
        voice_table.voice_volume[v] = MARK;
    }
    player_set_music_volume(192);
    EXPECT_EQ(player_state.music_volume, 192);
    for (int v = 0; v < 8; ++v)
        EXPECT_EQ(voice_table.voice_volume[v], v < channels ? (8u * v + 1) * 192 >> 8 : MARK) << "voice " << v;

    player_set_sound_volume(100);
    EXPECT_EQ(player_state.sound_volume, 100);
    for (int v = 0; v < 8; ++v)
        EXPECT_EQ(voice_table.voice_volume[v], (8u * v + 1) * (v < channels ? 192 : 100) >> 8) << "voice " << v;
    EXPECT_EQ(player_state.music_volume, 192);
}

// 0 leaves the music volume no voices to rescale and 8 leaves the sound volume none; 4 and 6 put
// the boundary in between.
INSTANTIATE_TEST_SUITE_P(ChannelCounts, MasterVolumes, ::testing::Values(0, 4, 6, 8));

// At sound volume 255 a channel volume of 2 or more would already give a nonzero voice volume, so
// the zeros show that the silence doesn't come from the master volume.
TEST_F(VoiceControl, SoundVoicesStartSilent) {
    start(4);
    player_set_sound_volume(255);
    for (int v = 4; v < 8; ++v) EXPECT_EQ(voice_table.voice_volume[v], 0u) << "voice " << v;
}

// The call scales by the sound volume whatever the voice. On a voice below channel_count that
// lasts until the next music volume change rescales the stored 40.
TEST_F(VoiceControl, SetVolumeUsesTheSoundVolumeEvenOnASongVoice) {
    start(4);
    player_set_sound_volume(128);
    voice_set_volume(2, 40);
    EXPECT_EQ(player_state.channels[2].volume, 40);
    EXPECT_EQ(voice_table.voice_volume[2], 20u);  // 40 * 128 >> 8
    player_set_music_volume(192);
    EXPECT_EQ(voice_table.voice_volume[2], 30u);  // 40 * 192 >> 8
    // The low byte is taken before the limit of 64 applies: limiting 0x120 first would store 64
    // instead of 32.
    voice_set_volume(6, 0x120);                   // low byte 0x20
    EXPECT_EQ(player_state.channels[6].volume, 32);
    EXPECT_EQ(voice_table.voice_volume[6], 16u);
}

// Stopping clears the three pointers alone. A later play replaces step, volume and pointers, so
// nothing of the first sound carries over.
TEST_F(VoiceControl, StopLeavesStepAndVolume) {
    start(4);
    TestSound first(50, 214), second(80, 428, 32);
    voice_play(6, &first.sound);
    voice_stop(6);
    EXPECT_EQ(voice_snapshot(6), (VoiceSnapshot{StepTable[214], 63, nullptr, nullptr, nullptr}));
    EXPECT_EQ(player_state.channels[6].volume, 64);
    voice_play(6, &second.sound);
    EXPECT_EQ(voice_snapshot(6), (VoiceSnapshot{StepTable[428], 31, second.data.data(), second.data.data() + 80,
                                                second.data.data() + 80}));
}

TEST_F(VoiceControl, SetPeriodChangesOnlyTheStep) {
    start(4);
    TestSound s(50, 214);
    voice_play(7, &s.sound);
    // A marker: the call writes the voice's step and must leave the channel's own period field
    // alone.
    player_state.channels[7].period = 99;
    voice_set_period(7, 428);
    EXPECT_EQ(voice_snapshot(7), (VoiceSnapshot{StepTable[428], 63, s.data.data(), s.data.data() + 50,
                                                s.data.data() + 50}));
    EXPECT_EQ(player_state.channels[7].period, 99);
    voice_set_period(7, 0);
    EXPECT_EQ(voice_table.voice_step[7], StepTable[0]);
    voice_set_period(7, 3424);
    EXPECT_EQ(voice_table.voice_step[7], StepTable[3424]);
}

// Outside their ranges, voices are left alone and periods and volumes are held to the tables.
TEST_F(VoiceControl, ArgumentsOutsideTheirRangesReadAndWriteNothingOutside) {
    start(4);
    TestSound s(10);
    VoiceTable voices_before = voice_table;
    const PlayerState state_before = player_state;
    const int32_t bad_voices[] = {-1, VOICE_COUNT_MAX, 100, INT32_MIN};
    for (int32_t voice : bad_voices) {
        voice_play(voice, &s.sound);
        voice_stop(voice);
        voice_set_period(voice, 428);
        voice_set_volume(voice, 20);
    }
    voice_play(3, nullptr);
    EXPECT_EQ(memcmp(&voice_table, &voices_before, sizeof voice_table), 0);
    EXPECT_TRUE(same_state(player_state, state_before));
    // Bad calls return before they touch the gate, so not even one closing is counted.
    EXPECT_EQ(cpu_gate_counts.disables, 0u);

    voice_set_period(1, -5);
    EXPECT_EQ(voice_table.voice_step[1], StepTable[0]);
    voice_set_period(1, 5000);
    EXPECT_EQ(voice_table.voice_step[1], StepTable[3424]);
    voice_set_volume(1, 200);
    EXPECT_EQ(player_state.channels[1].volume, 64);
    EXPECT_EQ(voice_table.voice_volume[1], 63u);
    TestSound loud(10, 5000, 0xC8);
    voice_play(2, &loud.sound);
    EXPECT_EQ(voice_table.voice_step[2], StepTable[3424]);
    EXPECT_EQ(player_state.channels[2].volume, 64);
    EXPECT_EQ(voice_table.voice_volume[2], 63u);
}

// Every operation closes the gate once, makes all of its writes, and opens it once: at the moment
// the gate opens (when a pending interrupt would be taken) the writes are all there.
struct GateSnapshot {
    VoiceTable voices;
    PlayerState state;
    bool taken;
};
GateSnapshot at_gate_open;

// Takes no arguments and so leaves its copies in a global for the test to read; taken tells a
// fresh snapshot from one left by an earlier operation.
void snapshot_at_gate_open() {
    at_gate_open.voices = voice_table;
    at_gate_open.state = player_state;
    at_gate_open.taken = true;
}

TEST_F(VoiceControl, EveryWriteIsMadeWithTheGateClosed) {
    start(4);
    TestSound s(300, 214);
    // The order matters: voice_play gives voice 7 the pointers that voice_stop clears at the end,
    // and each value differs from the one before it, since an operation that changed nothing would
    // fail the check below.
    const struct {
        const char *name;
        std::function<void()> operation;
    } operations[] = {
        {"voice_play", [&] { voice_play(7, &s.sound); }},
        {"voice_set_period", [] { voice_set_period(7, 856); }},
        {"voice_set_volume", [] { voice_set_volume(7, 20); }},
        {"player_set_music_volume", [] { player_set_music_volume(100); }},
        {"player_set_sound_volume", [] { player_set_sound_volume(50); }},
        {"voice_stop", [] { voice_stop(7); }},
    };
    for (int v = 0; v < 4; ++v) player_state.channels[v].volume = 40;
    // The destructor removes the hook even when a failed ASSERT_TRUE returns early, so it can't
    // run in later tests.
    struct HookGuard {
        HookGuard() { cpu_gate_opened = snapshot_at_gate_open; }
        ~HookGuard() { cpu_gate_opened = nullptr; }
    } hook;
    for (const auto &op : operations) {
        SCOPED_TRACE(op.name);
        const VoiceTable voices_before = voice_table;
        const PlayerState state_before = player_state;
        // Clears the gate counts of the previous operation, so that exactly one closing and one
        // opening are expected below.
        cpu_reset();
        at_gate_open.taken = false;
        op.operation();
        EXPECT_EQ(cpu_gate_counts.disables, 1u);
        EXPECT_EQ(cpu_gate_counts.enables, 1u);
        EXPECT_TRUE(cpu_gate_is_open());
        ASSERT_TRUE(at_gate_open.taken);
        // Something changed, and nothing changed after the gate opened.
        EXPECT_TRUE(memcmp(&voice_table, &voices_before, sizeof voice_table) != 0 ||
                    !same_state(player_state, state_before));
        EXPECT_EQ(memcmp(&at_gate_open.voices, &voice_table, sizeof voice_table), 0);
        EXPECT_TRUE(same_state(at_gate_open.state, player_state));
    }
}

}  // namespace
