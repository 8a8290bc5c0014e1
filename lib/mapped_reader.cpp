// Reads a regular file through read-only mappings of one window at a time: the
// walk scores the page cache's own pages, so no byte is copied on the way. A
// window is unmapped as soon as the walk has passed it.
#include "input_reader.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vqmeter {

void (*window_mapped_hook)(const input_reader *in) = nullptr;

namespace {

void unmap_window(input_reader *in) {
    if (in->window)
        munmap(in->window, in->window_length);
    in->window = nullptr;
}

// A file that cannot be mapped (a file system without mmap, no address space
// left) is read on from `offset` through the input's buffer instead.
void read_on_through_buffer(input_reader *in, std::int64_t offset) {
    in->mapped = false;
    in->head = 0;
    in->tail = 0;
    if (lseek(in->fd, static_cast<off_t>(offset), SEEK_SET) != offset)
        in->failed = true;
}

} // namespace

void advance_mapped_input(input_reader *in) {
    // Where the walk stands in the file: just past the window it has used up.
    const std::int64_t offset = in->window_offset + static_cast<std::int64_t>(in->window_length);
    unmap_window(in);
    if (offset >= in->file_size) {
        // The file may have grown since it was last looked at, as read() would see.
        struct stat st;
        if (fstat(in->fd, &st) != 0) {
            in->failed = true;
            return;
        }
        in->file_size = st.st_size;
        if (offset >= in->file_size) {
            in->at_end = true;
            return;
        }
    }
    // A mapping starts on a page; the window is then as long as allowed from there.
    const std::int64_t page = sysconf(_SC_PAGESIZE);
    const std::int64_t start = offset - offset % page;
    const std::int64_t left = in->file_size - start;
    const std::size_t length = left < static_cast<std::int64_t>(in->window_bytes)
                                   ? static_cast<std::size_t>(left)
                                   : in->window_bytes;
    // MAP_POPULATE maps every page of the window in one call instead of one
    // fault per few pages as the walk reaches them.
    void *window = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in->fd,
                        static_cast<off_t>(start));
    if (window == MAP_FAILED) {
        read_on_through_buffer(in, offset);
        return;
    }
    madvise(window, length, MADV_SEQUENTIAL);
    in->window = static_cast<unsigned char *>(window);
    in->window_offset = start;
    in->window_length = length;
    in->next = in->window + (offset - start);
    in->ready = length - static_cast<std::size_t>(offset - start);
    if (window_mapped_hook)
        window_mapped_hook(in);
}

void finish_input(input_reader *in) {
    unmap_window(in);
}

} // namespace vqmeter
