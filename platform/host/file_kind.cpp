/*
 * Turns the result of one stat call into a refusal phrase, testing file types in turn.
 */
#include "platform/host/file_kind.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

std::string file_refusal(const char *path) {
    struct stat status;
    // stat follows symbolic links, so a link is judged by its target and a dangling one fails
    // here.
    if (stat(path, &status) != 0) return strerror(errno);
    if (S_ISREG(status.st_mode)) return "";
    if (S_ISDIR(status.st_mode)) return "is a folder, not a file";
    if (S_ISFIFO(status.st_mode)) return "is a FIFO (named pipe), not a file";
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "is a device, not a file";
    if (S_ISSOCK(status.st_mode)) return "is a socket, not a file";
    return "is not a regular file";
}
