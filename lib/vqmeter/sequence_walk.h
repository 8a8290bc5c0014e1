// Walks two raw 8-bit YUV 4:2:0 sequences in lockstep and hands each frame's
// figures to the caller (walk_sequences), or writes them as vqmeter's text
// report (compare_sequences, which is walk_sequences with a report writer).
#ifndef VQMETER_SEQUENCE_WALK_H
#define VQMETER_SEQUENCE_WALK_H

#include <vqmeter/plane_metric.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vqmeter {

enum walk_status {
    walk_done,         // every frame both inputs hold in full was handed over
                       // (compare_sequences: reported, and the trailer written)
    walk_read_failed,  // an input failed with an error other than end of file
    walk_write_failed, // compare_sequences: the report could not be written
    walk_stopped,      // walk_sequences: on_frame returned false
};

// The figures of one plane of one frame: the second input's plane against the
// first's. sum_squared and samples are exact, so that a caller can pool any
// number of frames without rounding: the PSNR of frames a..b taken together
// (of their mean squared error) is psnr_from_sum(the sum of their sum_squared,
// the sum of their samples). The fields are named as score_walk.h's
// plane_score, which vqmeter-score's walk hands over.
struct plane_record {
    std::uint64_t sum_squared; // sum of squared differences of the samples compared
    std::int64_t samples;      // width*height for Y, (width/2)*(height/2) for U and V
    double psnr; // psnr_from_sum(sum_squared, samples) dB: +inf if identical, NaN for 0 samples
    int ppe;     // largest absolute difference of two co-located samples, 0..255
};

// One frame: planes Y, U, V in this order.
struct frame_record {
    std::int64_t frame; // from 0
    plane_record plane[3];
};

// Bytes each of the walk's two buffers must hold for frames of width x height:
// one whole frame (all three planes) plus one 256 KiB read block, so that a
// producer may run up to a frame ahead on either input; a multiple of 4096,
// never 0. An input that is a regular file uses at most the buffer's first
// 256 KiB (read in blocks), or none of it (through mappings).
std::size_t walk_buffer_size(int width, int height);

// Reads frames (Y of width*height bytes, then U and V of width*height/4 bytes
// each) from the open descriptors `first` and `second`, and calls
// on_frame(context, &record) once for each frame that both inputs delivered in
// full, in frame order, from the calling thread; a frame cut short by either
// input's end gets no call. The record lives only for the call. on_frame
// returning false ends the walk at once with walk_stopped (for instance, an
// output that cannot be written).
//
// A regular file is read in blocks or through read-only mappings, whichever
// costs less here; anything else (a pipe, a FIFO, a device) into buffer1 or
// buffer2 (walk_buffer_size bytes each, best aligned to a page). A frame is
// handed over only once its bytes are known to be still in the inputs: a file
// cut short while it is read ends the walk with walk_read_failed, and no
// record was scored from bytes it no longer holds. Records come as the bytes
// arrive, a few hundred at a time at most. The descriptors and buffers stay
// the caller's; nothing is closed or released here.
walk_status walk_sequences(int first, int second, int width, int height, unsigned char *buffer1,
                           unsigned char *buffer2,
                           bool (*on_frame)(void *context, const frame_record *record),
                           void *context);

// walk_sequences with a writer of vqmeter's text report to `report`: one
// report line per frame (write_report_line), then the trailer "\n\n". Returns
// walk_write_failed, not walk_stopped, when a write fails; the stream stays
// the caller's (not flushed here).
walk_status compare_sequences(int first, int second, std::FILE *report, int width, int height,
                              unsigned char *buffer1, unsigned char *buffer2);

// Writes one report line: "%3lld: %9.6f %9.6f %9.6f  %d %d %d\n" of the frame
// number, the Y, U, V PSNRs and the Y, U, V peak errors.
void write_report_line(std::FILE *report, long long frame_index, const plane_stats planes[3]);

} // namespace vqmeter

#endif
