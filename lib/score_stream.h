// One input of a scoring walk: its reader, and the bytes of its start that
// were read before the reader began (to tell a Y4M header from raw samples)
// and that the walk takes first. The walk sees an input as a run of pieces:
// contiguous bytes it may score in place, use and move past.
#ifndef VQMETER_SCORE_STREAM_H
#define VQMETER_SCORE_STREAM_H

#include "input_reader.h"

#include <vqmeter/score_walk.h>
#include <vqmeter/y4m_header.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vqmeter {

struct score_stream {
    int fd = -1;
    bool regular = false; // a regular file: its reader starts at its first byte
    std::uint64_t file_bytes = 0;
    // The first bytes, as read to look at them; for anything but a regular
    // file, the walk takes those from head_at on before any from the reader.
    std::vector<unsigned char> head;
    std::size_t head_at = 0;
    bool head_ended = false;  // the input ended within its head
    bool head_failed = false; // reading the head failed
    // Bytes at the start of a regular file that the walk passes over (its Y4M
    // stream header).
    std::size_t skip = 0;
    bool y4m = false;
    bool started = false; // the reader is set up
    input_reader reader{};
    unsigned char *buffer = nullptr;
    std::size_t capacity = 0;
};

// Reads the first bytes of every input: a regular file's first
// y4m_max_header_bytes with pread; of anything else, waiting on all of them at
// once, at least the 10 bytes of a Y4M signature, and after one, up to the end
// of the stream header's line.
void read_heads(std::vector<score_stream> *streams);

// Sets up every input's reader, with room for a frame of `frame_bytes` bytes
// plus its FRAME header and a read block for inputs that are not regular
// files (a producer may run a frame ahead on each). False when memory cannot
// be had.
bool start_streams(std::vector<score_stream> *streams, std::uint64_t frame_bytes);

// Releases the readers and their buffers.
void finish_streams(std::vector<score_stream> *streams);

struct piece {
    const unsigned char *bytes;
    std::size_t length; // 0: nothing at hand; fetch, or the input has ended
};

piece next_piece(const score_stream &stream);
void use_bytes(score_stream *stream, std::size_t bytes);
bool stream_ended(const score_stream &stream);  // nothing at hand and nothing more to come
bool stream_failed(const score_stream &stream); // a read error, or a file cut short
// Bytes are read through a mapping: a file cut short meanwhile raises SIGBUS
// where they are touched.
bool stream_mapped(const score_stream &stream);

// Brings every input with nothing at hand to bytes, its end or a failure,
// reading whatever any stream has ready meanwhile.
void fetch_streams(std::vector<score_stream> *streams);

} // namespace vqmeter

#endif
