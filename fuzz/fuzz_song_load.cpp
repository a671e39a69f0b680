// song_load over arbitrary bytes: every accepted Song must stay within what the sequencer and the
// mixer index without checks, and must hold exactly what the file says. Each one is then played
// for a while, sequencer and mixer together, so ASan sees any read outside its blocks.
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_player.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/output_state.h"
#include "player/failure.h"
#include "player/pitch_tables.h"
#include "player/sequencer.h"
#include "player/song.h"

namespace {

constexpr size_t HEADER_BYTES = 1084;

uint32_t be16(const uint8_t *bytes) { return (uint32_t)bytes[0] << 8 | bytes[1]; }

uint8_t expected_note(uint16_t period) {
    for (int note = 1; note < NOTE_COUNT; ++note)
        if (period >= NotePeriodTable[note]) return (uint8_t)note;
    return 0;
}

// Compares the Song with the file it came from, and touches every byte it points to so that
// ASan sees any pointer that leaves its block.
void check_song(const Song &song, const uint8_t *data, size_t size) {
    CHECK(size >= HEADER_BYTES);
    const uint8_t *tag = data + 1080;
    const int channels = memcmp(tag, "M.K.", 4) == 0 || memcmp(tag, "FLT4", 4) == 0 ? 4
                         : memcmp(tag, "6CHN", 4) == 0                               ? 6
                         : memcmp(tag, "8CHN", 4) == 0                               ? 8
                                                                                     : 0;
    CHECK(channels != 0 && song.channel_count == channels);
    CHECK(song.song_length <= SONG_MAX_ORDERS);
    CHECK(song.song_length == (data[950] > 128 ? 128 : data[950]));

    int highest = 0;
    for (int i = 0; i < SONG_MAX_ORDERS; ++i) {
        CHECK(song.orders[i] == data[952 + i]);
        CHECK(song.orders[i] < SONG_MAX_PATTERNS);
        if (song.orders[i] > highest) highest = song.orders[i];
    }
    for (int i = 0; i < song.song_length; ++i) CHECK(song.patterns[song.orders[i]] != nullptr);

    const size_t cells = (size_t)channels * PATTERN_ROWS;
    const uint8_t *file_cell = data + HEADER_BYTES;
    for (int p = 0; p < SONG_MAX_PATTERNS; ++p) {
        CHECK((song.patterns[p] != nullptr) == (p <= highest));
        if (!song.patterns[p]) continue;
        for (size_t c = 0; c < cells; ++c, file_cell += 4) {
            CHECK(file_cell + 4 <= data + size);
            const PatternCell &cell = song.patterns[p][c];
            const uint8_t instrument = (uint8_t)((file_cell[0] & 0xF0) | file_cell[2] >> 4);
            CHECK(cell.note < NOTE_COUNT);
            CHECK(cell.note == expected_note((uint16_t)((file_cell[0] & 0x0F) << 8 | file_cell[1])));
            CHECK(cell.instrument < SONG_SAMPLE_SLOTS);
            CHECK(cell.instrument == (instrument < 32 ? instrument : 0));
            CHECK(cell.effect_command == (file_cell[2] & 0x0F));
            CHECK(cell.effect_param == file_cell[3]);
        }
    }

    CHECK(!song.sample_start[0] && !song.sample_end[0] && !song.sample_loop[0]);
    CHECK(song.sample_volume[0] == 0);
    const uint8_t *file_sample = file_cell;
    for (int n = 1; n < SONG_SAMPLE_SLOTS; ++n) {
        const uint8_t *header = data + 20 + 30 * (n - 1);
        const size_t length = be16(header + 22) * 2;
        const int8_t *start = song.sample_start[n];
        CHECK(song.sample_volume[n] <= 64);
        if (length == 0) {
            CHECK(!start && !song.sample_end[n] && !song.sample_loop[n]);
            CHECK(song.sample_volume[n] == 0);
            continue;
        }
        CHECK(start != nullptr);
        CHECK(song.sample_volume[n] == (header[25] > 64 ? 64 : header[25]));
        const int8_t *loop = song.sample_loop[n];
        const int8_t *end = song.sample_end[n];
        CHECK(start <= loop && loop <= end && end <= start + length);
        CHECK(loop == end || end - loop > 2);  // a loop of 2 bytes or fewer plays as no loop
        CHECK(file_sample + length <= data + size);
        CHECK(memcmp(start, file_sample, length) == 0);
        file_sample += length;
    }
}

// About 43 seconds of song at tempo 125 and speed 6 (50 ticks per second): long enough to reach
// the ends and loops of most samples.
constexpr int TICKS = 3000;
void play(Song *song) {
    fuzz_start_song(song);
    for (int tick = 0; tick < TICKS; ++tick) {
        player_tick();
        for (int v = 0; v < VOICE_COUNT_MAX; ++v) CHECK(voice_table.voice_volume[v] <= 64);
        fuzz_mix_tick();
    }
    fuzz_stop_song();
}

}  // namespace

// The memory form gives what the file form gave: the same reason, and a Song of the same bytes.
void check_memory_form(const Song *song, const uint8_t *data, size_t size) {
    const PlayerFailure reason = player_last_failure();
    CHECK((song != nullptr) == (reason == PLAYER_FAILURE_NONE));
    Song *from_memory = song_load_memory(data, size);
    CHECK(player_last_failure() == reason);
    CHECK((from_memory != nullptr) == (song != nullptr));
    if (from_memory) check_song(*from_memory, data, size);
    song_free(from_memory);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Song *song = song_load(fuzz_input_path(data, size));
    check_memory_form(song, data, size);
    if (!song) return 0;
    check_song(*song, data, size);
    play(song);
    song_free(song);
    return 0;
}
