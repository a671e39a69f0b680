/*
 * Renders a song offline through the global voice table and output state, so only one render can
 * run at a time. The length of the pass is measured first; then each sequencer tick sets up the
 * voices and the mixer adds that tick's samples to the sums. At the end the voices, the tick
 * handler and the replay mode are reset.
 */
#include "tests/support/song_render.h"

#include <string.h>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/output_state.h"
#include "player/replay_mode.h"
#include "player/sequencer.h"
#include "player/song_length.h"

std::vector<int32_t> render_song_sums(const Song *song, const SongInfo *info, uint8_t mode,
                                      uint16_t mix_rate, uint64_t samples_max, const RenderWatch *watch) {
    // Static because output_state.volume_table still points here after the return.
    alignas(256) static int8_t volume_table[VOLUME_TABLE_BYTES];
    volume_table_build(volume_table);
    memset(&voice_table, 0, sizeof voice_table);
    output_state.volume_table = volume_table;
    output_state.voice_count = VOICE_COUNT_MAX;
    output_state.mix_rate = mix_rate;

    SongLength length;
    song_length_walk(song, mode, mix_rate, &length);
    const uint64_t total = length.samples < samples_max ? length.samples : samples_max;

    player_set_replay_mode(mode, info);
    player_start_sequencer(const_cast<Song *>(song), mix_rate);
    std::vector<int32_t> sums(total);
    uint64_t done = 0;
    while (done < total) {
        if (watch) watch->before_tick(watch->context, done);
        player_tick();
        if (watch) watch->after_tick(watch->context, done);
        uint64_t tick = (uint64_t)output_state.samples_per_tick;
        // The last tick is cut short so that the sums end exactly at total.
        if (tick > total - done) tick = total - done;
        // A tick longer than HALF_BUFFER_SAMPLES is mixed in several runs.
        for (uint64_t left = tick; left > 0;) {
            const int32_t run = left > HALF_BUFFER_SAMPLES ? HALF_BUFFER_SAMPLES : (int32_t)left;
            mixer_mix_voices(run, sums.data() + done);
            done += (uint64_t)run;
            left -= (uint64_t)run;
        }
    }
    clear_tick_handler();
    player_set_replay_mode(REPLAY_MODE_DEFAULT, nullptr);
    memset(&voice_table, 0, sizeof voice_table);
    return sums;
}
