// The music as heard. At each tick, inside the renderer (the timer interrupt, or player_poll), a
// wrapper around the tick handler notes where the sequencer is and which cues the row raises,
// stamped with the stream sample at which the tick's first sample will be played. The foreground
// maps the DMA controller's position to the stream sample leaving the DSP now and reads the
// notes up to that sample. The interrupt side writes only fixed tables and counters; the
// foreground reads and writes them with interrupts disabled.
#include "player/music.h"

#include <string.h>

#include "mixer/render.h"
#include "mixer/voices.h"
#include "platform/platform.h"
#include "player/sequencer.h"
#include "player/song_place.h"

namespace {

// The renderer is at most a buffer ahead of the DSP, and a host's audio device holds at most a
// couple of seconds (a 2000 ms lead): 256 ticks are over 2.5 s at the fastest tempo and speed.
constexpr uint32_t TICK_NOTES = 256;

struct TickNote {
    int64_t sample;  // stream index of the tick's first sample
    uint8_t order;
    uint8_t pattern;
    uint8_t row;
    uint8_t tick;
    uint16_t passes;
};

struct CueRequest {
    uint8_t kind;  // 0: free
    int16_t order;
    int16_t row;
};

struct SavedVoice {
    const int8_t *position;
    const int8_t *end;
    const int8_t *loop;
};

struct Tracker {
    Song *song;  // null: not tracking
    // Interrupt side: the sequencer's place as the ticks leave it.
    uint8_t order;
    uint8_t pattern;
    uint8_t row;
    uint8_t tick;
    uint16_t passes;
    PassWatch pass;
    TickNote notes[TICK_NOTES];
    uint32_t notes_written;
    // Cues: written at interrupt time, taken by the foreground.
    CueRequest requests[MUSIC_CUE_REQUESTS_MAX];
    MusicCue queue[MUSIC_CUE_QUEUE];
    uint32_t queue_written;
    uint32_t queue_taken;
    uint32_t dropped;
    // Foreground: the furthest sample heard, below which the position never goes back.
    int64_t heard_furthest;
    // Musical changes, asked for by the foreground, carried out at a tick.
    int16_t jump_order;  // -1: none pending
    uint8_t jump_at;
    bool paused;
    SavedVoice saved[VOICE_COUNT_MAX];
};

Tracker tracker;
uint32_t (*output_delay)(void);

inline uint8_t orders_in_song(void) {
    // A song length of 0 plays order 0 over and over (the sequencer wraps every pattern start).
    return player_state.song_length ? player_state.song_length : 1;
}

void queue_cue(uint8_t kind, uint16_t request, uint8_t channel, uint8_t value, int64_t sample) {
    Tracker &t = tracker;
    if (t.queue_written - t.queue_taken >= (uint32_t)MUSIC_CUE_QUEUE) {
        ++t.dropped;
        return;
    }
    MusicCue &cue = t.queue[t.queue_written % MUSIC_CUE_QUEUE];
    cue.kind = kind;
    cue.order = t.order;
    cue.pattern = t.pattern;
    cue.row = t.row;
    cue.channel = channel;
    cue.value = value;
    cue.request = request;
    cue.sample = (uint64_t)sample;
    ++t.queue_written;
}

int request_of(uint8_t kind) {
    for (int r = 0; r < MUSIC_CUE_REQUESTS_MAX; ++r)
        if (tracker.requests[r].kind == kind) return r;
    return -1;
}

// The cues of a row tick, in the order a game would want them: the pass's end before the pattern
// that begins the next pass, the pattern before its row, the row before its markers.
void raise_row_cues(bool pattern_start, bool pass_end, const PatternCell *cells, int64_t sample) {
    Tracker &t = tracker;
    int request = request_of(MUSIC_CUE_PASS_END);
    if (pass_end && request >= 0) queue_cue(MUSIC_CUE_PASS_END, (uint16_t)request, 0, 0, sample);
    for (int r = 0; r < MUSIC_CUE_REQUESTS_MAX; ++r) {
        const CueRequest &q = t.requests[r];
        const bool order_matches = q.order == MUSIC_ANY || q.order == t.order;
        if (q.kind == MUSIC_CUE_PATTERN_START && pattern_start && order_matches)
            queue_cue(MUSIC_CUE_PATTERN_START, (uint16_t)r, 0, 0, sample);
    }
    for (int r = 0; r < MUSIC_CUE_REQUESTS_MAX; ++r) {
        const CueRequest &q = t.requests[r];
        const bool order_matches = q.order == MUSIC_ANY || q.order == t.order;
        if (q.kind == MUSIC_CUE_ROW && order_matches && (q.row == MUSIC_ANY || q.row == t.row))
            queue_cue(MUSIC_CUE_ROW, (uint16_t)r, 0, 0, sample);
    }
    request = request_of(MUSIC_CUE_MARKER);
    if (request < 0 || !cells) return;
    for (uint16_t channel = 0; channel < player_state.channel_count; ++channel)
        if ((cells[channel].effect_command & 0x0F) == 0x8)
            queue_cue(MUSIC_CUE_MARKER, (uint16_t)request, (uint8_t)channel,
                      cells[channel].effect_param, sample);
}

void note_tick(int64_t sample) {
    Tracker &t = tracker;
    TickNote &n = t.notes[t.notes_written % TICK_NOTES];
    n.sample = sample;
    n.order = t.order;
    n.pattern = t.pattern;
    n.row = t.row;
    n.tick = t.tick;
    n.passes = t.passes;
    ++t.notes_written;
}

// In place of the tick handler, inside the renderer.
void tracked_tick(TickHandler handler, uint64_t sample) {
    Tracker &t = tracker;
    const PlayerState &ps = player_state;
    // Paused: the song's time stands still; the renderer goes on mixing the other voices.
    if (t.paused) return;
    // Until player_start has filled the sequencer's state and installed its handler, that state is
    // not to be read: the handler's store is what publishes it.
    if (handler == empty_tick_handler || !t.song || ps.song != t.song) {
        handler();
        return;
    }
    SongPlace coming;
    player_song_place(&coming);
    if (coming.next_tick_reads_row && t.jump_order >= 0 &&
        (t.jump_at == MUSIC_AT_NEXT_ROW || coming.next_tick_starts_order)) {
        player_move_to_order((uint8_t)t.jump_order);
        t.jump_order = -1;
        pass_watch_reset(&t.pass);
        player_song_place(&coming);
    }
    handler();
    // A handler that held the song back, or a song that has stopped, played no tick.
    SongPlace after;
    player_song_place(&after);
    if (after.ticks_played == coming.ticks_played) return;

    if (!coming.next_tick_reads_row) {
        ++t.tick;
        note_tick((int64_t)sample);
        return;
    }
    const bool pass_end = pass_watch_note(&t.pass, &coming) != PASS_GOES_ON;
    if (pass_end) ++t.passes;
    t.order = coming.next_order;
    t.pattern = ps.song->orders[coming.next_order];
    t.row = coming.next_row;
    t.tick = 0;
    note_tick((int64_t)sample);
    const PatternCell *pattern = ps.song->patterns[t.pattern];
    const PatternCell *cells = pattern ? pattern + (uint32_t)t.row * ps.channel_count : nullptr;
    raise_row_cues(coming.next_tick_starts_order, pass_end, cells, (int64_t)sample);
}

// The stream sample that left the DSP last, less what the host still holds; never less than it
// was at an earlier call. When a half of the DMA buffer was not refilled in time (polling mode with
// the game's loop held up), the card plays it again, and the DMA position then maps to samples
// heard before, up to a whole buffer back, while the host's delay counts the bytes as new ones:
// the sound repeats what was heard, and the position holds until new music leaves the DSP. With
// interrupts disabled.
int64_t heard_sample(void) {
    int64_t sample = render_stream_position();
    if (output_delay) sample -= output_delay();
    if (sample < tracker.heard_furthest) return tracker.heard_furthest;
    tracker.heard_furthest = sample;
    return sample;
}

// Between a player_start with a song and player_stop.
inline bool tracking(void) { return tracker.song && player_state.song == tracker.song; }

// The newest note at or before the sample, or null when none is (nothing heard yet). When the
// notes of that moment have been written over, the oldest one kept stands in.
const TickNote *note_heard(int64_t sample) {
    const Tracker &t = tracker;
    const uint32_t kept = t.notes_written < TICK_NOTES ? t.notes_written : TICK_NOTES;
    const TickNote *oldest = nullptr;
    for (uint32_t back = 1; back <= kept; ++back) {
        const TickNote &n = t.notes[(t.notes_written - back) % TICK_NOTES];
        if (n.sample <= sample) return &n;
        oldest = &n;
    }
    return t.notes_written > TICK_NOTES ? oldest : nullptr;
}

bool take_heard_cue(MusicCue *cue) {
    Tracker &t = tracker;
    if (t.queue_taken == t.queue_written) return false;
    const MusicCue &next = t.queue[t.queue_taken % MUSIC_CUE_QUEUE];
    if ((int64_t)next.sample > heard_sample()) return false;
    *cue = next;
    ++t.queue_taken;
    return true;
}

inline bool order_valid(int32_t order) { return order >= 0 && order < orders_in_song(); }

}  // namespace

void music_track_start(Song *song) {
    // The output already runs: no tick may see the tracker half reset.
    interrupts_disable();
    memset(&tracker, 0, sizeof tracker);
    tracker.heard_furthest = INT64_MIN;
    tracker.jump_order = -1;
    tracker.song = song;
    set_tick_wrapper(song ? tracked_tick : nullptr);
    interrupts_enable();
}

void music_track_stop(void) {
    interrupts_disable();
    set_tick_wrapper(nullptr);
    tracker.song = nullptr;
    tracker.paused = false;
    interrupts_enable();
}

void music_set_output_delay(uint32_t (*samples_behind)(void)) {
    interrupts_disable();
    output_delay = samples_behind;
    interrupts_enable();
}

int32_t music_position(MusicPosition *position) {
    if (!position) return -1;
    memset(position, 0, sizeof *position);
    interrupts_disable();
    if (!tracking()) {
        interrupts_enable();
        return -1;
    }
    const int64_t heard = heard_sample();
    const TickNote *note = note_heard(heard);
    if (note) {
        position->order = note->order;
        position->pattern = note->pattern;
        position->row = note->row;
        position->tick = note->tick;
        position->started = 1;
        position->passes = note->passes;
        position->pass_complete = note->passes > 0;
    }
    position->samples_played = heard >= 0 ? (uint64_t)heard + 1 : 0;
    interrupts_enable();
    return 0;
}

int32_t music_cue_add(uint8_t kind, int32_t order, int32_t row) {
    interrupts_disable();
    int32_t result = -1;
    const bool order_ok = order == MUSIC_ANY || order_valid(order);
    const bool row_ok = row == MUSIC_ANY || (row >= 0 && row < PATTERN_ROWS);
    bool valid = false;
    switch (kind) {
        case MUSIC_CUE_ROW: valid = order_ok && row_ok; break;
        case MUSIC_CUE_PATTERN_START: valid = order_ok; row = MUSIC_ANY; break;
        case MUSIC_CUE_PASS_END:
        case MUSIC_CUE_MARKER: valid = true; order = row = MUSIC_ANY; break;
        default: break;
    }
    if (valid && tracking()) {
        for (int r = 0; r < MUSIC_CUE_REQUESTS_MAX; ++r) {
            CueRequest &q = tracker.requests[r];
            if (q.kind) continue;
            q.kind = kind;
            q.order = (int16_t)order;
            q.row = (int16_t)row;
            result = r;
            break;
        }
    }
    interrupts_enable();
    return result;
}

int32_t music_cue_remove(int32_t request) {
    if (request < 0 || request >= MUSIC_CUE_REQUESTS_MAX) return -1;
    interrupts_disable();
    CueRequest &q = tracker.requests[request];
    const int32_t result = q.kind ? 0 : -1;
    q.kind = 0;
    interrupts_enable();
    return result;
}

int32_t music_cue_poll(MusicCue *cue) {
    if (!cue) return 0;
    interrupts_disable();
    const bool taken = tracking() && take_heard_cue(cue);
    interrupts_enable();
    return taken ? 1 : 0;
}

int32_t music_cue_drain(MusicCueHandler handler, void *context) {
    if (!handler) return 0;
    int32_t count = 0;
    MusicCue cue;
    // One cue at a time, so the handler runs with interrupts enabled and the music goes on.
    while (music_cue_poll(&cue)) {
        handler(context, &cue);
        ++count;
    }
    return count;
}

uint32_t music_cues_dropped(void) {
    interrupts_disable();
    const uint32_t dropped = tracker.dropped;
    interrupts_enable();
    return dropped;
}

int32_t music_jump(int32_t order, uint8_t at) {
    if (at != MUSIC_AT_NEXT_ROW && at != MUSIC_AT_NEXT_PATTERN) return -1;
    interrupts_disable();
    int32_t result = -1;
    if (tracking() && order_valid(order)) {
        tracker.jump_order = (int16_t)order;
        tracker.jump_at = at;
        result = 0;
    }
    interrupts_enable();
    return result;
}

namespace {

// The song's voices go silent with their places kept, or get them back.
int32_t set_song_paused(bool pause) {
    interrupts_disable();
    int32_t result = -1;
    if (tracking() && tracker.paused != pause) {
        VoiceTable &vt = voice_table;
        for (uint16_t v = 0; v < player_state.channel_count && v < VOICE_COUNT_MAX; ++v) {
            SavedVoice &saved = tracker.saved[v];
            if (pause) {
                saved = SavedVoice{vt.voice_position[v], vt.voice_end[v], vt.voice_loop[v]};
            } else {
                vt.voice_position[v] = saved.position;
                vt.voice_end[v] = saved.end;
                vt.voice_loop[v] = saved.loop;
            }
        }
        if (pause) player_silence_song_voices();
        tracker.paused = pause;
        result = 0;
    }
    interrupts_enable();
    return result;
}

}  // namespace

int32_t music_pause(void) { return set_song_paused(true); }

int32_t music_resume(void) { return set_song_paused(false); }

bool music_paused(void) {
    interrupts_disable();
    const bool paused = tracking() && tracker.paused;
    interrupts_enable();
    return paused;
}
