// MODPLAY.EXE: modplay's live player on a real PC, in 32-bit protected mode. The songs play in
// turn from the timer interrupt (or, with --polling, from player_poll in this program's loop)
// through the Sound Blaster that card_detect finds. A one-line status shows where the song is as
// heard (music_position), its time against its length and the share of the processor the
// player's interrupt handlers (or player_poll) take, measured with the 8254.
// The options, keys, status line, song clock, pass watch and --info report are modplay's own core
// (tools/modplay/core/); what is here is the PC's: the card report, files as DOS has them, the
// BIOS clock and screen width, the 8254 and the console.
//
// Messages for the listener go to standard output, so that "MODPLAY SONG.MOD > LOG.TXT" keeps
// them; refusals go to standard error, one line each, with errorlevel 1. The status line is drawn
// on standard error (the console) alone.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "mixer/loudness.h"
#include "output/detect.h"
#include "output/dsp_rate.h"
#include "output/interrupts.h"
#include "output/output_format.h"
#include "platform/dos/program.h"
#include "platform/platform.h"
#include "player/failure.h"
#include "player/music.h"
#include "player/replay_mode.h"
#include "player/sequencer.h"
#include "player/song.h"
#include "player/song_info.h"
#include "player/song_length.h"
#include "player/voice_control.h"
#include "tools/modplay/core/formats.h"
#include "tools/modplay/core/keys.h"
#include "tools/modplay/core/options.h"
#include "tools/modplay/core/passes.h"
#include "tools/modplay/core/song_clock.h"
#include "tools/modplay/core/song_report.h"
#include "tools/modplay/core/status.h"

namespace {

constexpr uint32_t BIOS_TICKS = 0x46C;
constexpr uint32_t BIOS_COLUMNS = 0x44A;  // the text mode's columns, as MODE CON COLS= sets them
constexpr uint32_t CLOCKS_PER_BIOS_TICK = 65536;
constexpr uint32_t STATUS_EVERY_TICKS = 2;  // about 0.1 s
constexpr int COLUMNS_DEFAULT = 80;
// When the passes are over, what the renderer has already put into the DMA buffer is still to be
// heard: one buffer and one half at most (a format's buffer is two halves of its own frames).
constexpr uint64_t DRAIN_SAMPLES = 1024 + 512;
constexpr uint64_t FORMAT_DRAIN_FRAMES = 3 * OUTPUT_FORMAT_HALF_FRAMES;
constexpr uint32_t SONGS_MAX = 64;
constexpr uint32_t SEARCH_NOTICE_SECONDS = 30;

// ---- Messages --------------------------------------------------------------------------------
// The screen's width in columns (at least 40: the BIOS keeps it, a program may have left nonsense).
int screen_columns(void) {
    const uint16_t columns = *(volatile uint16_t *)flat_pointer(BIOS_COLUMNS);
    return columns >= 40 && columns <= 255 ? columns : COLUMNS_DEFAULT;
}

// A message as the screen shows it: a line never reaches the last column (DOS would move to the
// next line by itself, and a blank line would follow); a longer one is broken at a blank and goes
// on indented. Control characters (a file name may hold them) are shown as '?'.
void say(FILE *stream, const char *text) {
    const size_t room = (size_t)screen_columns() - 1;
    char clean[600];
    modplay_clean_text(text, clean, sizeof clean);
    const char *at = clean;
    bool first = true;
    while (*at) {
        const size_t indent = first ? 0 : 2;
        size_t length = strlen(at);
        if (length + indent > room) {
            size_t cut = room - indent;
            while (cut > room / 2 && at[cut] != ' ') --cut;
            if (at[cut] != ' ') cut = room - indent;
            length = cut;
        }
        if (!first) fputs("  ", stream);
        char line[256];
        memcpy(line, at, length);
        line[length] = 0;
        fputs(line, stream);
        fputs("\n", stream);
        at += length;
        while (*at == ' ') ++at;
        first = false;
    }
}

// "modplay: " and the formatted text, as one message.
void say_formatted(FILE *stream, const char *format, const char *a = "", const char *b = "") {
    char text[600];
    int length = snprintf(text, sizeof text, "modplay: ");
    snprintf(text + length, sizeof text - (size_t)length, format, a, b);
    say(stream, text);
}

[[noreturn]] void refuse(const char *format, const char *a = "", const char *b = "") {
    say_formatted(stderr, format, a, b);
    exit(1);
}

// ---- Loading ---------------------------------------------------------------------------------
// Why a song cannot be loaded, as far as one can tell before the loader: a folder, a device
// (CON would wait for keys), a name DOS does not know, a file larger than the heap. Result: null
// when none of these holds; else the reason (written into `reason` where it needs numbers).
const char *song_file_refusal(const char *path, char *reason, size_t size) {
    if (dos_is_folder(path)) return "is a folder, not a file";
    const int handle = open(path, O_RDONLY);
    if (handle < 0) return "cannot open the file (is the name right?)";
    const bool device = file_is_device(handle);
    const off_t end = device ? 0 : lseek(handle, 0, SEEK_END);
    close(handle);
    if (device) return "is a device, not a file";
    if (end >= 0 && (uint32_t)end > heap_largest_free()) {
        snprintf(reason, size, "too large for the free memory (%u KiB, %u KiB free)", (unsigned)(end / 1024),
                 (unsigned)(heap_largest_free() / 1024));
        return reason;
    }
    return nullptr;
}

struct LoadedSong {
    Song *song;
    SongInfo info;
    SongLength length;  // one pass in the mode it plays in, at walk_rate
    uint32_t walk_rate;
    uint8_t mode;
};

// Result: true with the song loaded and walked; false with a message said on standard error.
bool load_song(const char *path, const ModplayOptions &options, LoadedSong *loaded) {
    char reason[80];
    const char *refusal = song_file_refusal(path, reason, sizeof reason);
    if (!refusal) {
        loaded->song = song_load_with_info(path, SONG_FORMATS_EXTENDED, &loaded->info);
        if (!loaded->song) refusal = player_failure_text(player_last_failure());
    }
    if (refusal) {
        say_formatted(stderr, "%s: %s", path, refusal);
        return false;
    }
    loaded->mode = options.protracker ? REPLAY_MODE_PROTRACKER : REPLAY_MODE_DEFAULT;
    loaded->walk_rate = options.mix_rate;
    song_length_walk(loaded->song, loaded->mode, (uint16_t)loaded->walk_rate, &loaded->length);
    return true;
}

// The rate the loudness search and --info play at: the fixed format's, which the search plays
// (the rate asked, or the fixed format's highest above its rates), as Linux's modplay does.
uint32_t fixed_format_rate(const ModplayOptions &options) {
    return options.mix_rate > MODPLAY_RATE_MAX ? MODPLAY_RATE_MAX : options.mix_rate;
}

// The music volume for the song: the one asked for, or the loudest at which one pass (at most -t)
// never reaches full scale. Without the memory the search needs, full volume, said in one line.
// The notice goes to `notice`: standard output while playing, standard error for --info (whose
// report may be kept in a file).
uint8_t song_volume(const char *path, const ModplayOptions &options, const LoadedSong &loaded, uint32_t dsp_rate,
                    FILE *notice) {
    if (options.volume_given) return (uint8_t)options.music_volume;
    const uint32_t limit = (options.seconds ? options.seconds : MODPLAY_SECONDS_MAX) * dsp_rate;
    // The search mixes the whole pass once: a few seconds for a long song on a slow PC, which the
    // listener is told about before the silence.
    const uint64_t searched = loaded.length.samples < limit ? loaded.length.samples : limit;
    if (searched > (uint64_t)SEARCH_NOTICE_SECONDS * dsp_rate)
        say_formatted(notice, "%s: finding the loudest volume that does not clip (--volume N skips it)", path);
    const int32_t volume = song_loudest_volume(loaded.song, loaded.mode, &loaded.info, (uint8_t)options.voices,
                                               (uint16_t)fixed_format_rate(options), limit, nullptr);
    if (volume >= 0) return (uint8_t)volume;
    say_formatted(stderr, "%s: cannot find the default volume (%s); playing at 255", path,
                  player_failure_text(player_last_failure()));
    return 255;
}

// ---- Playing ---------------------------------------------------------------------------------
enum Result { FINISHED, NEXT, PREVIOUS, QUIT };

struct Playback {
    const ModplayOptions *options;
    const LoadedSong *loaded;
    uint32_t dsp_rate;      // frames a second, as the card plays them
    uint64_t drain;         // what the DMA buffer holds after the last rendered frame, at most
    SongLength length;      // one pass, walked at dsp_rate
    uint32_t volume;
    uint32_t start_ticks;
    uint32_t start_isr_clocks;
    uint32_t poll_clocks;   // --polling: 8254 clocks spent in player_poll
    uint64_t end_at;        // heard samples at which the pass and its drain are over; 0: not yet
    Result result;
    bool done;
    bool status_on_screen;
    size_t shown_length;
    char shown[256];
    char title[SONG_TITLE_BYTES + 1];
    ModplaySongClock clock;
    MusicPosition heard;
};
Playback playback;

uint32_t bios_ticks(void) { return *(volatile uint32_t *)flat_pointer(BIOS_TICKS); }

void poll_player(void) { playback.poll_clocks += clocks_spent_in(player_poll); }

// The handlers' (or player_poll's) share of the time since the song's start, in tenths of a percent.
int32_t cpu_share_tenths(void) {
    const uint32_t ticks = bios_ticks() - playback.start_ticks;
    if (!ticks) return 0;
    const uint64_t busy = (uint64_t)(isr_clocks_spent() - playback.start_isr_clocks) + playback.poll_clocks;
    return (int32_t)(busy * 1000 / ((uint64_t)ticks * CLOCKS_PER_BIOS_TICK));
}

void format_status(char *line, size_t size) {
    const MusicPosition &h = playback.heard;
    ModplayStatus status = {};
    interrupts_disable();
    const PlayerState &p = player_state;
    status.speed = p.speed;
    status.tempo = p.tempo;
    status.volume = p.music_volume;
    status.song_length = p.song_length;
    interrupts_enable();
    status.started = h.started;
    status.paused = music_paused();
    status.order = h.order + 1u;
    status.pattern = h.pattern;
    status.row = h.row;
    status.song_samples = modplay_song_clock_time(&playback.clock, &h);
    status.length_samples = playback.length.samples;
    status.rate = playback.dsp_rate;
    status.title = playback.title;
    status.cpu_tenths = cpu_share_tenths();
    modplay_status_format(&status, screen_columns(), line, size);
}

// The status line, redrawn in place on the screen (standard error is always the console): a
// shorter line than the last is padded with blanks, as the console cannot erase to the line's
// end. The BIOS draws a character in a good fraction of a millisecond; when polling, the player
// is polled between short pieces, or a whole line would take longer than half of the DMA buffer.
void show_status(bool last) {
    char line[sizeof playback.shown];
    format_status(line, sizeof line);
    if (!strcmp(line, playback.shown)) {
        // Drawn already: the last one only ends the line.
        if (last && playback.status_on_screen) write(2, "\r\n", 2);
        playback.status_on_screen = playback.status_on_screen && !last;
        return;
    }
    size_t length = strlen(line);
    const size_t shown = playback.shown_length;
    memcpy(playback.shown, line, length + 1);
    playback.shown_length = length;
    for (; length < shown && length + 1 < sizeof line; ++length) line[length] = ' ';
    line[length] = 0;
    constexpr size_t PIECE = 4;
    write(2, "\r", 1);
    for (size_t at = 0; at < length; at += PIECE) {
        if (playback.options->polling) poll_player();
        write(2, line + at, length - at < PIECE ? length - at : PIECE);
    }
    playback.status_on_screen = !last;
    if (last) write(2, "\r\n", 2);
}

void take_key(int key) {
    if (key == 0) {
        // An extended key's scan code follows; a redirected input that ends after the 0 has none.
        const int scan = console_poll_key();
        if (scan < 0) return;
        key = MODPLAY_KEY_EXTENDED | scan;
    }
    const ModplayAction action = modplay_key_action(key);
    switch (action) {
        case MODPLAY_PAUSE:
            if (music_pause() != 0) music_resume();
            break;
        case MODPLAY_QUIT:
        case MODPLAY_NEXT_SONG:
        case MODPLAY_PREVIOUS_SONG:
            playback.done = true;
            playback.result = action == MODPLAY_QUIT ? QUIT : action == MODPLAY_NEXT_SONG ? NEXT : PREVIOUS;
            break;
        case MODPLAY_ORDER_BACK:
        case MODPLAY_ORDER_FORWARD:
            modplay_move_order(action == MODPLAY_ORDER_BACK ? -1 : 1);
            break;
        case MODPLAY_VOLUME_UP:
        case MODPLAY_VOLUME_DOWN:
            playback.volume = modplay_volume_after(playback.volume, action);
            player_set_music_volume((int)playback.volume);
            break;
        case MODPLAY_NO_ACTION:
            break;
    }
}

// Looks at what is heard: the end of the asked length, or of the passes and what they left in the
// DMA buffer (the pass ends where it is rendered, up to a buffer and a half before it is heard).
void look(void) {
    music_position(&playback.heard);
    modplay_song_clock_follow(&playback.clock, &playback.heard);
    const uint64_t heard = playback.heard.samples_played;
    const ModplayOptions &o = *playback.options;
    if (o.seconds && heard >= (uint64_t)o.seconds * playback.dsp_rate + playback.clock.paused_total) {
        playback.done = true;
        return;
    }
    if (!modplay_passes_over()) {
        playback.end_at = 0;  // the listener moved on, and the pass started over
        return;
    }
    if (!playback.end_at) playback.end_at = heard + playback.drain;
    if (heard >= playback.end_at) playback.done = true;
}

// Whatever way the program ends, the player is stopped first and the status line ended.
void leave(void) {
    player_stop();
    if (playback.status_on_screen) fputs("\n", stderr);
    playback.status_on_screen = false;
}

// The card, found once, when the first song has loaded (a song refused before is refused alone).
struct Card {
    uint16_t port;
    uint8_t irq, dma;
    bool found;
};

void find_card(Card *card) {
    if (card->found) return;
    if (card_detect(&card->port, &card->irq, &card->dma) != 0) {
        if (card->port) {
            char where[8];
            snprintf(where, sizeof where, "%x", card->port);
            refuse("the Sound Blaster at port %sh raised no interrupt on IRQ 2, 3, 5, 7 or 10", where);
        }
        refuse("no Sound Blaster found (no DSP answered at ports 210h to 260h)");
    }
    card->dma = card_dma_channel_setting(card->dma);
    card->found = true;
    char line[160];
    snprintf(line, sizeof line, "modplay: Sound Blaster at port %xh, IRQ %u, DMA channel %u", card->port, card->irq,
             card->dma);
    say(stdout, line);
    atexit(leave);
}

Result play_song(const char *path, const ModplayOptions &options, const Card &card, const LoadedSong &loaded,
                 uint8_t volume) {
    player_set_replay_mode(loaded.mode, &loaded.info);
    if (player_start(loaded.song, (uint8_t)options.voices, (uint16_t)options.mix_rate, card.port, card.irq,
                     card.dma, options.polling ? 1 : 0) != 0) {
        const PlayerFailure failure = player_last_failure();
        if (failure == PLAYER_FAILURE_UNSUPPORTED || failure == PLAYER_FAILURE_RATE) {
            char asked[80];
            modplay_format_text(output_format_state.chosen, options.mix_rate, asked, sizeof asked);
            refuse("the Sound Blaster does not play %s: %s (--best plays the best it can)", asked,
                   player_failure_text(failure));
        }
        refuse("the Sound Blaster did not start: %s", player_failure_text(failure));
    }
    isr_clock_divisor_set(options.polling ? 65536 : TIMER_DIVISOR);
    playback = Playback{};
    playback.options = &options;
    playback.loaded = &loaded;
    playback.volume = volume;
    const OutputFormatState &opened = output_format_state;
    playback.dsp_rate = opened.is_open ? opened.rate_played : dsp_rate_played(options.mix_rate);
    playback.drain = opened.is_open ? FORMAT_DRAIN_FRAMES : DRAIN_SAMPLES;
    playback.length = loaded.length;
    // The pass is walked at the rate played: the Pro's time constant plays a rate near the one
    // asked, and --best chose its rate once the card was found, after the first song loaded.
    if (playback.dsp_rate != loaded.walk_rate)
        song_length_walk(loaded.song, loaded.mode, (uint16_t)playback.dsp_rate, &playback.length);
    modplay_clean_text(loaded.info.title, playback.title, sizeof playback.title);
    player_set_music_volume(volume);
    modplay_passes_start(options.passes);
    modplay_song_clock_start(&playback.clock, &playback.length);
    playback.start_ticks = bios_ticks();
    playback.start_isr_clocks = isr_clocks_spent();

    char line[400];
    const char *format = !opened.is_open              ? ""
                         : opened.frame_bytes == 4      ? "16-bit stereo, "
                         : opened.frame_bytes == 1      ? "8-bit mono, "
                         : opened.channels == 2         ? "8-bit stereo, "
                                                        : "16-bit mono, ";
    snprintf(line, sizeof line, "modplay: %s%s%s%s: %u channels, %u orders, %s, %s%u Hz%s", path,
             loaded.info.title[0] ? " \"" : "", playback.title, loaded.info.title[0] ? "\"" : "",
             (unsigned)loaded.song->channel_count, (unsigned)loaded.song->song_length,
             loaded.mode ? "ProTracker mode" : "default mode", format, (unsigned)playback.dsp_rate,
             options.polling ? ", polling" : "");
    say(stdout, line);
    say(stdout, "  (space pause, q quit, n/p song, left/right order, + - volume)");

    uint32_t last_status = bios_ticks() - STATUS_EVERY_TICKS;
    while (!playback.done) {
        if (options.polling) poll_player();
        look();
        // A DMA channel in BLASTER that is not the card's: the count never moves and the music
        // would advance in silence for ever.
        if (player_output_check() < 0) {
            show_status(true);
            player_stop();
            char channel[4];
            snprintf(channel, sizeof channel, "%u", card.dma);
            refuse("the card takes no data on DMA channel %s: check D in BLASTER", channel);
        }
        // Every key typed since the last look acts, so keys typed in a burst all count.
        for (int key; !playback.done && (key = console_poll_key()) >= 0;) take_key(key);
        const uint32_t now = bios_ticks();
        if (!playback.done && now - last_status >= STATUS_EVERY_TICKS) {
            show_status(false);
            last_status = now;
        }
    }
    look();
    show_status(true);
    player_stop();
    return playback.result;
}

// --info: what each song holds, nothing played.
int print_info(const ModplayOptions &asked) {
    // What a song holds, whatever format it would be played in.
    ModplayOptions options = asked;
    options.mix_rate = fixed_format_rate(asked);
    int status = 0;
    const uint32_t dsp_rate = dsp_rate_played(options.mix_rate);
    for (uint32_t i = 0; i < options.song_count; ++i) {
        const char *path = options.songs[i];
        if (i) fputs("\n", stdout);
        LoadedSong loaded = {};
        if (!load_song(path, options, &loaded)) {
            status = 1;
            continue;
        }
        SongLength lengths[2];
        song_length_walk(loaded.song, REPLAY_MODE_DEFAULT, (uint16_t)options.mix_rate, &lengths[0]);
        song_length_walk(loaded.song, REPLAY_MODE_PROTRACKER, (uint16_t)options.mix_rate, &lengths[1]);
        const uint8_t volume = song_volume(path, options, loaded, dsp_rate, stderr);
        char shown[200];
        modplay_clean_text(path, shown, sizeof shown);
        modplay_print_song_info(stdout, shown, loaded.song, &loaded.info, &lengths[0], &lengths[1], dsp_rate, volume,
                                nullptr);
        song_free(loaded.song);
    }
    return status;
}

// One line for what only ProTracker mode plays, and for a file that ends inside its last sample.
void song_notes(const char *path, const ModplayOptions &options, const LoadedSong &loaded) {
    char only[400];
    if (!options.protracker && modplay_protracker_only(loaded.song, &loaded.info, only, sizeof only))
        say_formatted(stderr, "%s uses %s, which the default mode ignores; -p plays them", path, only);
    if (loaded.info.cut_sample) {
        char text[300];
        snprintf(text, sizeof text, "modplay: %s ends %u bytes early, inside sample %u; the missing part plays as silence",
                 path, (unsigned)loaded.info.missing_bytes, (unsigned)loaded.info.cut_sample);
        say(stderr, text);
    }
}

}  // namespace

int main(int argc, char **argv) {
    const char *songs[SONGS_MAX];
    ModplayOptions options = {};
    options.songs = songs;
    options.songs_room = SONGS_MAX;
    char text[2048];  // the usage text (under 2 KiB) or a refusal
    const ModplayParse parsed = modplay_parse_options(MODPLAY_DOS, argc, argv, &options, text, sizeof text);
    // The short form of the hint, so that the longest refusal still fits one line of the screen.
    if (parsed == MODPLAY_PARSE_FAILED) refuse("%s (try MODPLAY -h)", text);
    if (parsed == MODPLAY_PARSE_HELP) {
        modplay_usage(MODPLAY_DOS, text, sizeof text);
        fputs(text, stdout);
        return 0;
    }
    if (options.info) return print_info(options);

    Card card = {};
    // Songs play in turn; one that cannot be loaded is reported and skipped, in either direction.
    int status = 0;
    const int count = (int)options.song_count;
    int step = 1;
    bool format_chosen = false;
    for (int index = 0; index >= 0 && index < count;) {
        const char *path = options.songs[index];
        LoadedSong loaded = {};
        if (!load_song(path, options, &loaded)) {
            status = 1;
            if (index + step < 0) step = 1;
            index += step;
            continue;
        }
        find_card(&card);
        if (!format_chosen) {  // the same for every song: the one asked for, or the best it plays
            if (options.best) modplay_choose_best(ModplayCard{card.port, card.irq, card.dma}, &options);
            const OutputFormat format = modplay_output_format(options);
            player_set_output_format(&format);
            format_chosen = true;
        }
        song_notes(path, options, loaded);
        const uint32_t search_rate = dsp_rate_played(fixed_format_rate(options));
        const uint8_t volume = song_volume(path, options, loaded, search_rate, stdout);
        const Result result = play_song(path, options, card, loaded, volume);
        song_free(loaded.song);
        if (result == QUIT) break;
        // p on the first song plays it again.
        step = result != PREVIOUS ? 1 : index > 0 ? -1 : 0;
        index += step;
        if (!step) step = 1;
    }
    return status;
}
