#include "tools/modplay/session.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/detect.h"
#include "output/dsp_rate.h"
#include "output/output_state.h"
#include "platform/host/file_kind.h"
#include "platform/host/machine.h"
#include "platform/host/settings.h"
#include "platform/platform.h"
#include "player/failure.h"
#include "player/replay_mode.h"
#include "player/sequencer.h"
#include "player/voice_control.h"

namespace {

struct PassWatch {
    bool visited[SONG_MAX_ORDERS];
    uint32_t passes_wanted;   // 0: on and on
    uint32_t passes_done;
    Song *song;
    uint16_t mix_rate;
    const SongLength *length;
    uint64_t song_samples;    // the song's time since the start of its pass
};

PassWatch watch;
// Set in the timer interrupt and read by the foreground, which in live time runs on another
// thread than the machine's clock.
std::atomic<bool> pass_complete{false};

void silence_song(void) {
    for (int v = 0; v < player_state.channel_count; ++v)
        voice_table.voice_position[v] = voice_table.voice_end[v] = voice_table.voice_loop[v] = nullptr;
}

// The start of a pass: the song's clock goes back to where the walk saw this order begin.
void set_song_time(int order) {
    watch.song_samples = 0;
    for (uint16_t i = 0; i < watch.length->order_count; ++i)
        if (watch.length->orders[i] == order) watch.song_samples = watch.length->order_start[i];
}

// One pass is over. Result: true when more are to come.
bool next_pass(void) {
    ++watch.passes_done;
    if (watch.passes_wanted && watch.passes_done >= watch.passes_wanted) {
        pass_complete.store(true, std::memory_order_release);
        return false;
    }
    memset(watch.visited, 0, sizeof watch.visited);
    return true;
}

// The order the coming tick starts, if any, counted for the pass. Result: false when the pass
// is over and no more are to come.
bool count_order_start(void) {
    const int order = player_order_starting();
    if (order < 0) return true;
    if (watch.visited[order] && !next_pass()) return false;
    watch.visited[order] = true;
    set_song_time(order);
    return true;
}

// Runs in the timer interrupt in place of player_tick, so it may write the voice table directly.
void watched_tick(void) {
    if (pass_complete.load(std::memory_order_relaxed) || !count_order_start()) {
        // The pass ended exactly here: silence the song so that nothing of the repeat is heard.
        silence_song();
        return;
    }
    player_tick();
    if (player_song_stopped() && next_pass()) {
        // A ProTracker song that stopped itself (F00) starts again from its beginning for the
        // next pass, at the tick where the last one ended, as the walk counts them.
        const uint8_t volume = player_state.music_volume;
        player_start_sequencer(watch.song, watch.mix_rate);
        player_state.music_volume = volume;
        set_tick_handler(watched_tick);
        count_order_start();
        player_tick();
    }
    watch.song_samples += (uint64_t)output_state.samples_per_tick;
}

// Why a song file was refused: the loader's own reason.
std::string song_refusal(const std::string &path) {
    return path + ": " + player_failure_text(player_last_failure());
}

}  // namespace

bool play_session_load(const std::string &path, const ModplayOptions &options, PlaySession *session,
                       std::string *error) {
    const bool from_stdin = path == MODPLAY_STDIN_SONG;
    if (from_stdin && isatty(STDIN_FILENO)) {
        *error = "-: standard input is a terminal; pipe a song in (modplay -o out.wav - < song.mod)";
        return false;
    }
    const std::string refusal = from_stdin ? "" : file_refusal(path.c_str());
    if (!refusal.empty()) {
        *error = path + ": " + refusal;
        return false;
    }
    session->song = song_load_with_info(from_stdin ? "/dev/stdin" : path.c_str(), SONG_FORMATS_EXTENDED,
                                        &session->info);
    if (!session->song) {
        *error = song_refusal(path);
        return false;
    }
    session->mode = options.protracker ? REPLAY_MODE_PROTRACKER : REPLAY_MODE_DEFAULT;
    song_length_walk(session->song, session->mode, options.mix_rate, &session->length);
    session->dsp_rate = dsp_rate_played(options.mix_rate);
    return true;
}

bool play_session_start(const ModplayOptions &options, uint8_t music_volume, PlaySession *session,
                        std::string *error) {
    settings_reset_machine();
    uint16_t port = 0;
    uint8_t irq = 0, dma = 0;
    player_set_replay_mode(session->mode, &session->info);
    if (card_detect(&port, &irq, &dma) != 0 ||
        player_start(session->song, options.voices, options.mix_rate, port, irq, card_dma_channel_setting(dma),
                     options.polling ? 1 : 0) != 0) {
        *error = "the modelled Sound Blaster did not answer";
        return false;
    }
    watch = PassWatch{};
    watch.passes_wanted = options.passes;
    watch.song = session->song;
    watch.mix_rate = options.mix_rate;
    watch.length = &session->length;
    pass_complete.store(false);
    set_tick_handler(watched_tick);
    player_set_music_volume(music_volume);
    return true;
}

void play_session_stop(PlaySession *) { player_stop(); }

void play_session_free(PlaySession *session) {
    song_free(session->song);
    session->song = nullptr;
}

PlayPosition play_session_position(void) {
    const PlayerState &p = player_state;
    // order_position names the next order to start, so the one playing is the one before it.
    const uint32_t playing = p.order_position ? p.order_position - 1u : 0u;
    PlayPosition position;
    position.order = playing + 1;
    position.pattern = p.song && playing < SONG_MAX_ORDERS ? p.song->orders[playing] : 0;
    position.row = p.row ? p.row - 1u : 0u;
    position.song_samples = watch.song_samples;
    return position;
}

bool play_session_pass_complete(void) { return pass_complete.load(std::memory_order_acquire); }

void play_session_move_order(int delta) {
    PlayerState &p = player_state;
    if (!p.song || !p.song_length || player_song_stopped()) return;
    const int playing = p.order_position ? p.order_position - 1 : 0;
    int target = playing + delta;
    if (target < 0) target = 0;
    if (target > p.song_length - 1) target = p.song_length - 1;
    player_move_to_order((uint8_t)target);
    memset(watch.visited, 0, sizeof watch.visited);
    pass_complete.store(false, std::memory_order_release);
}
