// Reads inputs that are not regular files (pipes, FIFOs, character devices,
// /dev/stdin) into their buffers. The walk needs bytes of every input, but
// waits on all at once and takes whatever any has ready, so that a producer
// feeding the inputs in turn never blocks on one while the walk waits for
// another.
#include "input_reader.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace vqmeter {

namespace {

// The buffer is a ring: bytes are used from `head` and read in at `tail` (both
// counted from the start of the input, taken modulo the capacity), so that no
// byte is ever moved, however far one input runs ahead of the other.
std::size_t position(const input_reader *in, std::size_t count) {
    return count % in->capacity;
}

// The walk sees the bytes from `head` up to `tail` or the end of the buffer,
// whichever comes first; the rest follows from the buffer's start.
void show_ready(input_reader *in) {
    if (in->head == in->tail) {
        // Empty: start over at the buffer's start, so that reads land on aligned
        // destinations (the kernel copies into those markedly faster).
        in->head = 0;
        in->tail = 0;
    }
    const std::size_t at = position(in, in->head);
    const std::size_t to_end = in->capacity - at;
    const std::size_t filled = in->tail - in->head;
    in->next = in->buffer + at;
    in->ready = filled < to_end ? filled : to_end;
}

// Free bytes from `tail` on, up to `head` or the end of the buffer.
std::size_t room(const input_reader *in) {
    const std::size_t free_bytes = in->capacity - (in->tail - in->head);
    const std::size_t to_end = in->capacity - position(in, in->tail);
    return free_bytes < to_end ? free_bytes : to_end;
}

void read_some(input_reader *in) {
    const std::size_t space = room(in);
    const ssize_t got = read(in->fd, in->buffer + position(in, in->tail),
                             space < in->block_bytes ? space : in->block_bytes);
    if (got > 0) {
        in->tail += static_cast<std::size_t>(got);
        show_ready(in);
    } else if (got == 0) {
        in->at_end = true;
    } else if (errno != EINTR && errno != EAGAIN) {
        // EAGAIN: a descriptor left non-blocking by whoever opened it; poll again.
        in->failed = true;
    }
}

} // namespace

void fill_stream_inputs(input_reader *const inputs[], int count) {
    for (;;) {
        pollfd polled[max_inputs];
        input_reader *reader[max_inputs];
        int polled_count = 0;
        bool waiting = false;
        for (int i = 0; i < count && i < max_inputs; ++i) {
            input_reader *in = inputs[i];
            if (in->method != input_stream)
                continue;
            // Bytes that wrapped to the buffer's start are ready even after the end.
            show_ready(in);
            if (in->at_end || in->failed)
                continue;
            waiting = waiting || in->ready == 0;
            // An input the walk is not waiting for is still read while it has room:
            // its producer may be blocked on it until it is.
            if (room(in) == 0)
                continue;
            polled[polled_count] = {in->fd, POLLIN, 0};
            reader[polled_count++] = in;
        }
        if (!waiting)
            return;
        if (poll(polled, static_cast<nfds_t>(polled_count), -1) < 0) {
            if (errno == EINTR)
                continue;
            for (int i = 0; i < polled_count; ++i)
                reader[i]->failed = true;
            return;
        }
        // Error and hang-up states are read too: read() tells what they mean.
        for (int i = 0; i < polled_count; ++i)
            if (polled[i].revents != 0)
                read_some(reader[i]);
    }
}

} // namespace vqmeter
