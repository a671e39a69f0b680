/*
 * Takes one song from a file to playback on the modelled PC and down again. Loading fills the
 * session with the song, its replay mode and a pass length walked at the requested rate; starting
 * reads these, brings up card and player, and writes back the frame layout and, where it differs,
 * the real rate. The position and pass queries take no session, because that state belongs to the
 * running player. Load must succeed before start, and stop comes before free, since the player was
 * handed the same song.
 */
#include "tools/modplay/session.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "output/detect.h"
#include "output/dsp_rate.h"
#include "output/output_format.h"
#include "platform/host/host_pc.h"
#include "platform/platform.h"
#include "player/failure.h"
#include "player/replay_mode.h"
#include "player/sequencer.h"
#include "player/song_place.h"
#include "player/voice_control.h"
#include "tools/modplay/card_formats.h"
#include "tools/modplay/core/formats.h"
#include "tools/modplay/core/passes.h"

namespace {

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
    // Standard input has no path to check, so it gets an empty refusal, which counts as
    // acceptance.
    const std::string refusal = from_stdin ? "" : std::string(host_pc_file_refusal(path.c_str()));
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
    // A format's rate is known once the card has said its version; until then, the rate asked.
    session->dsp_rate = dsp_rate_playable(options.mix_rate) ? dsp_rate_played(options.mix_rate) : options.mix_rate;
    return true;
}

bool play_session_start(const ModplayOptions &options, uint8_t music_volume, PlaySession *session,
                        std::string *error) {
    host_pc_reset();
    uint16_t port = 0;
    uint8_t irq = 0, dma = 0;
    player_set_replay_mode(session->mode, &session->info);
    const OutputFormat format = modplay_output_format(options);
    player_set_output_format(&format);
    const bool found = card_detect(&port, &irq, &dma) == 0;
    // The || starts the player only after detection has filled in port, irq and dma.
    if (!found || player_start(session->song, options.voices, options.mix_rate, port, irq,
                               card_dma_channel_setting(dma), options.polling ? 1 : 0) != 0) {
        // Read before the format is cleared, so the reason comes from the failed start and not
        // from a later player call.
        const PlayerFailure failure = player_last_failure();
        player_set_output_format(nullptr);
        // Without a card player_start never ran, so the failure code says nothing about the
        // format; hence the test of found first.
        if (found && (failure == PLAYER_FAILURE_UNSUPPORTED || failure == PLAYER_FAILURE_RATE))
            *error = "the card plays " + modplay_card_reach((uint8_t)options.voices) + ", not " +
                     modplay_format_text(format, options.mix_rate) + " (--best plays the best it can)";
        else
            *error = "the modelled Sound Blaster did not answer";
        return false;
    }
    // The format request lasts for this one start: both outcomes clear it, so a later start does
    // not inherit it.
    player_set_output_format(nullptr);
    const OutputFormatState &opened = output_format_state;
    // With no format open the output is 8-bit mono, one unit and one byte a frame.
    session->frame_units = opened.is_open ? opened.channels : 1;
    session->frame_bytes = opened.is_open ? opened.frame_bytes : 1;
    session->in_format = opened.is_open;
    if (opened.is_open && opened.rate_played != session->dsp_rate) {
        // The Pro's time constant plays a rate near the one asked: the pass is walked at it.
        session->dsp_rate = opened.rate_played;
        song_length_walk(session->song, session->mode, (uint16_t)session->dsp_rate, &session->length);
    }
    modplay_passes_start(options.passes);
    player_set_music_volume(music_volume);
    return true;
}

void play_session_stop(PlaySession *) { player_stop(); }

void play_session_free(PlaySession *session) {
    song_free(session->song);
    // Cleared so that the session keeps no pointer to the freed song.
    session->song = nullptr;
}

PlayPosition play_session_position(void) {
    SongPlace place;
    // The timer interrupt moves the sequencer, so order, pattern and row are copied together with
    // it held off.
    interrupts_disable();
    player_song_place(&place);
    interrupts_enable();
    return PlayPosition{place.order_playing + 1u, place.pattern_playing, place.row_playing};
}

bool play_session_pass_complete(void) { return modplay_passes_over(); }

uint64_t play_session_drain_units(const PlaySession &session) {
    if (!session.in_format) return PLAY_SESSION_DRAIN_SAMPLES;
    // Three halves are one whole buffer and one half; stereo doubles the count, as each channel's
    // sample is a unit of its own.
    return (uint64_t)3 * OUTPUT_FORMAT_HALF_FRAMES * session.frame_units;
}
