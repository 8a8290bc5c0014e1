// Picks each input's reader once, and gives the walk one way of getting bytes.
#include "input_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace vqmeter {

void start_input(input_reader *in, int fd, unsigned char *buffer, std::size_t capacity) {
    *in = input_reader{};
    in->fd = fd;
    in->buffer = buffer;
    in->capacity = capacity;
    in->next = buffer;
    in->window_bytes = input_window_bytes;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return; // read() will tell what is wrong with it
    // An empty regular file is read, not mapped: some (those of /proc and /sys)
    // report a size of 0 and still have bytes to read.
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        in->mapped = true;
        in->file_size = st.st_size;
    } else if (S_ISFIFO(st.st_mode)) {
        // A pipe of 1 MiB instead of 64 KiB lets each producer run further ahead
        // and each read take up to a whole block, so the two producers and the
        // tool wake each other less often. Where the system refuses (a user's
        // pipe quota), the pipe stays as it was.
        fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    }
}

void fetch_inputs(input_reader *const inputs[], int count) {
    for (int i = 0; i < count; ++i) {
        input_reader *in = inputs[i];
        if (in->mapped && in->ready == 0 && !in->at_end && !in->failed)
            advance_mapped_input(in); // may fall back to the buffer, read below
    }
    fill_buffered_inputs(inputs, count);
}

void consume_input(input_reader *in, std::size_t bytes) {
    in->next += bytes;
    in->ready -= bytes;
    if (!in->mapped)
        in->head += bytes;
}

} // namespace vqmeter
