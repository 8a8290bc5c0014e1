// Reads a regular file through read-only mappings of one window at a time: the
// walk scores the page cache's own pages, so no byte is copied on the way. A
// window is unmapped as soon as the walk has passed it.
//
// A file cut short while mapped loses its pages: a page wholly past the new end
// raises SIGBUS when touched (bus_error_guard.cpp turns that into a failed
// walk), but the page holding the new end stays mapped and reads as zeros past
// it. So each time the walk has used mapped bytes, the file's size is looked at
// again: bytes it no longer holds fail the input before anything derived from
// them is written.
#include "bus_error_guard.h"
#include "input_reader.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vqmeter {

namespace {

void unmap_window(input_reader *in) {
    if (in->window)
        munmap(in->window, in->window_length);
    in->window = nullptr;
    in->window_length = 0;
}

// The file's size now; false (the input failed) if it cannot be had.
bool look_at_size(input_reader *in) {
    struct stat st;
    if (fstat(in->fd, &st) != 0) {
        in->failed = true;
        return false;
    }
    in->file_size = st.st_size;
    return true;
}

} // namespace

void advance_mapped_input(input_reader *in) {
    const bool watched = in->mapping_budget > 0;
    const double started = watched ? thread_seconds() : 0;
    unmap_window(in);
    if (in->windows_over_budget >= 2) {
        in->method = input_file_blocks;
        return;
    }
    // The file may have grown since it was last looked at, as read() would see.
    if (in->offset >= in->file_size && !look_at_size(in))
        return;
    if (in->offset >= in->file_size) {
        end_file_input(in);
        return;
    }
    // A mapping starts on a page; the window is then as long as allowed from there.
    const std::int64_t page = sysconf(_SC_PAGESIZE);
    const std::int64_t start = in->offset - in->offset % page;
    const std::int64_t left = in->file_size - start;
    const std::size_t length = left < static_cast<std::int64_t>(in->window_bytes)
                                   ? static_cast<std::size_t>(left)
                                   : in->window_bytes;
    // MAP_POPULATE maps every page of the window in one call instead of one
    // fault per few pages as the walk reaches them.
    void *window = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in->fd,
                        static_cast<off_t>(start));
    if (window == MAP_FAILED) {
        // A file that cannot be mapped (a file system without mmap, no address
        // space left) is read on in blocks.
        in->method = input_file_blocks;
        return;
    }
    madvise(window, length, MADV_SEQUENTIAL);
    in->window = static_cast<unsigned char *>(window);
    in->window_offset = start;
    in->window_length = length;
    in->next = in->window + (in->offset - start);
    in->ready = length - static_cast<std::size_t>(in->offset - start);
    in->offset = start + static_cast<std::int64_t>(length);
    if (input_fetched_hook)
        input_fetched_hook(in);
    if (!watched)
        return;
    // The first touch of each page, where it costs most, is made here rather
    // than in the walk, so that it is timed with the window's mapping.
    std::uint64_t sum = 0;
    if (!touch_guarded(in->window, length, static_cast<std::size_t>(page), &sum)) {
        in->failed = true; // the file was cut short meanwhile
        return;
    }
    const double cost = (thread_seconds() - started) / static_cast<double>(length);
    in->windows_over_budget = cost > in->mapping_budget ? in->windows_over_budget + 1 : 0;
}

void check_mapped_bytes(input_reader *in) {
    const std::int64_t used_to = in->window_offset + (in->next - in->window);
    if (look_at_size(in) && in->file_size < used_to)
        in->failed = true;
}

void finish_input(input_reader *in) {
    unmap_window(in);
}

} // namespace vqmeter
