// Walks two raw 8-bit YUV 4:2:0 sequences in lockstep and writes the per-frame report.
#ifndef VQMETER_SEQUENCE_WALK_H
#define VQMETER_SEQUENCE_WALK_H

#include <vqmeter/plane_metric.h>

#include <cstddef>
#include <cstdio>

namespace vqmeter {

enum walk_status {
    walk_done,         // every complete frame reported, trailer written
    walk_read_failed,  // an input failed with an error other than end of file
    walk_write_failed, // the report could not be written
};

// Bytes each of the walk's two buffers must hold for frames of width x height:
// one whole frame (all three planes) plus one 256 KiB read block, so that a
// producer may run up to a frame ahead on either input; a multiple of 4096,
// never 0. An input that is a regular file uses at most the buffer's first
// 256 KiB (read in blocks), or none of it (through mappings).
std::size_t walk_buffer_size(int width, int height);

// Reads frames (Y of width*height bytes, then U and V of width*height/4 bytes each)
// from the open descriptors `first` and `second`, writes one report line per frame
// that both inputs delivered in full, then the trailer. A regular file is read
// in blocks or through read-only mappings, whichever costs less here; anything
// else into buffer1 or buffer2 (walk_buffer_size bytes each, best aligned to a
// page). The descriptors, stream
// and buffers stay the caller's; nothing is closed or released here.
walk_status compare_sequences(int first, int second, std::FILE *report, int width, int height,
                              unsigned char *buffer1, unsigned char *buffer2);

// Writes one report line: "%3lld: %9.6f %9.6f %9.6f  %d %d %d\n" of the frame
// number, the Y, U, V PSNRs and the Y, U, V peak errors.
void write_report_line(std::FILE *report, long long frame_index, const plane_stats planes[3]);

} // namespace vqmeter

#endif
