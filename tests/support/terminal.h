// A program in a pseudo-terminal, as a person at a terminal runs it: raw keys in, what it draws
// out, a size that can change, and (with job control) a shell's process group around it.
#pragma once
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// How long a wait for what the program shows may last: far more than it takes on a quiet
// machine, so a machine busy with other builds and tests (or a sanitizer build) only makes the
// test slower.
constexpr double TERMINAL_WAIT_LIMIT_S = 30;

struct TerminalSetup {
    int columns = 0;  // 0: a terminal whose size is not known
    // The program runs in a process group of its own in the foreground of the terminal, under a
    // parent in the same session (as under a shell): a group without one would be orphaned, and
    // the kernel does not stop those on Ctrl-Z.
    bool job_control = false;
    std::vector<std::pair<std::string, std::string>> environment;  // set in the program's own
};

class Terminal {
public:
    Terminal() = default;
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;
    ~Terminal();

    // Starts `program` (a path) with the arguments. Result: false when no terminal could be made.
    bool start(const std::string &program, const std::vector<std::string> &arguments,
               const TerminalSetup &setup = TerminalSetup());

    // The process that runs the program: the child, or with job control the child's child.
    pid_t player() const;
    // The state letter of /proc/PID/stat: 'T' when stopped.
    static char state_of(pid_t pid);

    void resize(int columns);  // the kernel sends SIGWINCH to the foreground group
    bool send(const std::string &keys);

    // Reads until `text` turns up after what was seen before, or the wait limit passes.
    bool await(const std::string &text);
    // Reads what has come within `ms`.
    void pump(int ms);

    // The status lines drawn since the mark: the text between carriage returns, without the
    // erase-to-end-of-line sequence.
    std::vector<std::string> status_lines(size_t from) const;
    size_t mark() const { return output_.size(); }

    // Result: the exit status, or -1 if it did not end within the limit (it is then killed) or
    // did not exit by itself.
    int wait_exit();
    // Reads for `seconds`. Result: true when the program is still running then.
    bool still_running_after(double seconds);

    pid_t child() const { return child_; }
    int master() const { return master_; }
    const std::string &output() const { return output_; }

private:
    int master_ = -1;
    pid_t child_ = -1;
    std::string output_;
    size_t seen_ = 0;
};
