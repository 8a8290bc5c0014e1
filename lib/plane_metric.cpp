#include <vqmeter/plane_kernels.h>
#include <vqmeter/plane_metric.h>

#include <cmath>

namespace vqmeter {

double psnr_from_sum(std::uint64_t sum_squared, std::int64_t samples) {
    // Division first, then log10, then the factor 10: the report's digits depend
    // on this order. 0/0 and x/0 are left to IEEE arithmetic (NaN and +inf).
    double mse = static_cast<double>(sum_squared) / static_cast<double>(samples);
    return 10.0 * std::log10(65025.0 / mse);
}

double psnr_for_peak(double mse, int peak) {
    const double peak_squared = static_cast<double>(peak) * static_cast<double>(peak);
    return 10.0 * std::log10(peak_squared / mse);
}

void compare_plane(const unsigned char *first, const unsigned char *second, int columns, int rows,
                   plane_stats *stats) {
    const std::int64_t n = static_cast<std::int64_t>(columns) * rows;
    plane_sums sums{0, 0};
    if (n > 0)
        active_plane_kernel()(first, second, static_cast<std::size_t>(n), &sums);
    stats->ppe = sums.peak;
    stats->psnr = psnr_from_sum(sums.sum_squared, n);
}

} // namespace vqmeter
