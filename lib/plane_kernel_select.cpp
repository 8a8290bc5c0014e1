// The variant table and the run-time choice of the metric's kernel.
#include "cpu_features.h"

#include <vqmeter/plane_kernels.h>

namespace vqmeter {

namespace {

struct variant_entry {
    const char *name;
    plane_kernel kernel;
    bool (*cpu_supports)(); // nullptr for variants every CPU of the target runs
};

// The reference first, then in rising instruction-set order: the last runnable
// entry is the fastest this CPU offers.
const variant_entry variants[] = {
    {"c", accumulate_plane_c, nullptr},
#if defined(VQMETER_X86_KERNELS)
    {"sse2", accumulate_plane_sse2, cpu_has_sse2},
    {"avx2", accumulate_plane_avx2, cpu_has_avx2},
    {"avx512bw", accumulate_plane_avx512bw, cpu_has_avx512bw},
#endif
#if defined(VQMETER_NEON_KERNELS)
    // Advanced SIMD is part of every AArch64 core: no run-time check.
    {"neon", accumulate_plane_neon, nullptr},
#endif
};

const std::size_t variant_total = sizeof variants / sizeof variants[0];

bool runnable(const variant_entry &v) {
    return !v.cpu_supports || v.cpu_supports();
}

plane_kernel best_kernel() {
    plane_kernel best = accumulate_plane_c;
    for (const variant_entry &v : variants)
        if (runnable(v))
            best = v.kernel;
    return best;
}

} // namespace

plane_kernel active_plane_kernel() {
    // Chosen once: every plane of the run goes through the same kernel.
    static const plane_kernel chosen = best_kernel();
    return chosen;
}

std::size_t plane_kernel_variant_count() {
    return variant_total;
}

plane_kernel_variant plane_kernel_variant_at(std::size_t index) {
    const variant_entry &v = variants[index];
    return {v.name, v.kernel, runnable(v)};
}

} // namespace vqmeter
