/*
 * Runs shell command lines under a time limit and returns exit status, stderr text and elapsed
 * time.
 */
#include "tests/support/program_run.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

#include "tests/support/test_files.h"

double seconds_now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

ProgramRun run_shell(const std::string &command) {
    const std::string err_path = temp_file_path(".err");
    const double start = seconds_now();
    const int raw = system(("timeout 60 " + command + " 2>" + err_path).c_str());
    // A program that runs out of time shows up as status 124, which is timeout's own exit status,
    // not as -1.
    ProgramRun run = {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(err_path), seconds_now() - start};
    remove(err_path.c_str());
    return run;
}

ProgramRun run_program(const std::string &command) {
    return run_shell(command + " </dev/null >/dev/null");
}
