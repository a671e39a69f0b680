// What modplay says about a song: the --info report, and the one-line hint in the default mode
// when a song uses what only ProTracker mode plays.
#pragma once
#include <stdio.h>

#include <string>

#include "tools/modplay/session.h"

// The effect commands the song's played patterns use, with ProTracker's names ("E9 retrigger"),
// each once, in command order, joined by ", ".
std::string song_effects_used(const Song *song);

// The commands and finetunes of the song that the default mode ignores, or "" when none.
std::string song_protracker_only(const Song *song, const SongInfo *info);

// The --info report: title, format, orders, patterns, the samples, the duration in each mode,
// the default volume and the effects.
void print_song_info(FILE *out, const std::string &path, const PlaySession &session,
                     const SongLength &default_length, const SongLength &protracker_length,
                     uint8_t volume, double full_scale_at_max);

// "m:ss" of a number of samples at a rate.
std::string song_time(uint64_t samples, uint32_t rate);
