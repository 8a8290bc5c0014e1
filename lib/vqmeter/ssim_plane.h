// The SSIM of a pair of planes, as ffmpeg's ssim filter and x264 define it
// (see ssim_kernels.h), computed by rows of windows: each row's sum depends on
// that row alone, so threads may split a plane anywhere between rows and the
// plane's figure, the rows' sums added in order, never depends on the split.
#ifndef VQMETER_SSIM_PLANE_H
#define VQMETER_SSIM_PLANE_H

#include <vqmeter/ssim_kernels.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vqmeter {

// Two planes of the same size, each row `stride` bytes after the one before.
struct ssim_planes {
    const unsigned char *first;
    std::ptrdiff_t first_stride;
    const unsigned char *second;
    std::ptrdiff_t second_stride;
    int width;  // samples
    int height; // rows
    bool words; // samples are 16-bit little-endian words, else bytes
};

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

// Room for one thread's block sums and window values; grown as needed.
struct ssim_scratch {
    std::vector<double> values;
};

// Writes into row_sums[0..end_row - first_row - 1] the sum of the SSIM of the
// windows of each window row from first_row (0-based) up to end_row, using
// `kernels` (active_ssim_kernels() for a run; the tests name others).
void ssim_row_sums(const ssim_kernel_variant &kernels, const ssim_planes &planes,
                   ssim_constants constants, int first_row, int end_row, double *row_sums,
                   ssim_scratch *scratch);

// The sum of `count` values in one fixed order, whatever the CPU: four
// interleaved partial sums, then those added pairwise.
double sum_in_order(const double *values, std::size_t count);

} // namespace vqmeter

#endif
