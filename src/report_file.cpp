#include "report_file.h"

#include <cerrno>
#include <csignal>
#include <sys/stat.h>

namespace {

bool same_file(const struct stat &a, int fd) {
    struct stat b;
    // An input whose identity cannot be read cannot be told apart: refuse.
    if (fstat(fd, &b) != 0)
        return true;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool report_names_an_input(const char *path, int first, int second) {
    struct stat report;
    if (stat(path, &report) != 0)
        return errno != ENOENT; // absent: it will be created, so it is no input
    return same_file(report, first) || same_file(report, second);
}

std::FILE *open_report(const char *path) {
    std::signal(SIGPIPE, SIG_IGN);
    return std::fopen(path, "w");
}
