// Where modplay -o puts its WAV. A regular file (or a name not yet taken) is written as a uniquely
// named temporary file, created exclusively in the same folder and renamed over the target only
// once the render is complete, so a reader never sees half a file and two renders to one name
// leave one of them whole. A device or a pipe cannot be renamed over: the render goes to an
// unnamed temporary file and is then copied there, every write checked (a full device fails).
#pragma once
#include <stdio.h>

#include <string>

struct OutputFile {
    std::string target;  // the name given, for messages; "-": standard output, descriptor 1 itself
    std::string path;    // where the result goes: the target, or the file a link there names
    int direct = -1;     // a device or pipe, opened for writing; -1 for a file
    FILE *render = nullptr;  // the WAV is rendered here (handed to a WavSink, which closes it)
    int render_copy = -1;    // for a direct target: the unnamed file, to copy from afterwards
    bool reserved = false;   // room reserved ahead of the writes, given back at the finish
};

// Checks the target and makes ready to render: refuses a folder, the song itself (`song_path`,
// "-" for standard input), a file the user may not write or one marked read-only, and says why a
// file cannot be created (the system's reason). From here until output_file_finish or
// output_file_abandon, SIGINT, SIGTERM and SIGHUP remove the temporary file before they end the
// program. Result: true; false with a one-line reason in *error (nothing left behind).
bool output_file_open(OutputFile *out, const std::string &target, const std::string &song_path,
                      std::string *error);

// After the WavSink on out->render has been closed: `complete` tells whether it wrote every byte
// (when not, errno still holds the failed call's reason, or 0).
// Puts the result in place. Result: true; false with a one-line reason in *error, and the
// temporary file removed (the target is as it was).
bool output_file_finish(OutputFile *out, bool complete, std::string *error);

// Reserves room for about `bytes` of render in the file system before it is written, a hint that
// does nothing where the system cannot; output_file_finish gives back what the render left unused.
void output_file_reserve(OutputFile *out, uint64_t bytes);

// Gives up before the render was handed to a WavSink: removes what output_file_open made.
void output_file_abandon(OutputFile *out);
