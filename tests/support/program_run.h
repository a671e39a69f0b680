// Running one of our programs as a user would from a shell, for tests of the programs themselves.
#pragma once
#include <string>

struct ProgramRun {
    int status;       // the exit status; -1 when the program did not exit by itself
    std::string err;  // all it wrote on stderr
    double seconds;   // wall time, start to exit
};

// Runs the shell command line as it stands (its own redirections and pipes included), capturing
// stderr. It runs under `timeout`, so a program that hangs fails its test after a minute instead
// of holding the test run.
ProgramRun run_shell(const std::string &command);

// The same with stdin from /dev/null and stdout discarded (so without keys or a raw terminal).
ProgramRun run_program(const std::string &command);

// Seconds on the monotonic clock.
double seconds_now();
