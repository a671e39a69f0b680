// modplay's live status line, in the longest form that fits the terminal's width: it never
// reaches the last column, so it never wraps, and the title fills what room is left.
#pragma once
#include <stdint.h>

#include <string>

struct StatusFields {
    uint32_t order, song_length, pattern, row, speed, tempo, volume;
    uint64_t song_samples, length_samples;  // the song's time and its pass's length
    uint32_t rate;
    std::string meter;   // one character per channel
    std::string title;
    bool paused;
};

// The line for a terminal of the given width in columns (at least 1 column is left free); width 0
// (not known) gives the longest form, without the title.
std::string status_line_format(const StatusFields &fields, int width);

// The width of the terminal on the descriptor, or 0 when it cannot be told.
int terminal_width(int descriptor);
