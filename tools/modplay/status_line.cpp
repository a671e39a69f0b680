/*
 * Builds one line of playback status from a StatusFields snapshot and reads the terminal's column
 * count. The count from terminal_width is meant to be passed on as the width of
 * status_line_format, where 0 lifts the limit. Nothing is kept between calls.
 */
#include "tools/modplay/status_line.h"

#include <stdio.h>
#include <sys/ioctl.h>

namespace {

// Minutes run on past 59, so 3725 seconds gives 62:05. A zero rate gives 0:00 instead of dividing
// by zero.
std::string clock_text(uint64_t samples, uint32_t rate) {
    const uint64_t seconds = rate ? samples / rate : 0;
    char text[24];
    snprintf(text, sizeof text, "%llu:%02llu", (unsigned long long)(seconds / 60), (unsigned long long)(seconds % 60));
    return text;
}

}  // namespace

std::string status_line_format(const StatusFields &f, int width) {
    const std::string now = clock_text(f.song_samples, f.rate);
    const std::string total = clock_text(f.length_samples, f.rate);
    const char *paused = f.paused ? "  paused" : "";
    char forms[3][256];
    snprintf(forms[0], sizeof forms[0],
             "order %3u/%-3u pattern %3u  row %2u  speed %2u  tempo %3u  %s / %s  volume %3u  [%s]%s",
             f.order, f.song_length, f.pattern, f.row, f.speed, f.tempo, now.c_str(), total.c_str(), f.volume,
             f.meter.c_str(), paused);
    snprintf(forms[1], sizeof forms[1], "%3u/%-3u pat %3u row %2u  %s / %s  vol %3u [%s]%s", f.order,
             f.song_length, f.pattern, f.row, now.c_str(), total.c_str(), f.volume, f.meter.c_str(), paused);
    snprintf(forms[2], sizeof forms[2], "%u/%u %s/%s%s", f.order, f.song_length, now.c_str(), total.c_str(),
             f.paused ? " paused" : "");
    // An unknown width (0) puts no limit on the line.
    const size_t room = width > 1 ? (size_t)(width - 1) : width == 0 ? 1000 : 0;
    std::string line;
    // Forms must stay ordered longest first, since the first that fits wins. If none fits, line is
    // left holding the shortest, which is then cut.
    for (const char *form : forms) {
        line = form;
        if (line.size() <= room) break;
    }
    if (line.size() > room) line.resize(room);
    // The title where there is room for it and a little of its text.
    if (!f.title.empty() && width > 0 && line.size() + 2 + 4 <= room) {
        // Two columns go to the gap: with width 80 and a 70-character line, the title is cut to 7.
        std::string title = f.title;
        if (line.size() + 2 + title.size() > room) title.resize(room - line.size() - 2);
        line += "  " + title;
    }
    return line;
}

int terminal_width(int descriptor) {
    struct winsize size;
    if (ioctl(descriptor, TIOCGWINSZ, &size) == 0) return size.ws_col;
    return 0;
}
