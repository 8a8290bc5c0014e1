#include <vqmeter/plane_kernels.h>

namespace vqmeter {

void accumulate_plane_c(const unsigned char *first, const unsigned char *second, std::size_t count,
                        plane_sums *sums) {
    std::uint64_t sum = sums->sum_squared;
    int peak = sums->peak;
    std::size_t i = 0;
    // Four samples per step while at least four remain, then the rest one by one.
    for (; i + 4 <= count; i += 4) {
        for (std::size_t k = 0; k < 4; ++k) {
            int d = first[i + k] - second[i + k];
            int a = d < 0 ? -d : d;
            sum += static_cast<std::uint64_t>(a * a);
            if (a > peak)
                peak = a;
        }
    }
    for (; i < count; ++i) {
        int d = first[i] - second[i];
        int a = d < 0 ? -d : d;
        sum += static_cast<std::uint64_t>(a * a);
        if (a > peak)
            peak = a;
    }
    sums->sum_squared = sum;
    sums->peak = peak;
}

} // namespace vqmeter
