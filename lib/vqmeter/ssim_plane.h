// The SSIM of a pair of planes, as ffmpeg's ssim filter and x264 define it
// (see ssim_kernels.h), fed band by band: four sample rows at a time, top to
// bottom, whether the bands come from a whole plane in memory or one by one
// from a stream. Each row of windows is summed on its own and the rows' sums
// are added in order, so the figure is the same bits however the plane was
// delivered, and on every CPU.
#ifndef VQMETER_SSIM_PLANE_H
#define VQMETER_SSIM_PLANE_H

#include <vqmeter/ssim_kernels.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vqmeter {

// The stabilising constants for samples of `bits` bits (peak 2^bits - 1):
// c1 = (0.01 peak)^2 * 64 and c2 = (0.03 peak)^2 * 64 * 63, for 8 bits
// rounded to the integers 416 and 235963.
struct ssim_constants {
    double c1;
    double c2;
};
ssim_constants ssim_constants_for_bits(int bits);

// A plane of width x height has floor(width / 4) - 1 windows in each of
// floor(height / 4) - 1 rows; none when either is below 1.
int ssim_windows_per_row(int width);
int ssim_window_rows(int height);
std::int64_t ssim_window_count(int width, int height);

// One band: four rows of each plane, each row `stride` bytes after the one
// before; samples are 16-bit little-endian words when `words`, else bytes.
struct ssim_band {
    const unsigned char *first;
    std::ptrdiff_t first_stride;
    const unsigned char *second;
    std::ptrdiff_t second_stride;
    bool words;
};

// The running SSIM of one plane.
struct ssim_accumulator {
    std::vector<double> storage; // two rows of block sums, then a row of window values
    int windows_per_row = 0;
    std::int64_t bands = 0;   // bands added since the start
    double sum = 0;           // the windows' SSIM, added row by row in order
    std::int64_t windows = 0; // windows in `sum`
};

// Starts a plane `width` samples wide (its storage is kept for reuse).
void ssim_start(ssim_accumulator *acc, int width);

// Adds the next band of the plane with `kernels` (active_ssim_kernels() for a
// run; the tests name others). Rows below the last whole band are no part of
// any window and are never added.
void ssim_add_band(const ssim_kernel_variant &kernels, ssim_accumulator *acc, const ssim_band &band,
                   ssim_constants constants);

// sum / windows: the plane's SSIM; NaN for a plane with no window.
double ssim_mean(const ssim_accumulator &acc);

// The sum of `count` values in one fixed order, whatever the CPU: four
// interleaved partial sums, then those added pairwise.
double sum_in_order(const double *values, std::size_t count);

} // namespace vqmeter

#endif
