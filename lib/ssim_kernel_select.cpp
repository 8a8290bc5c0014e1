// The SSIM kernels' variant table and the run-time choice among them.
#include "cpu_features.h"

#include <vqmeter/ssim_kernels.h>

namespace vqmeter {

namespace {

struct variant_entry {
    const char *name;
    ssim_blocks_kernel blocks8;
    ssim_blocks_kernel blocks16;
    ssim_windows_kernel windows;
    bool (*cpu_supports)(); // nullptr for variants every CPU of the target runs
};

// The reference first, then in rising instruction-set order: the last runnable
// entry is the fastest this CPU offers.
const variant_entry variants[] = {
    {"c", ssim_blocks8_c, ssim_blocks16_c, ssim_windows_c, nullptr},
#if defined(VQMETER_X86_KERNELS)
    {"sse2", ssim_blocks8_sse2, ssim_blocks16_sse2, ssim_windows_sse2, cpu_has_sse2},
    {"avx2", ssim_blocks8_avx2, ssim_blocks16_avx2, ssim_windows_avx2, cpu_has_avx2},
    {"avx512bw", ssim_blocks8_avx512bw, ssim_blocks16_avx512bw, ssim_windows_avx512bw,
     cpu_has_avx512bw},
#endif
#if defined(VQMETER_NEON_KERNELS)
    // Advanced SIMD is part of every AArch64 core: no run-time check.
    {"neon", ssim_blocks8_neon, ssim_blocks16_neon, ssim_windows_neon, nullptr},
#endif
};

const std::size_t variant_total = sizeof variants / sizeof variants[0];

bool runnable(const variant_entry &v) {
    return !v.cpu_supports || v.cpu_supports();
}

ssim_kernel_variant describe(const variant_entry &v) {
    return {v.name, v.blocks8, v.blocks16, v.windows, runnable(v)};
}

ssim_kernel_variant best_variant() {
    ssim_kernel_variant best = describe(variants[0]);
    for (const variant_entry &v : variants)
        if (runnable(v))
            best = describe(v);
    return best;
}

} // namespace

ssim_kernel_variant active_ssim_kernels() {
    // Chosen once: every plane of the run goes through the same kernels, so the figures never
    // change within a run.
    static const ssim_kernel_variant chosen = best_variant();
    return chosen;
}

std::size_t ssim_kernel_variant_count() {
    return variant_total;
}

ssim_kernel_variant ssim_kernel_variant_at(std::size_t index) {
    return describe(variants[index]);
}

} // namespace vqmeter
