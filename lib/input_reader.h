// How the walk gets the bytes of one input. A regular file is read through
// read-only mappings of a bounded window (mapped_reader.cpp): nothing is copied
// out of the page cache. Anything else (a pipe, a FIFO, a character device,
// /dev/stdin) is read into a buffer (pipe_reader.cpp), waiting on both inputs
// at once so that neither blocks the other. The reader is chosen once per input.
#ifndef VQMETER_INPUT_READER_H
#define VQMETER_INPUT_READER_H

#include <vqmeter/sequence_walk.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vqmeter {

// Bytes asked of one read() and, for a regular file, the window a plane straddles
// at most once per this many bytes.
constexpr std::size_t input_read_block = 256 * 1024;

// Bytes of a regular file mapped at a time. A few MiB: large enough that mapping
// costs little beside the copy it saves, small enough that the walk never holds
// more than this of any file (a window is unmapped before the next is mapped).
constexpr std::size_t input_window_bytes = 4 * 1024 * 1024;

struct input_reader {
    int fd;
    bool mapped; // read through windows of a regular file, else through `buffer`
    // The bytes ready for the walk, and how the input stands once they are used.
    const unsigned char *next;
    std::size_t ready;
    bool at_end; // nothing more will come
    bool failed; // an error other than the end: the run must fail

    // Mapped reading: [window, window + window_length) maps the file from
    // window_offset; file_size is the size last seen by fstat.
    unsigned char *window;
    std::size_t window_length;
    std::int64_t window_offset;
    std::int64_t file_size;
    std::size_t window_bytes; // input_window_bytes; smaller only in tests and fuzzers

    // Buffered reading: a ring of `capacity` bytes; the walk has used `head`
    // bytes and `tail` have been read (counted since the ring was last empty).
    unsigned char *buffer;
    std::size_t capacity;
    std::size_t head;
    std::size_t tail;
};

// Sets up `in` for the open descriptor `fd` (which stays the caller's) and picks
// its reader: mapped for a regular file that is not empty, buffered otherwise.
// `buffer` holds `capacity` bytes (walk_buffer_size); a mapped input falls back
// to it if the file cannot be mapped.
void start_input(input_reader *in, int fd, unsigned char *buffer, std::size_t capacity);

// Brings every input of `inputs` to a state where it has bytes ready, is at its
// end or has failed, reading whatever any buffered input has ready meanwhile.
void fetch_inputs(input_reader *const inputs[], int count);

// The walk has used the first `bytes` of the ready bytes.
void consume_input(input_reader *in, std::size_t bytes);

// Releases the input's mapping; the descriptor and buffer stay the caller's.
void finish_input(input_reader *in);

// The two readers, for fetch_inputs. Each makes `in` ready, at its end or failed.
void advance_mapped_input(input_reader *in);
void fill_buffered_inputs(input_reader *const inputs[], int count);

// The walk of compare_sequences over two inputs already set up with
// start_input, for tests and fuzzers that choose a reader or a window size.
walk_status compare_inputs(input_reader *first, input_reader *second, std::FILE *report, int width,
                           int height);

// Test seam: when set, called each time a window has been mapped and before any
// of its bytes are used, so that a test can change the file in between.
extern void (*window_mapped_hook)(const input_reader *in);

} // namespace vqmeter

#endif
