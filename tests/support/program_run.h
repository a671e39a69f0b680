// Running one of our programs as a user would from a shell, for tests of the programs themselves.
#pragma once
#include <string>

struct ProgramRun {
    int status;       // the exit status; -1 when the program did not exit by itself
    std::string err;  // all it wrote on stderr
    double seconds;   // wall time, start to exit
};

// Runs the shell command with stdin from /dev/null and stdout discarded (so without keys or a raw
// terminal), capturing stderr.
ProgramRun run_program(const std::string &command);

// Seconds on the monotonic clock.
double seconds_now();
