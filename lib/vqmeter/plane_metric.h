// Scores one plane of the second input against the same plane of the first.
#ifndef VQMETER_PLANE_METRIC_H
#define VQMETER_PLANE_METRIC_H

#include <cstdint>

namespace vqmeter {

struct plane_stats {
    double psnr; // decibels; +inf for identical planes, NaN for a plane of no samples
    int ppe;     // largest absolute difference of two co-located samples, 0..255
};

// Compares columns * rows samples of the two runs (row layout plays no part) and
// fills stats. Pure: reads the samples, allocates nothing, keeps no state.
void compare_plane(const unsigned char *first, const unsigned char *second, int columns, int rows,
                   plane_stats *stats);

// The PSNR of a plane of `samples` samples whose squared differences add up to
// `sum_squared`. The sum is an exact integer, so every way of computing it gives
// the same bits here.
double psnr_from_sum(std::uint64_t sum_squared, std::int64_t samples);

// The PSNR of a plane whose mean squared difference is `mse`, for samples whose
// largest value is `peak` (2^bits - 1): 10 log10(peak^2 / mse), +inf for an
// mse of 0. Computed in psnr_from_sum's order, so that at a peak of 255 the two
// give the same bits.
double psnr_for_peak(double mse, int peak);

} // namespace vqmeter

#endif
