#include "tools/modplay/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

// The WavSink gathers the render in large blocks of its own, made in place by the machine (a
// 300 s render, 6.7 MB, in 28 writes): the stream passes each to the file in one write, where a
// buffer of its own would copy it once more (and, at stdio's 4 KiB, split it in two writes).
void buffer_render(OutputFile *out) { setvbuf(out->render, nullptr, _IONBF, 0); }

// The temporary file's name, for the signal handler: a fixed buffer, set before the handlers
// are installed and read only while `temp_exists` is set.
char temp_name[PATH_MAX + 16];
volatile sig_atomic_t temp_exists = 0;
const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction saved_actions[3];

void remove_temp_and_end(int signal_number) {
    if (temp_exists) unlink(temp_name);
    temp_exists = 0;
    // Ended by the signal as it would have been without us, so the caller sees why.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Holds the cleanup signals off while the temporary file comes into being or goes away, so the
// handler never sees a name half made or a file already renamed.
struct SignalsHeld {
    sigset_t saved;
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int s : CLEANUP_SIGNALS) sigaddset(&held, s);
        sigprocmask(SIG_BLOCK, &held, &saved);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
};

void install_cleanup(void) {
    struct sigaction action = {};
    action.sa_handler = remove_temp_and_end;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < 3; ++i) sigaction(CLEANUP_SIGNALS[i], &action, &saved_actions[i]);
}

void remove_cleanup(void) {
    for (size_t i = 0; i < 3; ++i) sigaction(CLEANUP_SIGNALS[i], &saved_actions[i], nullptr);
}

void discard_temp(void) {
    SignalsHeld held;
    if (temp_exists) unlink(temp_name);
    temp_exists = 0;
    remove_cleanup();
}

std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool write_all(int fd, const uint8_t *bytes, size_t count) {
    while (count > 0) {
        const ssize_t put = write(fd, bytes, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = EIO;
            return false;
        }
        bytes += put;
        count -= (size_t)put;
    }
    return true;
}

// The render, from the unnamed file, onto the device or pipe.
bool copy_to_direct(int from, int to) {
    if (lseek(from, 0, SEEK_SET) != 0) return false;
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!write_all(to, buffer, (size_t)got)) return false;
    }
}

bool open_direct(OutputFile *out, std::string *error) {
    // Opened without waiting: a FIFO that nobody reads would otherwise hold the open for ever.
    // Standard output is the descriptor the program was given, never a name looked up again.
    out->direct = out->target == "-" ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)
                                     : open(out->path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (out->direct < 0 && errno == ENXIO) {
        *error = out->target + ": is a FIFO (named pipe) that nobody reads";
        return false;
    }
    const int flags = out->direct >= 0 ? fcntl(out->direct, F_GETFL) : -1;
    struct stat opened;
    // A regular file written in place holds the WAV alone, as after a shell's > redirection (the
    // descriptor standard output is stays as the shell made it: > has emptied it, >> appends).
    const bool emptied = out->direct >= 0 && fstat(out->direct, &opened) == 0 &&
                         (!S_ISREG(opened.st_mode) || out->target == "-" || ftruncate(out->direct, 0) == 0);
    if (out->direct < 0 || flags < 0 || !emptied ||
        (flags & O_NONBLOCK && fcntl(out->direct, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
        *error = out->target + ": cannot open it for writing: " + strerror(errno);
        if (out->direct >= 0) close(out->direct);
        out->direct = -1;
        return false;
    }
    FILE *unnamed = tmpfile();
    const int copy = unnamed ? dup(fileno(unnamed)) : -1;
    if (copy < 0) {
        *error = std::string("cannot make a temporary file for the render: ") + strerror(errno);
        if (unnamed) fclose(unnamed);
        close(out->direct);
        out->direct = -1;
        return false;
    }
    out->render = unnamed;
    out->render_copy = copy;
    buffer_render(out);
    return true;
}

bool open_temp(OutputFile *out, mode_t mode, std::string *error) {
    const std::string name = folder_of(out->path) + "/." + base_of(out->path) + ".XXXXXX";
    if (name.size() >= sizeof temp_name) {
        *error = out->target + ": cannot create the file: " + strerror(ENAMETOOLONG);
        return false;
    }
    int fd = -1;
    {
        SignalsHeld held;
        memcpy(temp_name, name.c_str(), name.size() + 1);
        install_cleanup();
        fd = mkostemp(temp_name, O_CLOEXEC);
        temp_exists = fd >= 0;
    }
    if (fd < 0) {
        const int reason = errno;
        remove_cleanup();
        *error = out->target + ": cannot create the file: " + strerror(reason);
        return false;
    }
    // mkostemp makes the file private; the result gets the target's own mode, or a new file's.
    fchmod(fd, mode);
    out->render = fdopen(fd, "w+b");
    if (!out->render) {
        *error = out->target + ": cannot create the file: " + strerror(errno);
        close(fd);
        discard_temp();
        return false;
    }
    buffer_render(out);
    return true;
}

}  // namespace

bool output_file_open(OutputFile *out, const std::string &target, const std::string &song_path,
                      std::string *error) {
    *out = OutputFile{};
    out->target = target;
    out->path = target;
    // "-" is standard output as the program was given it: closed, it is refused.
    char resolved[PATH_MAX];
    struct stat status;
    const bool to_stdout = target == "-";
    const bool exists = to_stdout ? fstat(STDOUT_FILENO, &status) == 0 : stat(target.c_str(), &status) == 0;
    if (to_stdout && !exists) {
        *error = std::string("-o -: standard output is closed: ") + strerror(errno);
        return false;
    }
    if (!exists && errno != ENOENT) {
        *error = target + ": cannot write there: " + strerror(errno);
        return false;
    }
    // /dev/stdout and its kin are links to /proc/self/fd/N, which names a descriptor, not a place:
    // dangling, it is a descriptor that is not open, and replacing the link (as a dangling link
    // otherwise is) would put a file where the system keeps /dev/stdout.
    char link_text[16];
    const ssize_t link_length = exists || to_stdout ? -1 : readlink(target.c_str(), link_text, sizeof link_text);
    if (link_length >= 6 && memcmp(link_text, "/proc/", 6) == 0) {
        *error = target + ": is a descriptor that is not open";
        return false;
    }
    // Any other link is followed to the file it names, which is then the one replaced (the
    // temporary file lies beside that file); a link that names nothing is refused, not replaced.
    struct stat link;
    if (!exists && lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        *error = target + ": is a link to nothing that exists; it is not replaced";
        return false;
    }
    const bool named = exists && !to_stdout && realpath(target.c_str(), resolved);
    if (named) out->path = resolved;

    struct stat song;
    const bool song_known = song_path == "-" ? fstat(STDIN_FILENO, &song) == 0
                                             : stat(song_path.c_str(), &song) == 0;
    if (exists && song_known && same_file(status, song)) {
        *error = target + ": is the song itself; give another name for the WAV";
        return false;
    }
    if (exists && S_ISDIR(status.st_mode)) {
        *error = target + ": is a folder; give a file name for the WAV";
        return false;
    }
    if (to_stdout || (exists && !S_ISREG(status.st_mode))) return open_direct(out, error);

    if (exists) {
        if (access(out->path.c_str(), W_OK) != 0) {
            *error = target + ": cannot be replaced: " + strerror(errno);
            return false;
        }
        // Even where the user may write anything (root), a file marked read-only is kept.
        if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            *error = target + ": is read-only; it is not replaced";
            return false;
        }
    }
    // A file that is there but has no name to find it by (standard output on a deleted or an
    // unnamed file) cannot be replaced beside its name either: it is written in place.
    if (exists && !named) return open_direct(out, error);
    const mode_t mask = umask(0);
    umask(mask);
    const mode_t mode = exists ? (status.st_mode & 07777) : (0666 & ~mask);
    return open_temp(out, mode, error);
}

bool output_file_finish(OutputFile *out, bool complete, std::string *error) {
    const int render_reason = complete ? 0 : errno;
    out->render = nullptr;  // closed with the sink
    if (out->direct >= 0) {
        const bool copied = complete && copy_to_direct(out->render_copy, out->direct);
        const int reason = errno;
        close(out->render_copy);
        const bool closed = close(out->direct) == 0;
        out->render_copy = out->direct = -1;
        if (!complete)
            *error = std::string("could not write the render's temporary file: ") + strerror(render_reason);
        else if (!copied) *error = out->target + ": could not write: " + strerror(reason);
        else if (!closed) *error = out->target + ": could not write: " + strerror(errno);
        return complete && copied && closed;
    }
    if (!complete) {
        discard_temp();
        *error = out->target + ": could not write the whole file" +
                 (render_reason ? std::string(": ") + strerror(render_reason) : std::string());
        return false;
    }
    // A file cut to its own length gives back the room reserved past its end.
    struct stat written;
    if (out->reserved && stat(temp_name, &written) == 0) (void)truncate(temp_name, written.st_size);
    bool renamed;
    int reason;
    {
        SignalsHeld held;
        renamed = rename(temp_name, out->path.c_str()) == 0;
        reason = errno;
        if (renamed) temp_exists = 0;
    }
    if (!renamed) {
        discard_temp();
        *error = out->target + ": cannot put the file in place: " + strerror(reason);
        return false;
    }
    remove_cleanup();
    return true;
}

void output_file_reserve(OutputFile *out, uint64_t bytes) {
    // Measured on ext4, 300 s (6.7 MB) rendered over an older file: the writes no longer reserve
    // their blocks page by page, and the rename no longer has to start writing the file out
    // first (as ext4 does for delayed blocks of a file renamed over another): 2 - 7 % of the
    // whole process's cycles.
    if (!out->render || out->direct >= 0 || bytes == 0 || bytes > (uint64_t)INT64_MAX) return;
    out->reserved = fallocate(fileno(out->render), FALLOC_FL_KEEP_SIZE, 0, (off_t)bytes) == 0;
}

void output_file_abandon(OutputFile *out) {
    if (out->render) fclose(out->render);
    out->render = nullptr;
    if (out->direct >= 0) {
        close(out->render_copy);
        close(out->direct);
        out->render_copy = out->direct = -1;
        return;
    }
    discard_temp();
}
