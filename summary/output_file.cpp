#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

bool fail(const std::string &path, const char *what, int error, std::string *message) {
    *message = path + ": cannot " + what + ": " + std::strerror(error);
    return false;
}

} // namespace

bool write_file_whole(const std::string &path, const std::string &contents, std::string *message) {
    // Same directory, so that the rename cannot cross file systems; the
    // process id keeps two runs apart, and "x" never takes over a file.
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    std::FILE *f = std::fopen(temporary.c_str(), "wbx");
    if (!f)
        return fail(path, "create a temporary file beside it", errno, message);
    bool written = std::fwrite(contents.data(), 1, contents.size(), f) == contents.size() &&
                   std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    int error = errno;
    if (std::fclose(f) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        std::remove(temporary.c_str());
        return fail(path, "write", error, message);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        std::remove(temporary.c_str());
        return fail(path, "replace", error, message);
    }
    return true;
}
