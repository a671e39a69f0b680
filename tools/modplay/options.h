// modplay's command line on Linux: the shared option table (tools/modplay/core/options.h) and
// the names that stand for standard input and output.
#pragma once
#include "tools/modplay/core/options.h"

// The song named "-" is read from standard input (a pipe or a redirected file), and -o - writes
// the WAV to standard output.
constexpr const char *MODPLAY_STDIN_SONG = "-";
constexpr const char *MODPLAY_STDOUT_WAV = "-";
