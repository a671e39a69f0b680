// modplay's status line, for both machines: the longest form that fits the given width. It never
// reaches the last column, so it never wraps (DOS's screen: 80 columns, so at most 79 characters).
#pragma once
#include <stddef.h>
#include <stdint.h>

struct ModplayStatus {
    bool started;            // false until the song's first row is heard: no place is shown then
    bool paused;
    uint32_t order;          // the order heard, counted from 1
    uint32_t song_length;
    uint32_t pattern, row;   // row from 0
    uint32_t speed, tempo, volume;
    uint64_t song_samples;   // the song's time as heard, since the start of its pass
    uint64_t length_samples; // one pass; 0: not known, not shown
    uint32_t rate;           // what the DSP plays, for the clock
    const char *meter;       // one character per channel, or null
    const char *title;       // shown where there is room, or null
    int32_t cpu_tenths;      // the player's share of the processor in tenths of a percent; -1: none
};

// Writes the line for a screen of `width` columns (width 0: not known; the longest form without
// the title) into line[0 .. size - 1]. Result: its length.
size_t modplay_status_format(const ModplayStatus *status, int width, char *line, size_t size);

// "m:ss" of a number of samples at a rate.
void modplay_clock_text(uint64_t samples, uint32_t rate, char *text, size_t size);

// A name as it may reach a terminal: every control character (a file name can hold escape
// sequences) becomes '?'. Writes at most size - 1 characters and a zero.
void modplay_clean_text(const char *text, char *clean, size_t size);
