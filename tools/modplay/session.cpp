#include "tools/modplay/session.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "output/detect.h"
#include "output/device.h"
#include "output/output_state.h"
#include "platform/host/file_kind.h"
#include "platform/host/machine.h"
#include "platform/host/settings.h"
#include "platform/platform.h"
#include "player/sequencer.h"
#include "player/voice_control.h"

namespace {

struct PassWatch {
    bool visited[SONG_MAX_ORDERS];
    bool looping;
};

PassWatch watch;
// Set in the timer interrupt and read by the foreground, which in live time runs on another
// thread than the machine's clock.
std::atomic<bool> pass_complete{false};

// The order the next row tick starts, or -1 when that tick does not start a pattern.
int order_about_to_start(void) {
    const PlayerState &p = player_state;
    const bool row_tick = (int8_t)(p.tick_counter - 1) <= 0;
    if (!row_tick || p.row < PATTERN_ROWS) return -1;
    return p.order_position >= p.song_length ? 0 : p.order_position;
}

// Runs in the timer interrupt in place of player_tick, so it may write the voice table directly.
void watched_tick(void) {
    const int order = order_about_to_start();
    if (order >= 0) {
        if (watch.visited[order]) pass_complete.store(true, std::memory_order_release);
        watch.visited[order] = true;
    }
    if (pass_complete.load(std::memory_order_relaxed) && !watch.looping) {
        // The pass ended exactly here: silence the song so that nothing of the repeat is heard.
        for (int v = 0; v < player_state.channel_count; ++v)
            voice_table.voice_position[v] = voice_table.voice_end[v] = voice_table.voice_loop[v] = nullptr;
        return;
    }
    player_tick();
}

// Why a song file was refused, as far as one can tell from outside the loader.
std::string song_refusal(const std::string &path) {
    if (path == MODPLAY_STDIN_SONG)
        return "-: not a usable MOD song (too short, damaged, or not 31 samples with 4, 6 or 8 channels)";
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return path + ": " + strerror(errno);
    uint8_t tag[4] = {};
    const bool has_tag = lseek(fd, SONG_TAG_AT, SEEK_SET) == SONG_TAG_AT && read(fd, tag, 4) == 4;
    close(fd);
    if (!has_tag) return path + ": too short to be a MOD song";
    if (song_tag_channel_count(tag) == 0) return path + ": not a 31-sample MOD song with 4, 6 or 8 channels";
    return path + ": damaged MOD song (truncated or out of range)";
}

}  // namespace

bool play_session_start(const ModplayOptions &options, PlaySession *session, std::string *error) {
    const bool from_stdin = options.song_path == MODPLAY_STDIN_SONG;
    if (from_stdin && isatty(STDIN_FILENO)) {
        *error = "-: standard input is a terminal; pipe a song in (modplay -o out.wav - < song.mod)";
        return false;
    }
    const std::string refusal = from_stdin ? "" : file_refusal(options.song_path.c_str());
    if (!refusal.empty()) {
        *error = options.song_path + ": " + refusal;
        return false;
    }
    session->song = song_load(from_stdin ? "/dev/stdin" : options.song_path.c_str());
    if (!session->song) {
        *error = song_refusal(options.song_path);
        return false;
    }
    settings_reset_machine();
    uint16_t port = 0;
    uint8_t irq = 0, dma = 0;
    if (card_detect(&port, &irq, &dma) != 0 ||
        player_start(session->song, options.voices, options.mix_rate, port, irq,
                     card_dma_channel_setting(dma), options.polling ? 1 : 0) != 0) {
        *error = "the modelled Sound Blaster did not answer";
        song_free(session->song);
        session->song = nullptr;
        return false;
    }
    watch = PassWatch{};
    watch.looping = options.loop;
    pass_complete.store(false);
    set_tick_handler(watched_tick);
    player_set_music_volume(options.music_volume);
    const uint32_t period_us = 256u - dsp_time_constant(options.mix_rate);
    session->dsp_rate = (1000000 + period_us / 2) / period_us;
    return true;
}

void play_session_stop(PlaySession *session) {
    player_stop();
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
    return position;
}

bool play_session_pass_complete(void) { return pass_complete.load(std::memory_order_acquire); }

void play_session_forget_orders(void) {
    memset(watch.visited, 0, sizeof watch.visited);
    pass_complete.store(false, std::memory_order_release);
}
