/*
 * Turns the core's C-style song reports into std::string and printed text for the rest of modplay.
 * The two list functions share one helper that sizes the buffer, while the time and --info
 * functions format small fixed buffers.
 */
#include "tools/modplay/song_report.h"

#include <vector>

#include "tools/modplay/core/song_report.h"

namespace {

// The text of one of the core's lists, however long it is.
std::string whole(size_t (*list)(const Song *, const SongInfo *, char *, size_t), const Song *song,
                  const SongInfo *info) {
    std::vector<char> text(256);
    // The length leaves out the terminator: 255 characters fit in the 256 bytes, but 256 need a
    // second call with 257.
    const size_t length = list(song, info, text.data(), text.size());
    if (length >= text.size()) {
        text.resize(length + 1);
        list(song, info, text.data(), text.size());
    }
    return text.data();
}

// Drops the unused info so that the signature fits whole(), which is why a null info can be
// passed.
size_t effects_used(const Song *song, const SongInfo *, char *text, size_t size) {
    return modplay_effects_used(song, text, size);
}

}  // namespace

std::string song_effects_used(const Song *song) { return whole(effects_used, song, nullptr); }

std::string song_protracker_only(const Song *song, const SongInfo *info) {
    return whole(modplay_protracker_only, song, info);
}

std::string song_time(uint64_t samples, uint32_t rate) {
    // Part seconds are cut off: 1400000 samples at 22050 Hz give 63 seconds, "1:03". A zero rate
    // gives "0:00" instead of a division by zero.
    const uint64_t seconds = rate ? samples / rate : 0;
    char text[32];
    snprintf(text, sizeof text, "%llu:%02llu", (unsigned long long)(seconds / 60), (unsigned long long)(seconds % 60));
    return text;
}

void print_song_info(FILE *out, const std::string &path, const PlaySession &session,
                     const SongLength &default_length, const SongLength &protracker_length,
                     uint8_t volume, double full_scale_at_max) {
    char share[80];
    // The share arrives as a fraction: 0.0125 prints as 1.25 %.
    snprintf(share, sizeof share, "%.2f %% of samples at full scale at 255", full_scale_at_max * 100);
    modplay_print_song_info(out, path.c_str(), session.song, &session.info, &default_length, &protracker_length,
                            session.dsp_rate, volume, share);
}
