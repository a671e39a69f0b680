/*
 * Runs a program on the slave side of a pseudo-terminal and watches it from the master side. What
 * it draws is only collected while pump reads, so the waiting methods pump as they wait and
 * output_ grows without being trimmed. await moves a search position through that text, while mark
 * and status_lines work on offsets into it. start comes first, and wait_exit ends the child's life
 * here.
 */
#include "tests/support/terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tests/support/program_run.h"

// wait_exit sets child_ to -1 once the child is reaped, so a process id that may have been reused
// is not killed here.
Terminal::~Terminal() {
    if (child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

bool Terminal::start(const std::string &program, const std::vector<std::string> &arguments,
                     const TerminalSetup &setup) {
    // The pointers lead into the caller's strings, which stay alive until execv; the null ends the
    // list.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = (unsigned short)setup.columns;
    child_ = forkpty(&master_, nullptr, nullptr, setup.columns ? &size : nullptr);
    if (child_ < 0) return false;
    if (child_ > 0) return true;
    for (const auto &variable : setup.environment) setenv(variable.first.c_str(), variable.second.c_str(), 1);
    if (setup.job_control) {
        // tcsetpgrp from a background group raises SIGTTOU, which would stop the caller.
        signal(SIGTTOU, SIG_IGN);
        const pid_t player = fork();
        if (player == 0) {
            // Parent and child both set the group and the foreground, so it holds whichever of
            // them runs first.
            setpgid(0, 0);
            tcsetpgrp(STDIN_FILENO, getpid());
            // An ignored signal stays ignored across execv, so the default is restored for the
            // program.
            signal(SIGTTOU, SIG_DFL);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        setpgid(player, player);
        tcsetpgrp(STDIN_FILENO, player);
        int status = 0;
        // Without WUNTRACED a stopped player is not reported, so this parent stays while the
        // player is suspended.
        while (waitpid(player, &status, 0) == player && !WIFEXITED(status) && !WIFSIGNALED(status)) {
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
}

pid_t Terminal::player() const {
    // The kernel lists the child's own children here; with none, or no such file, the child itself
    // is the answer.
    std::ifstream children("/proc/" + std::to_string(child_) + "/task/" + std::to_string(child_) + "/children");
    pid_t pid = 0;
    return (children >> pid) ? pid : child_;
}

char Terminal::state_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces and parentheses itself, so the last one counts: "12
    // (a) b) T" gives 'T'.
    const size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

void Terminal::resize(int columns) {
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = (unsigned short)columns;
    ioctl(master_, TIOCSWINSZ, &size);
}

bool Terminal::send(const std::string &keys) {
    return write(master_, keys.data(), keys.size()) == (ssize_t)keys.size();
}

// The search runs over the collected text, so a match split between two reads is still found.
// seen_ moves only on success; a failed wait leaves it for the next call.
bool Terminal::await(const std::string &text) {
    const size_t from = seen_;
    const double deadline = seconds_now() + TERMINAL_WAIT_LIMIT_S;
    for (;;) {
        const size_t at = output_.find(text, from);
        if (at != std::string::npos) {
            seen_ = at + text.size();
            return true;
        }
        if (seconds_now() > deadline) return false;
        pump(50);
    }
}

// One read of at most 4096 bytes, so longer output needs further calls.
void Terminal::pump(int ms) {
    struct pollfd fd = {master_, POLLIN, 0};
    if (poll(&fd, 1, ms) > 0) {
        char buffer[4096];
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got > 0) output_.append(buffer, (size_t)got);
    }
}

std::vector<std::string> Terminal::status_lines(size_t from) const {
    std::vector<std::string> lines;
    size_t at = output_.find('\r', from);
    while (at != std::string::npos) {
        // A line ends at the next return or newline, or at the end of the output, so the last one
        // may be half drawn. "\rab\033[K\rcd" gives "ab" and "cd"; the empty piece in "\r\n" is
        // dropped.
        size_t end = output_.find_first_of("\r\n", at + 1);
        std::string line = output_.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        const size_t erase = line.find("\033[K");
        if (erase != std::string::npos) line.erase(erase);
        if (!line.empty()) lines.push_back(line);
        at = end == std::string::npos ? end : output_.find('\r', end);
    }
    return lines;
}

int Terminal::wait_exit() {
    const double deadline = seconds_now() + TERMINAL_WAIT_LIMIT_S;
    int status = 0;
    // Reading on while waiting keeps a program that still draws from blocking on a full terminal
    // buffer.
    pid_t done = 0;
    while ((done = waitpid(child_, &status, WNOHANG)) == 0 && seconds_now() < deadline) pump(20);
    if (done == 0) {
        kill(child_, SIGKILL);
        waitpid(child_, &status, 0);
    }
    child_ = -1;
    return done == 0 ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

bool Terminal::still_running_after(double seconds) {
    const double until = seconds_now() + seconds;
    while (seconds_now() < until) pump(20);
    int status = 0;
    return child_ > 0 && waitpid(child_, &status, WNOHANG) == 0;
}
