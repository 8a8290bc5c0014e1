// Reads a regular file in blocks copied into the input's buffer, always at its
// start: the walk scores a block while the copy has left it in the core's
// caches, and the same few pages of the buffer serve the whole file.
#include "input_reader.h"

#include <cerrno>
#include <unistd.h>

namespace vqmeter {

void fetch_file_block(input_reader *in) {
    const std::size_t block = in->block_bytes < in->capacity ? in->block_bytes : in->capacity;
    for (;;) {
        const ssize_t got = pread(in->fd, in->buffer, block, static_cast<off_t>(in->offset));
        if (got > 0) {
            in->next = in->buffer;
            in->ready = static_cast<std::size_t>(got);
            in->offset += got;
            if (input_fetched_hook)
                input_fetched_hook(in);
            return;
        }
        if (got == 0) {
            end_file_input(in);
            return;
        }
        if (errno != EINTR) {
            in->failed = true;
            return;
        }
    }
}

} // namespace vqmeter
