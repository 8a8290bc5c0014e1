#include "file_identity.h"

#include <cerrno>
#include <sys/stat.h>

namespace vqmeter {

namespace {

bool same_as_any(const struct stat &target, const int *fds, int count) {
    for (int i = 0; i < count; ++i) {
        struct stat input;
        // An input whose identity cannot be read cannot be told apart: refuse.
        if (fstat(fds[i], &input) != 0)
            return true;
        if (target.st_dev == input.st_dev && target.st_ino == input.st_ino)
            return true;
    }
    return false;
}

} // namespace

bool path_names_an_open_file(const char *path, const int *fds, int count) {
    struct stat target;
    if (stat(path, &target) != 0)
        return errno != ENOENT; // absent: it will be created, so it is no input
    return same_as_any(target, fds, count);
}

bool descriptor_is_an_open_file(int fd, const int *fds, int count) {
    struct stat target;
    if (fstat(fd, &target) != 0)
        return true;
    return same_as_any(target, fds, count);
}

} // namespace vqmeter
