// song_loudest_volume (mixer/loudness.h) as a game calls it: the answer of a binary search whose
// every step plays the pass through the modelled card and counts the bytes at 0 or 255; the
// player's state left as it was, byte for byte; refusals with their reasons; and no memory: -1,
// nothing held, nothing changed. (tests/test_modplay_loudness.cpp holds the same search to the
// card through modplay, on many more songs.)
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "authoring/mod_writer.h"
#include "mixer/loudness.h"
#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/output_state.h"
#include "platform/host/machine.h"
#include "player/failure.h"
#include "player/pitch_tables.h"
#include "player/protracker.h"
#include "player/protracker_pitch.h"
#include "player/replay_mode.h"
#include "player/replay_mode_interface.h"
#include "player/sequencer.h"
#include "player/song_place.h"
#include "player/voice_control.h"
#include "tests/support/loader_fixture.h"
#include "tests/support/song_fixture.h"

namespace {

// A looping sample holding one value: a constant the mixer adds while the note lasts.
ModSample constant_sample(int8_t value) {
    ModSample sample = mod_sample(32, 64, 0, 32);
    sample.data.assign(sample.data.size(), value);
    return sample;
}

// Three constant voices over a fourth of the other sign, whose volumes change every four rows:
// the sum crosses full scale at volumes that depend on every voice's rounding.
ModSong stepped_levels() {
    ModSong song = mod_one_pattern_song(4);
    song.samples[0] = constant_sample(127);
    song.samples[1] = constant_sample(-70);
    for (int c = 0; c < 4; ++c) song.cell(0, 0, c) = mod_note(37 + c, c < 3 ? 1 : 2, 0xC, 30 + 11 * c);
    for (int row = 4; row < 64; row += 4)
        for (int c = 0; c < 4; ++c) song.cell(0, row, c) = mod_effect(0xC, c < 3 ? 64 - (row * 5 + c * 17) % 40 : (row * 3) % 65);
    return song;
}

// Eight voices of a square wave with vibrato, tremolo and slides, speed 2.
ModSong eight_moving_voices() {
    ModSong song = mod_one_pattern_song(8, "8CHN");
    song.samples[0] = square_sample(100);
    song.samples[1] = test_sample(300, 50, 100, 200);
    song.cell(0, 0, 0) = mod_effect(0xF, 2);
    for (int c = 0; c < 8; ++c) song.cell(0, 1, c) = mod_note(25 + 3 * c, 1 + c % 2, c % 2 ? 0x4 : 0x7, 0x46);
    for (int row = 2; row < 64; ++row) song.cell(0, row, row % 8) = mod_effect(0xA, row < 32 ? 0x10 : 0x03);
    return song;
}

// Eight voices through slow sawtooth ramps (509 bytes from -128 to 127, looping): each reads a few
// hundred bytes a tick, whose extremes lie at the run's ends as often as not, anywhere in the
// samples' blocks of bytes; volume slides bring the sums to full scale and back.
ModSong eight_voices_on_ramps() {
    ModSong song = mod_one_pattern_song(8, "8CHN");
    for (int n = 0; n < 2; ++n) {
        ModSample ramp;
        ramp.data.resize(20360);
        for (size_t i = 0; i < ramp.data.size(); ++i)
            ramp.data[i] = (int8_t)((int)((i + 97 * n) % 509) * 255 / 508 - 128);
        ramp.volume = 64;
        ramp.loop_start = 0;
        ramp.loop_length = (uint32_t)ramp.data.size();
        song.samples[n] = ramp;
    }
    for (int c = 0; c < 8; ++c) song.cell(0, 0, c) = mod_note(13 + 5 * c, 1 + c % 2, 0xC, 20 + 4 * c);
    for (int row = 1; row < 64; ++row)
        song.cell(0, row, row % 8) = mod_effect(0xA, (row / 8) % 2 ? 0x02 : 0x30);
    return song;
}

// ProTracker's fine volume slides lift the loudest row late in the pattern, and F00 at row 48 ends
// the pass before a louder one: the default mode ignores both.
ModSong fine_slides_then_stop() {
    ModSong song = mod_one_pattern_song(4);
    song.samples[0] = constant_sample(127);
    for (int c = 0; c < 3; ++c) song.cell(0, 0, c) = mod_note(37, 1, 0xC, 44);
    for (int row = 8; row < 40; row += 4) song.cell(0, row, 0) = mod_effect(0xE, 0xA4);
    song.cell(0, 48, 3) = mod_effect(0xF, 0);
    for (int c = 0; c < 4; ++c) song.cell(0, 56, c) = mod_note(37, 1, 0xC, 64);
    return song;
}

// Three loud voices in the first half, silent in the second; a fourth from row 48 on. Were the pass
// not ended where it comes back to row 0, the fourth would sound with the other three.
ModSong left_over_note() {
    ModSong song = mod_one_pattern_song(4);
    song.samples[0] = constant_sample(100);
    for (int c = 0; c < 3; ++c) {
        song.cell(0, 0, c) = mod_note(37, 1, 0xC, 50);
        song.cell(0, 32, c) = mod_effect(0xC, 0);
    }
    song.cell(0, 48, 3) = mod_note(37, 1, 0xC, 64);
    return song;
}

// Counts the bytes at full scale among the first `limit` the DSP plays.
struct FullScale {
    uint64_t seen, limit, full;
};

void count_full_scale(void *context, const uint8_t *bytes, size_t count) {
    FullScale *f = (FullScale *)context;
    for (size_t i = 0; i < count && f->seen < f->limit; ++i, ++f->seen) f->full += bytes[i] == 0 || bytes[i] == 255;
}

// One pass and then silence, as the pass watch ends it.
PassWatch reference_watch;
bool reference_over;

void watched_tick(void) {
    SongPlace place;
    player_song_place(&place);
    if (reference_over || pass_watch_note(&reference_watch, &place) != PASS_GOES_ON) {
        reference_over = true;
        player_silence_song_voices();
        return;
    }
    player_tick();
}

struct Settings {
    uint8_t mode;
    uint8_t voices;
    uint16_t rate;
    uint32_t limit;  // samples the card plays
};

// Whether the first samples the card plays at this volume reach full scale.
bool card_clips(Song *song, const SongInfo &info, const Settings &s, int volume) {
    machine_reset(nullptr);
    FullScale counted = {0, s.limit, 0};
    machine_set_audio_sink(AudioSink{count_full_scale, &counted});
    player_set_replay_mode(s.mode, &info);
    EXPECT_EQ(player_start(song, s.voices, s.rate, 0x220, 7, 1, 0), 0);
    pass_watch_reset(&reference_watch);
    reference_over = false;
    set_tick_handler(watched_tick);
    player_set_music_volume(volume);
    while (machine_samples_played() < s.limit) machine_advance_samples(2048);
    player_stop();
    machine_set_audio_sink(AudioSink{nullptr, nullptr});
    machine_reset("");
    player_set_replay_mode(REPLAY_MODE_DEFAULT, nullptr);
    return counted.full != 0;
}

int card_search(Song *song, const SongInfo &info, const Settings &s) {
    if (!card_clips(song, info, s, 255)) return 255;
    int quiet = 0, loud = 255;
    while (loud - quiet > 1) {
        const int middle = (quiet + loud) / 2;
        (card_clips(song, info, s, middle) ? loud : quiet) = middle;
    }
    return quiet;
}

struct SearchCase {
    const char *name;
    ModSong (*make)();
    Settings settings;
    bool clips_at_255;  // the loudest volume reaches full scale: the answer is an edge below it
};

// The stepped levels' loudest row is row 24, whose first sample is the card's 1024 + 63936th.
const SearchCase SEARCH_CASES[] = {
    {"stepped levels", stepped_levels, {REPLAY_MODE_DEFAULT, 8, 22222, 400000}, true},
    {"stepped levels, three voices mixed", stepped_levels, {REPLAY_MODE_DEFAULT, 3, 22222, 400000}, true},
    {"stepped levels, cut at 2 s", stepped_levels, {REPLAY_MODE_DEFAULT, 8, 22222, 44444}, false},
    {"stepped levels, cut just before row 24", stepped_levels, {REPLAY_MODE_DEFAULT, 8, 22222, 64960}, false},
    {"stepped levels, cut after row 24's first sample", stepped_levels, {REPLAY_MODE_DEFAULT, 8, 22222, 64961}, true},
    {"a note left over from the last row, heard only in a second pass", left_over_note, {REPLAY_MODE_DEFAULT, 8, 22222, 400000}, false},
    {"eight moving voices at 11025 Hz", eight_moving_voices, {REPLAY_MODE_DEFAULT, 8, 11025, 400000}, true},
    {"eight moving voices at 35000 Hz", eight_moving_voices, {REPLAY_MODE_DEFAULT, 8, 35000, 400000}, true},
    {"fine slides, then F00, ProTracker mode", fine_slides_then_stop, {REPLAY_MODE_PROTRACKER, 8, 22222, 400000}, true},
    {"fine slides ignored, default mode", fine_slides_then_stop, {REPLAY_MODE_DEFAULT, 8, 22222, 400000}, true},
    {"eight voices on slow ramps", eight_voices_on_ramps, {REPLAY_MODE_DEFAULT, 8, 22222, 400000}, true},
};

// Each case twice: with the vector kernels where this processor has them, and without. Both find
// each voice's extremes exactly (by scanning, or from the samples' blocks), so both keep the same
// intervals and mix the same samples again.
TEST(SongLoudestVolume, IsWhatEveryStepPlayedThroughTheCardFinds) {
    uint64_t mixed_with_kernels[sizeof SEARCH_CASES / sizeof SEARCH_CASES[0]] = {};
    for (const bool kernels : {true, false}) {
        mixer_allow_vector_kernels(kernels);
        for (const SearchCase &c : SEARCH_CASES) {
            SCOPED_TRACE(std::string(c.name) + (kernels ? "" : ", without the vector kernels"));
            SongInfo info = {};
            SongPtr song = load_mod_song_with_info(c.make(), &info);
            ASSERT_TRUE(song);
            const Settings &s = c.settings;
            uint64_t mixed = UINT64_MAX;
            const int32_t found = song_loudest_volume(song.get(), s.mode, &info, s.voices, s.rate, s.limit, &mixed);
            EXPECT_EQ(player_last_failure(), PLAYER_FAILURE_NONE);
            EXPECT_NE(mixed, UINT64_MAX);
            EXPECT_GT(found, 0);
            EXPECT_EQ(found < 255, c.clips_at_255) << found;
            EXPECT_EQ(found, card_search(song.get(), info, s));
            uint64_t &with_kernels = mixed_with_kernels[&c - SEARCH_CASES];
            if (kernels)
                with_kernels = mixed;
            else
                EXPECT_EQ(mixed, with_kernels);
        }
    }
    mixer_allow_vector_kernels(true);
}

// Every byte of the state the search runs on.
struct PlayerPicture {
    std::vector<uint8_t> bytes;
    uint8_t chosen_mode, playing_mode;
};

template <typename T>
void add_bytes(std::vector<uint8_t> *bytes, const T &object) {
    const uint8_t *from = (const uint8_t *)&object;
    bytes->insert(bytes->end(), from, from + sizeof object);
}

PlayerPicture picture(void) {
    PlayerPicture p;
    add_bytes(&p.bytes, player_state);
    add_bytes(&p.bytes, sequencer_progress);
    add_bytes(&p.bytes, protracker_state);
    add_bytes(&p.bytes, voice_table);
    add_bytes(&p.bytes, output_state);
    add_bytes(&p.bytes, StepTable);
    add_bytes(&p.bytes, ProTrackerStepTable);
    p.bytes.insert(p.bytes.end(), replay_mode_finetunes(), replay_mode_finetunes() + SONG_SAMPLE_SLOTS);
    p.chosen_mode = player_replay_mode_chosen();
    p.playing_mode = player_replay_mode_playing();
    return p;
}

// A stopped song as a game leaves it: ProTracker mode at 11025 Hz, some ticks in, the next start
// chosen in ProTracker mode with finetunes of its own.
void leave_a_stopped_song(Song *song) {
    SongInfo info = {};
    for (int n = 0; n < SONG_SAMPLE_SLOTS; ++n) info.sample_finetune[n] = (int8_t)(n % 16 - 8);
    player_set_replay_mode(REPLAY_MODE_PROTRACKER, &info);
    player_start_sequencer(song, 11025);
    for (int t = 0; t < 40; ++t) player_tick();
    voice_table.voice_fraction[7] = 0x5A000000;
    output_state.voice_count = 3;
}

void expect_same(const PlayerPicture &before, const PlayerPicture &after) {
    EXPECT_EQ(before.chosen_mode, after.chosen_mode);
    EXPECT_EQ(before.playing_mode, after.playing_mode);
    ASSERT_EQ(before.bytes.size(), after.bytes.size());
    size_t first = 0;
    while (first < before.bytes.size() && before.bytes[first] == after.bytes[first]) ++first;
    EXPECT_EQ(first, before.bytes.size()) << "the first byte changed is at " << first;
}

TEST(SongLoudestVolume, LeavesThePlayerAsItFoundIt) {
    SongPtr stopped = load_mod_song(eight_moving_voices());
    SongPtr searched = load_mod_song(stepped_levels());
    ASSERT_TRUE(stopped && searched);
    leave_a_stopped_song(stopped.get());
    for (uint8_t mode : {REPLAY_MODE_DEFAULT, REPLAY_MODE_PROTRACKER}) {
        const PlayerPicture before = picture();
        EXPECT_GT(song_loudest_volume(searched.get(), mode, nullptr, 8, 22222, 100000, nullptr), 0);
        expect_same(before, picture());
    }
    player_set_replay_mode(REPLAY_MODE_DEFAULT, nullptr);
    player_state = PlayerState{};
}

TEST(SongLoudestVolume, RefusesWhatItCannotSearch) {
    SongPtr song = load_mod_song(stepped_levels());
    ASSERT_TRUE(song);
    Song too_loud = *song;
    too_loud.sample_volume[5] = 65;
    Song no_channels = *song, nine_channels = *song;
    no_channels.channel_count = 0;
    nine_channels.channel_count = 9;
    struct Refusal {
        const char *name;
        const Song *song;
        uint8_t mode, voices;
        uint16_t rate;
        PlayerFailure failure;
    };
    const Refusal refusals[] = {
        {"no song", nullptr, REPLAY_MODE_DEFAULT, 8, 22222, PLAYER_FAILURE_BAD_ARGUMENT},
        {"a sample volume above 64", &too_loud, REPLAY_MODE_DEFAULT, 8, 22222, PLAYER_FAILURE_BAD_ARGUMENT},
        {"no channels", &no_channels, REPLAY_MODE_DEFAULT, 8, 22222, PLAYER_FAILURE_BAD_ARGUMENT},
        {"nine channels", &nine_channels, REPLAY_MODE_DEFAULT, 8, 22222, PLAYER_FAILURE_BAD_ARGUMENT},
        {"an unknown mode", song.get(), 2, 8, 22222, PLAYER_FAILURE_BAD_ARGUMENT},
        {"no voices", song.get(), REPLAY_MODE_DEFAULT, 0, 22222, PLAYER_FAILURE_BAD_ARGUMENT},
        {"seventeen voices", song.get(), REPLAY_MODE_DEFAULT, VOICE_COUNT_MAX + 1, 22222, PLAYER_FAILURE_BAD_ARGUMENT},
        {"a rate below the card's", song.get(), REPLAY_MODE_DEFAULT, 8, 3891, PLAYER_FAILURE_RATE},
        {"a rate above the card's", song.get(), REPLAY_MODE_DEFAULT, 8, 35715, PLAYER_FAILURE_RATE},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        const PlayerPicture before = picture();
        EXPECT_EQ(song_loudest_volume(r.song, r.mode, nullptr, r.voices, r.rate, 100000, nullptr), -1);
        EXPECT_EQ(player_last_failure(), r.failure);
        expect_same(before, picture());
    }

    // While a song plays, its sequencer and voices are the ones the search would use.
    machine_reset(nullptr);
    ASSERT_EQ(player_start(song.get(), 8, 22222, 0x220, 7, 1, 0), 0);
    machine_advance_samples(20000);
    const PlayerPicture playing = picture();
    EXPECT_EQ(song_loudest_volume(song.get(), REPLAY_MODE_DEFAULT, nullptr, 8, 22222, 100000, nullptr), -1);
    EXPECT_EQ(player_last_failure(), PLAYER_FAILURE_BUSY);
    expect_same(playing, picture());
    player_stop();
    machine_reset("");
    EXPECT_GT(song_loudest_volume(song.get(), REPLAY_MODE_DEFAULT, nullptr, 8, 22222, 100000, nullptr), 0);
    EXPECT_EQ(player_last_failure(), PLAYER_FAILURE_NONE);
}

// With the vector kernels and without them, which take a block of their own for the samples' extremes.
TEST(SongLoudestVolume, WithoutMemoryFailsFreesAllAndChangesNothing) {
    SongPtr song = load_mod_song(eight_moving_voices());
    ASSERT_TRUE(song);
    for (const bool kernels : {true, false}) {
        SCOPED_TRACE(kernels ? "with the vector kernels" : "without the vector kernels");
        mixer_allow_vector_kernels(kernels);
        const int32_t volume = song_loudest_volume(song.get(), REPLAY_MODE_DEFAULT, nullptr, 8, 22222, 300000, nullptr);
        ASSERT_GT(volume, 0);
        int allocations = 0;
        {
            CountingAllocator counting;
            EXPECT_EQ(song_loudest_volume(song.get(), REPLAY_MODE_DEFAULT, nullptr, 8, 22222, 300000, nullptr), volume);
            allocations = counting.allocations();
            EXPECT_EQ(counting.live(), 0u);
        }
        ASSERT_GT(allocations, 0);
        for (int fail_at = 1; fail_at <= allocations; ++fail_at) {
            SCOPED_TRACE("allocation " + std::to_string(fail_at) + " fails");
            const PlayerPicture before = picture();
            CountingAllocator counting(fail_at);
            EXPECT_EQ(song_loudest_volume(song.get(), REPLAY_MODE_DEFAULT, nullptr, 8, 22222, 300000, nullptr), -1);
            EXPECT_EQ(player_last_failure(), PLAYER_FAILURE_OUT_OF_MEMORY);
            EXPECT_EQ(counting.live(), 0u);
            EXPECT_FALSE(counting.released_unknown_block());
            expect_same(before, picture());
        }
    }
    mixer_allow_vector_kernels(true);
}

// The level meter's call: each voice's coming peak times its volume.
TEST(VoiceLevels, ThePeakOfTheNextBytesTimesTheVolume) {
    static int8_t bytes[300];
    for (int i = 0; i < 300; ++i) bytes[i] = (int8_t)(i < 100 ? i / 4 : i < 200 ? -(i - 100) : 20);
    voice_table = VoiceTable{};
    struct Voice {
        int start, end, loop;
        uint32_t volume;
        uint8_t level;  // with 64 bytes ahead
    };
    const Voice voices[8] = {
        {0, 300, 300, 64, 15},     // bytes 0 .. 63: the largest is 63 / 4
        {90, 300, 300, 64, 53},    // 24, then -0 .. -53
        {90, 300, 300, 32, 26},    // half of it
        {0, 0, 0, 64, 0},          // stopped
        {300, 300, 300, 64, 0},    // at its end without a loop
        {300, 300, 200, 64, 20},   // past its end: the loop, 20 throughout
        {150, 160, 160, 64, 59},   // only 10 bytes left: -50 .. -59
        {100, 300, 300, 0, 0},     // volume 0
    };
    for (int v = 0; v < 8; ++v) {
        voice_table.voice_position[v] = voices[v].end ? bytes + voices[v].start : nullptr;
        voice_table.voice_end[v] = voices[v].end ? bytes + voices[v].end : nullptr;
        voice_table.voice_loop[v] = voices[v].end ? bytes + voices[v].loop : nullptr;
        voice_table.voice_volume[v] = voices[v].volume;
    }
    uint8_t levels[VOICE_COUNT_MAX + 1];
    memset(levels, 0xEE, sizeof levels);
    voice_levels(levels, VOICE_COUNT_MAX + 1, 64);
    for (int v = 0; v < 8; ++v) EXPECT_EQ(levels[v], voices[v].level) << "voice " << v;
    for (int v = 8; v < VOICE_COUNT_MAX; ++v) EXPECT_EQ(levels[v], 0) << "silent voice " << v;
    EXPECT_EQ(levels[VOICE_COUNT_MAX], 0xEE) << "only VOICE_COUNT_MAX voices";
    memset(levels, 0xEE, sizeof levels);
    voice_levels(levels, 2, 64);
    EXPECT_EQ(levels[2], 0xEE);
    voice_levels(nullptr, 8, 64);  // nothing to fill
    voice_table = VoiceTable{};
}

}  // namespace
