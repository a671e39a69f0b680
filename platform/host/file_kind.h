// What a path names, for the host programs' messages about the files they read.
#pragma once
#include <string>

// Why `path` cannot be read as a file, as a phrase that follows the path ("is a folder, not a
// file", or the system's reason such as "No such file or directory"); "" for a regular file.
// It only looks (stat), so a FIFO is named before an open could wait for a writer.
std::string file_refusal(const char *path);
