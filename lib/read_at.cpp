/*
 * Fills the buffer through repeated pread calls, each resuming where the last left off, until the
 * whole range has arrived or a call fails.
 */
#include "read_at.h"

#include <unistd.h>

#include <cerrno>

namespace vqmeter {

bool read_at(int fd, std::uint64_t offset, std::size_t length, unsigned char *out) {
    while (length > 0) {
        const ssize_t got = pread(fd, out, length, static_cast<off_t>(offset));
        // A call interrupted with EINTR has read nothing, so it is retried with the same offset
        // and length.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace vqmeter
