// Scoring the frames of a walk: pieces of each plane of the reference and of
// every distorted sequence, as they arrive or whole, into one record per
// distorted sequence when the frame is complete. The same code scores a frame
// streamed in pieces and a frame held whole, in the same order, so the two
// give the same figures bit for bit.
#ifndef VQMETER_FRAME_SCORER_H
#define VQMETER_FRAME_SCORER_H

#include <vqmeter/pair_kernels.h>
#include <vqmeter/pixel_format.h>
#include <vqmeter/plane_kernels.h>
#include <vqmeter/score_walk.h>
#include <vqmeter/ssim_plane.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vqmeter {

struct frame_scorer {
    const pixel_format *format = nullptr;
    frame_layout layout{};
    unsigned metrics = 0;
    int distorted = 0;
    int peak = 0;
    // The kernels, chosen once.
    plane_kernel plane8 = nullptr;
    pair_kernel_variant pairs{};
    ssim_kernel_variant ssim{};
    ssim_constants constants{};
    // Per distorted sequence and layout plane (d * 3 + p): the difference
    // figures, split by even and odd positions (see pair_kernels.h).
    std::vector<split_sums> sums;
    // Per distorted sequence and picture plane (d * 3 + Y, U, V): SSIM.
    std::vector<ssim_accumulator> ssim_planes;
    // Four rows of an interleaved chroma plane split into U and V rows, for
    // the reference and for the distorted sequence being scored.
    std::vector<unsigned char> split_rows;
};

// Sets the scorer up for frames of `format` at width x height.
void setup_scorer(frame_scorer *scorer, const pixel_format &format, int width, int height,
                  unsigned metrics, int distorted);

// The bytes the scorer takes at a time in layout plane `plane`: a piece starts
// on a multiple of it and is a multiple of it long, except at the plane's end.
// A whole sample (or interleaved pair); with SSIM, a band of four rows.
std::size_t scorer_granule(const frame_scorer &scorer, int plane);

// Starts a frame.
void begin_frame(frame_scorer *scorer);

// Scores `length` bytes at `offset` of layout plane `plane`: inputs[0] points
// at the reference's, inputs[1 + d] at distorted sequence d's.
void score_piece(frame_scorer *scorer, int plane, std::uint64_t offset,
                 const unsigned char *const *inputs, std::size_t length);

// Ends the frame: one record per distorted sequence into out[0..distorted-1],
// and, for 16-bit words, the bits no sample of the format can have that a
// pair's words showed (0 when none), into bad_bits[0..distorted-1].
void finish_frame(frame_scorer *scorer, std::int64_t frame, frame_score *out, unsigned *bad_bits);

} // namespace vqmeter

#endif
