// Reading the frames of every input of a walk in lockstep: each input's FRAME
// header (Y4M), then each plane, handed to a sink in pieces that every input
// has at hand, so that the sink can score them where they lie (or copy them).
// Where a piece would split what the sink takes at a time (a sample, a band of
// rows), those bytes of every input are gathered into a buffer first. Every
// way an input can end or fail is told apart and names the input.
#ifndef VQMETER_FRAME_READER_H
#define VQMETER_FRAME_READER_H

#include "score_stream.h"

#include <vqmeter/pixel_format.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vqmeter {

// Where the pieces of a frame go.
struct frame_sink {
    // The bytes the sink takes at a time in each layout plane (see
    // scorer_granule); 1 takes any piece.
    std::size_t granule[3];
    // bytes[i]: `length` bytes of input i at `offset` of layout plane `plane`.
    void (*piece)(void *context, int plane, std::uint64_t offset, const unsigned char *const *bytes,
                  std::size_t length);
    void *context;
};

enum frame_status {
    frame_read,           // the whole frame went to the sink
    frame_none,           // every input ended before it: the walk is over
    frame_lengths_differ, // `input` ended before it while another did not
    frame_truncated,      // `input` ended inside it
    frame_failed,         // `input` failed to read, or was cut short while read
    frame_bad_header,     // `input` has no FRAME header before it
};

struct frame_result {
    frame_status status;
    int input;
};

struct frame_reader {
    std::vector<score_stream> *streams = nullptr;
    frame_layout layout{};
    // Per input: a granule gathered across pieces, and a FRAME header that
    // spans pieces.
    std::vector<std::vector<unsigned char>> gathered;
    std::vector<unsigned char> frame_header;
};

// Sets the reader up for frames of `layout` and a sink whose granules are at
// most `largest_granule` bytes.
void setup_frame_reader(frame_reader *reader, std::vector<score_stream> *streams,
                        const frame_layout &layout, std::size_t largest_granule);

// Passes over the first `bytes` bytes of input `input` (a regular file's Y4M
// stream header). False when it ends or fails first.
bool skip_bytes(frame_reader *reader, int input, std::size_t bytes);

// Reads the next frame of every input into `sink`.
frame_result read_frame(frame_reader *reader, const frame_sink &sink);

} // namespace vqmeter

#endif
