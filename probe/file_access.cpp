/*
 * Classifies a path with stat and opens it read-only only when it names a regular file, then
 * confirms with fstat on the descriptor that it still does, taking the size from that second look.
 * read_at forwards offset reads to vqmeter::read_at, close_file closes and marks the descriptor
 * -1, and kind_name turns a kind into message text.
 */
#include "file_access.h"

#include "read_at.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

file_kind kind_of(mode_t mode) {
    if (S_ISREG(mode))
        return kind_regular;
    if (S_ISDIR(mode))
        return kind_directory;
    if (S_ISFIFO(mode))
        return kind_fifo;
    if (S_ISCHR(mode))
        return kind_char_device;
    if (S_ISBLK(mode))
        return kind_block_device;
    if (S_ISSOCK(mode))
        return kind_socket;
    return kind_other;
}

} // namespace

open_file open_for_probe(const std::string &path) {
    open_file file;
    struct stat st;
    // On failure kind stays kind_missing, its default, with the system's error text as the reason.
    if (stat(path.c_str(), &st) != 0) {
        file.reason = std::strerror(errno);
        return file;
    }
    file.kind = kind_of(st.st_mode);
    // Directories, pipes and devices return here unopened, with descriptor -1.
    if (file.kind != kind_regular)
        return file;
    // O_NONBLOCK: should the path have been replaced by a pipe since stat(),
    // opening it must still not wait for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        file.kind = kind_missing;
        file.reason = std::strerror(errno);
        return file;
    }
    // The path may name something else by now; the descriptor is closed and its new kind reported,
    // or kind_other if fstat fails.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        file.kind = fstat(fd, &st) == 0 ? kind_of(st.st_mode) : kind_other;
        close(fd);
        return file;
    }
    file.descriptor = fd;
    file.size = static_cast<std::uint64_t>(st.st_size);
    return file;
}

bool read_at(const open_file &file, std::uint64_t offset, std::size_t length, unsigned char *out) {
    return vqmeter::read_at(file.descriptor, offset, length, out);
}

void close_file(open_file *file) {
    if (file->descriptor >= 0)
        close(file->descriptor);
    // Set to -1 so that a second close_file does nothing.
    file->descriptor = -1;
}

const char *kind_name(file_kind kind) {
    switch (kind) {
    case kind_regular:
        return "a regular file";
    case kind_missing:
        return "missing";
    case kind_directory:
        return "a directory";
    case kind_fifo:
        return "a pipe (FIFO)";
    case kind_char_device:
        return "a character device";
    case kind_block_device:
        return "a block device";
    case kind_socket:
        return "a socket";
    case kind_other:
        break;
    }
    return "not a regular file";
}
