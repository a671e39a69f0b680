// Real MOD songs from Debian's game data packages, as test material the authors did not write.
#pragma once
#include <string>
#include <vector>

// The packages whose MOD files the tests play.
extern const char *const REAL_SONG_PACKAGES[3];  // circuslinux-data, madbomber-data, tuxmath-data

// The MOD files that dpkg lists for an installed package; empty when it is not installed.
std::vector<std::string> package_mod_files(const std::string &package);

// Those of all REAL_SONG_PACKAGES that are installed.
std::vector<std::string> real_song_files();
