#include "plane_metric.h"

#include <cmath>

double psnr_from_sum(std::uint64_t sum_squared, std::int64_t samples) {
    // Division first, then log10, then the factor 10: the report's digits depend
    // on this order. 0/0 and x/0 are left to IEEE arithmetic (NaN and +inf).
    double mse = static_cast<double>(sum_squared) / static_cast<double>(samples);
    return 10.0 * std::log10(65025.0 / mse);
}

void compare_plane(const unsigned char *first, const unsigned char *second, int columns, int rows,
                   plane_stats *stats) {
    const std::int64_t n = static_cast<std::int64_t>(columns) * rows;
    // 64-bit: a 2048 x 2048 plane of 255-differences sums to more than 2^32.
    std::uint64_t sum = 0;
    int peak = 0;
    std::int64_t i = 0;
    for (; i < n - 3; i += 4) {
        for (int k = 0; k < 4; ++k) {
            int d = first[i + k] - second[i + k];
            int a = d < 0 ? -d : d;
            sum += static_cast<std::uint64_t>(a * a);
            if (a > peak)
                peak = a;
        }
    }
    for (; i < n; ++i) {
        int d = first[i] - second[i];
        int a = d < 0 ? -d : d;
        sum += static_cast<std::uint64_t>(a * a);
        if (a > peak)
            peak = a;
    }
    stats->ppe = peak;
    stats->psnr = psnr_from_sum(sum, n);
}
