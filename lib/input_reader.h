// How a walk gets the bytes of its inputs. Each input is read one way, chosen
// once: a regular file in blocks of input_read_block bytes copied into its
// buffer (block_reader.cpp) or through read-only mappings of a bounded window
// (mapped_reader.cpp), whichever costs less on this machine for this file
// (file_reading_choice.cpp); anything else (a pipe, a FIFO, a character device,
// /dev/stdin) into a ring buffer, waiting on every such input at once so that
// none blocks another (pipe_reader.cpp). Nothing here knows frames or samples:
// a walk asks for bytes, uses some and says how many.
#ifndef VQMETER_INPUT_READER_H
#define VQMETER_INPUT_READER_H

#include <vqmeter/sequence_walk.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vqmeter {

// Bytes asked of one read(). A regular file read in blocks keeps one block of
// each input in flight, so that what the copy brought in is scored while it is
// still in the core's caches.
constexpr std::size_t input_read_block = 256 * 1024;

// Bytes of a regular file mapped at a time. A few MiB: large enough that mapping
// costs little beside the copy it saves, small enough that the walk never holds
// more than this of any file (a window is unmapped before the next is mapped).
constexpr std::size_t input_window_bytes = 4 * 1024 * 1024;

// The most inputs one fetch_inputs call takes.
constexpr int max_inputs = 64;

enum input_method {
    input_file_unchosen, // a regular file whose reading is chosen at its first fetch
    input_file_blocks,   // a regular file, copied in blocks into `buffer`
    input_file_mapped,   // a regular file, through mapped windows
    input_stream,        // anything else, read into the ring `buffer` as bytes arrive
};

struct input_reader {
    int fd;
    input_method method;
    // The bytes ready for the walk, and how the input stands once they are used.
    const unsigned char *next;
    std::size_t ready;
    bool at_end; // nothing more will come
    bool failed; // an error other than the end, or a file cut short: the run must fail

    // A regular file is read from its start. `offset` is where the next fetch
    // begins; `start_size` its size when the walk began: a file that ends below
    // that size was cut short while it was read. `file_size` is the size last seen.
    std::int64_t offset;
    std::int64_t start_size;
    std::int64_t file_size;

    // Mapped reading: [window, window + window_length) maps the file from
    // window_offset.
    unsigned char *window;
    std::size_t window_length;
    std::int64_t window_offset;
    std::size_t window_bytes; // input_window_bytes; smaller only in tests and fuzzers
    std::size_t block_bytes;  // input_read_block; smaller only in tests and fuzzers
    // For mapped reading chosen by timing: the seconds per byte a window's
    // mapping (mapping, first touch of each page, unmapping) may cost before
    // reading in blocks would cost less; after two windows in a row over it, the
    // file is read on in blocks. 0: not watched (mapping was forced).
    double mapping_budget;
    int windows_over_budget;

    // Buffered reading: `capacity` bytes. A stream uses it as a ring: the walk
    // has used `head` bytes and `tail` have been read (counted since the ring
    // was last empty). A file read in blocks fills it from its start.
    unsigned char *buffer;
    std::size_t capacity;
    std::size_t head;
    std::size_t tail;
};

// Sets up `in` for the open descriptor `fd` (which stays the caller's): a
// regular file that is not empty is read from its start by one of the two
// ways for files, anything else as a stream. `buffer` holds `capacity` bytes,
// at least input_read_block, best aligned to a page.
void start_input(input_reader *in, int fd, unsigned char *buffer, std::size_t capacity);

// Brings every input of `inputs` to a state where it has bytes ready, is at its
// end or has failed, reading whatever any stream has ready meanwhile. Inputs
// past the first max_inputs fail.
void fetch_inputs(input_reader *const inputs[], int count);

// The walk has used the first `bytes` of the ready bytes. For a mapped file this
// also checks that the file still holds every byte used, and marks the input
// failed if not: a file cut short inside a mapped page reads as zeros there
// instead of raising SIGBUS, so a walk must write nothing it derived from bytes
// it has not yet consumed this way.
void consume_input(input_reader *in, std::size_t bytes);

// Releases the input's mapping; the descriptor and buffer stay the caller's.
void finish_input(input_reader *in);

// The readers, for fetch_inputs. Each makes `in` ready, at its end or failed.
void choose_file_reading(input_reader *in);
void fetch_file_block(input_reader *in);
void advance_mapped_input(input_reader *in);
void fill_stream_inputs(input_reader *const inputs[], int count);
// A regular file has delivered its last byte at `in->offset`: at its end, or
// failed if it is now shorter than when the walk began.
void end_file_input(input_reader *in);
// The mapped reader's share of consume_input.
void check_mapped_bytes(input_reader *in);
// CPU seconds this thread has used, which the time other programs take does
// not disturb.
double thread_seconds();

// The walks of walk_sequences and compare_sequences over two inputs already
// set up with start_input, for tests and fuzzers that choose a reader, a
// window or a block size.
walk_status walk_inputs(input_reader *first, input_reader *second, int width, int height,
                        bool (*on_frame)(void *context, const frame_record *record), void *context);
walk_status compare_inputs(input_reader *first, input_reader *second, std::FILE *report, int width,
                           int height);

// Test seams. When set, input_fetched_hook is called each time a regular file
// has delivered new bytes (a block read, a window mapped) and before any of them
// is used, so that a test can change the file in between. When not
// input_file_unchosen, forced_file_method is how every regular file is read.
extern void (*input_fetched_hook)(const input_reader *in);
extern input_method forced_file_method;

} // namespace vqmeter

#endif
