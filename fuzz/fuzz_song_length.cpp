// The extended loader, the song-length walk and the sequencer over arbitrary bytes: every
// accepted song is walked in both modes (bounded, whatever its loops), and played in both modes,
// sequencer and mixer together, against the walk: the same orders first started in the same
// ticks, the pass watch ending the pass at the walk's end, and every voice within one sample's
// data, so ASan sees any pointer that leaves its block.
#include "fuzz/fuzz_input.h"

#include <stdint.h>
#include <string.h>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/output_state.h"
#include "player/failure.h"
#include "player/replay_mode.h"
#include "player/sequencer.h"
#include "player/song_info.h"
#include "player/song_length.h"
#include "player/song_place.h"

namespace {

constexpr uint16_t MIX_RATE = 22222;
constexpr uint32_t TICKS_MAX = 4000;
constexpr int SAMPLES_PER_TICK = 64;  // fewer than a real tick's, to keep many inputs per second

alignas(256) int8_t volume_table[VOLUME_TABLE_BYTES];
int32_t sums[HALF_BUFFER_SAMPLES];

void check_length(const SongLength &length) {
    CHECK(length.end <= SONG_END_LIMIT);
    CHECK(length.order_count <= SONG_MAX_ORDERS);
    CHECK(length.rows <= SONG_LENGTH_ROWS_MAX);
    CHECK(length.end == SONG_END_LIMIT || length.rows < SONG_LENGTH_ROWS_MAX);
    bool seen[SONG_MAX_ORDERS] = {};
    for (uint16_t i = 0; i < length.order_count; ++i) {
        CHECK(length.orders[i] < SONG_MAX_ORDERS && !seen[length.orders[i]]);
        seen[length.orders[i]] = true;
        CHECK(i == 0 || length.order_start[i] > length.order_start[i - 1]);
    }
}

// A voice the sequencer wrote plays one sample of the song (its end and loop are that sample's,
// its position inside or past it), or nothing.
void check_voice(const Song &song, int voice) {
    const int8_t *end = voice_table.voice_end[voice];
    const int8_t *loop = voice_table.voice_loop[voice];
    const int8_t *position = voice_table.voice_position[voice];
    if (!end) {
        CHECK(!loop);
        return;
    }
    for (int n = 1; n < SONG_SAMPLE_SLOTS; ++n) {
        if (song.sample_end[n] != end || song.sample_loop[n] != loop) continue;
        // The mixer may leave a finished voice past its end; it never reads there.
        CHECK(!position || position >= song.sample_start[n]);
        return;
    }
    CHECK(false);
}

void play_against_walk(Song *song, const SongInfo &info, uint8_t mode, const SongLength &length) {
    static bool table_built = false;
    if (!table_built) {
        volume_table_build(volume_table);
        table_built = true;
    }
    memset(&voice_table, 0, sizeof voice_table);
    output_state.volume_table = volume_table;
    output_state.voice_count = VOICE_COUNT_MAX;
    output_state.mix_rate = MIX_RATE;
    player_set_replay_mode(mode, &info);
    player_start_sequencer(song, MIX_RATE);
    static PassWatch watch;
    pass_watch_reset(&watch);
    bool started[SONG_MAX_ORDERS] = {};
    uint16_t orders_started = 0;
    uint64_t samples = 0;
    for (uint32_t tick = 0; tick < TICKS_MAX; ++tick) {
        SongPlace place;
        CHECK(player_song_place(&place) == 0);
        CHECK(place.ticks_played == tick);
        const uint8_t note = pass_watch_note(&watch, &place);
        if (note == PASS_REPEATS) {
            CHECK(length.end == SONG_END_REPEAT && tick == length.ticks && samples == length.samples);
            CHECK(orders_started == length.order_count);
            break;
        }
        if (place.next_tick_starts_order && !started[place.next_order]) {
            started[place.next_order] = true;
            CHECK(orders_started < length.order_count);
            CHECK(place.next_order == length.orders[orders_started]);
            CHECK(samples == length.order_start[orders_started]);
            ++orders_started;
        }
        if (note == PASS_STOPPED) {
            CHECK(length.end == SONG_END_STOP && tick == length.ticks);
            player_tick();
            CHECK(player_song_stopped());
            break;
        }
        player_tick();
        samples += (uint64_t)output_state.samples_per_tick;
        for (int v = 0; v < song->channel_count; ++v) {
            CHECK(voice_table.voice_volume[v] <= 64);
            check_voice(*song, v);
        }
        mixer_mix_voices(SAMPLES_PER_TICK, sums);
    }
    clear_tick_handler();
    player_set_replay_mode(REPLAY_MODE_DEFAULT, nullptr);
    memset(&voice_table, 0, sizeof voice_table);
}

}  // namespace

// The memory form gives what the file form gives: the same result, reason and SongInfo.
void check_memory_form(const Song *song, const SongInfo &info, const uint8_t *data, size_t size) {
    const PlayerFailure reason = player_last_failure();
    SongInfo memory_info;
    Song *from_memory = song_load_with_info_memory(data, size, SONG_FORMATS_EXTENDED, &memory_info);
    CHECK(player_last_failure() == reason);
    CHECK((from_memory != nullptr) == (song != nullptr));
    CHECK(memcmp(&memory_info, &info, sizeof info) == 0);
    song_free(from_memory);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SongInfo info;
    Song *song = song_load_with_info(fuzz_input_path(data, size), SONG_FORMATS_EXTENDED, &info);
    CHECK((song != nullptr) == (player_last_failure() == PLAYER_FAILURE_NONE));
    check_memory_form(song, info, data, size);
    if (!song) return 0;
    // A cut file lacks the end of its last sample only, and those bytes play as silence.
    if (info.cut_sample) {
        const int n = info.cut_sample;
        CHECK(info.missing_bytes > 0 && info.missing_bytes <= info.sample_length[n]);
        for (int later = n + 1; later <= info.sample_count; ++later) CHECK(!song->sample_start[later]);
        for (uint32_t i = info.sample_length[n] - info.missing_bytes; i < info.sample_length[n]; ++i)
            CHECK(song->sample_start[n][i] == 0);
    } else {
        CHECK(info.missing_bytes == 0);
    }
    CHECK(song->channel_count >= 1 && song->channel_count <= 8);
    CHECK(info.sample_count == 15 || info.sample_count == 31);
    for (int n = 0; n < SONG_SAMPLE_SLOTS; ++n) {
        CHECK(info.sample_finetune[n] >= -8 && info.sample_finetune[n] <= 7);
        CHECK(strlen(info.sample_name[n]) < SONG_SAMPLE_NAME_BYTES);
    }
    CHECK(strlen(info.title) < SONG_TITLE_BYTES);
    SongLength lengths[2];
    for (uint8_t mode = REPLAY_MODE_DEFAULT; mode <= REPLAY_MODE_PROTRACKER; ++mode) {
        CHECK(song_length_walk(song, mode, MIX_RATE, &lengths[mode]) == 0);
        check_length(lengths[mode]);
    }
    CHECK(lengths[REPLAY_MODE_DEFAULT].end == SONG_END_REPEAT);
    for (uint8_t mode = REPLAY_MODE_DEFAULT; mode <= REPLAY_MODE_PROTRACKER; ++mode)
        play_against_walk(song, info, mode, lengths[mode]);
    song_free(song);
    return 0;
}
