// The hot loop of the plane metric: squared differences and peak difference of
// two sample runs. A plain C++ reference plus instruction-set variants that give
// the same sums bit for bit; one is chosen once for the whole run.
#ifndef VQMETER_PLANE_KERNELS_H
#define VQMETER_PLANE_KERNELS_H

#include <cstddef>
#include <cstdint>

// Running figures of one plane, fed piece by piece.
struct plane_sums {
    std::uint64_t sum_squared; // exact: at most 2048 * 2048 * 65025 < 2^38
    int peak;                  // 0..255
};

// Adds the squared differences of `count` sample pairs to sums->sum_squared and
// raises sums->peak to the largest absolute difference seen.
using plane_kernel = void (*)(const unsigned char *first, const unsigned char *second,
                              std::size_t count, plane_sums *sums);

// The portable reference every variant is checked against.
void accumulate_plane_c(const unsigned char *first, const unsigned char *second, std::size_t count,
                        plane_sums *sums);

// The kernel the metric uses: the best variant this CPU supports, picked on first use.
plane_kernel active_plane_kernel();

#endif
