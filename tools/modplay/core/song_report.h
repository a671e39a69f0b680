// What modplay says about a song, for both machines: the --info report, and the list behind the
// one-line hint in the default mode when a song uses what only ProTracker mode plays.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "player/song.h"
#include "player/song_info.h"
#include "player/song_length.h"

// The effect commands the song's played patterns use, with ProTracker's names ("E9 retrigger"),
// each once, in command order, joined by ", "; "none" when there are none. Result: the length
// (the text is cut at size - 1 and ended by a zero).
size_t modplay_effects_used(const Song *song, char *text, size_t size);

// The commands and finetunes of the song that the default mode ignores, or "" when none.
size_t modplay_protracker_only(const Song *song, const SongInfo *info, char *text, size_t size);

// The --info report: title, format, orders, patterns, the duration in each mode at the rate the
// DSP plays, the default volume, the effects and the samples. `share_text` follows "the loudest
// that does not clip" in the volume's line (the share at full scale at 255), or is null.
void modplay_print_song_info(FILE *out, const char *path, const Song *song, const SongInfo *info,
                             const SongLength *default_length, const SongLength *protracker_length,
                             uint32_t rate, uint8_t volume, const char *share_text);
