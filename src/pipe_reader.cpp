// Reads inputs that are not regular files (pipes, FIFOs, character devices,
// /dev/stdin) into their buffers. The walk needs bytes of both inputs, but
// waits on both at once and takes whatever either has ready, so that a
// producer feeding the two inputs in turn never blocks on one while the walk
// waits for the other.
#include "input_reader.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

// Reads land on this boundary whenever the buffer is compacted: the kernel's
// copy into an aligned destination is markedly cheaper on some machines.
constexpr std::size_t read_alignment = 64;

void show_ready(input_reader *in) {
    in->next = in->buffer + in->head;
    in->ready = in->tail - in->head;
}

// Makes room for a read block at the end of the buffer when the walk has used
// bytes at its front, moving what is left so that it ends on an aligned boundary.
void make_room(input_reader *in) {
    if (in->head == in->tail) {
        in->head = 0;
        in->tail = 0;
    } else if (in->capacity - in->tail < input_read_block) {
        const std::size_t left = in->tail - in->head;
        const std::size_t to = (left + read_alignment - 1) / read_alignment * read_alignment - left;
        if (to < in->head) {
            std::memmove(in->buffer + to, in->buffer + in->head, left);
            in->head = to;
            in->tail = to + left;
        }
    }
    show_ready(in);
}

void read_some(input_reader *in) {
    std::size_t room = in->capacity - in->tail;
    const ssize_t got =
        read(in->fd, in->buffer + in->tail, room < input_read_block ? room : input_read_block);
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

void fill_buffered_inputs(input_reader *const inputs[], int count) {
    for (;;) {
        pollfd polled[2];
        input_reader *reader[2];
        int polled_count = 0;
        bool waiting = false;
        for (int i = 0; i < count && i < 2; ++i) {
            input_reader *in = inputs[i];
            if (in->mapped || in->at_end || in->failed)
                continue;
            make_room(in);
            waiting = waiting || in->ready == 0;
            // An input the walk is not waiting for is still read while it has room:
            // its producer may be blocked on it until it is.
            if (in->tail == in->capacity)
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
