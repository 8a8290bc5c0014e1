// Sets each input up once, and gives the walk one way of getting bytes whatever
// reads them.
#include "input_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace vqmeter {

void (*input_fetched_hook)(const input_reader *in) = nullptr;
input_method forced_file_method = input_file_unchosen;

void start_input(input_reader *in, int fd, unsigned char *buffer, std::size_t capacity) {
    *in = input_reader{};
    in->fd = fd;
    in->method = input_stream;
    in->buffer = buffer;
    in->capacity = capacity;
    in->next = buffer;
    in->window_bytes = input_window_bytes;
    in->block_bytes = input_read_block;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return; // read() will tell what is wrong with it
    // An empty regular file is read as a stream: some (those of /proc and /sys)
    // report a size of 0 and still have bytes to read.
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        in->method = forced_file_method;
        in->start_size = st.st_size;
        in->file_size = st.st_size;
    } else if (S_ISFIFO(st.st_mode)) {
        // A pipe of 1 MiB instead of 64 KiB lets each producer run further ahead
        // and each read take up to a whole block, so the producers and the tool
        // wake each other less often. Where the system refuses (a user's pipe
        // quota), the pipe stays as it was.
        fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    }
}

void fetch_inputs(input_reader *const inputs[], int count) {
    // Files first: they never wait, while a stream may.
    for (int i = 0; i < count; ++i) {
        input_reader *in = inputs[i];
        // Beyond what one call can wait on: never read, so never taken as ended.
        if (i >= max_inputs)
            in->failed = true;
        if (in->ready > 0 || in->at_end || in->failed)
            continue;
        if (in->method == input_file_unchosen)
            choose_file_reading(in);
        if (in->method == input_file_mapped)
            advance_mapped_input(in); // may fall back to blocks, read below
        if (in->method == input_file_blocks)
            fetch_file_block(in);
    }
    fill_stream_inputs(inputs, count);
}

void consume_input(input_reader *in, std::size_t bytes) {
    if (bytes == 0)
        return;
    in->next += bytes;
    in->ready -= bytes;
    if (in->method == input_stream)
        in->head += bytes;
    else if (in->method == input_file_mapped)
        check_mapped_bytes(in);
}

void end_file_input(input_reader *in) {
    // A file read to its end may have been cut short meanwhile: what it lost
    // would go unscored without a word. One that grew is read as far as it goes.
    struct stat st;
    if (fstat(in->fd, &st) != 0 || st.st_size < in->start_size)
        in->failed = true;
    else
        in->at_end = true;
}

} // namespace vqmeter
