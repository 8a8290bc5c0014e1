// The pair kernels' variant table and the run-time choice among them.
#include "cpu_features.h"

#include <vqmeter/pair_kernels.h>

namespace vqmeter {

namespace {

struct variant_entry {
    const char *name;
    word_kernel words;
    byte_pair_kernel byte_pairs;
    bool (*cpu_supports)(); // nullptr for variants every CPU of the target runs
};

// The reference first, then in rising instruction-set order: the last runnable
// entry is the fastest this CPU offers.
const variant_entry variants[] = {
    {"c", accumulate_words_c, accumulate_byte_pairs_c, nullptr},
#if defined(VQMETER_X86_KERNELS)
    {"sse2", accumulate_words_sse2, accumulate_byte_pairs_sse2, cpu_has_sse2},
    {"avx2", accumulate_words_avx2, accumulate_byte_pairs_avx2, cpu_has_avx2},
    {"avx512bw", accumulate_words_avx512bw, accumulate_byte_pairs_avx512bw, cpu_has_avx512bw},
#endif
#if defined(VQMETER_NEON_KERNELS)
    // Advanced SIMD is part of every AArch64 core: no run-time check.
    {"neon", accumulate_words_neon, accumulate_byte_pairs_neon, nullptr},
#endif
};

const std::size_t variant_total = sizeof variants / sizeof variants[0];

bool runnable(const variant_entry &v) {
    return !v.cpu_supports || v.cpu_supports();
}

pair_kernel_variant describe(const variant_entry &v) {
    return {v.name, v.words, v.byte_pairs, runnable(v)};
}

pair_kernel_variant best_variant() {
    pair_kernel_variant best = describe(variants[0]);
    for (const variant_entry &v : variants)
        if (runnable(v))
            best = describe(v);
    return best;
}

} // namespace

pair_kernel_variant active_pair_kernels() {
    // Chosen once: every plane of the run goes through the same kernels.
    static const pair_kernel_variant chosen = best_variant();
    return chosen;
}

std::size_t pair_kernel_variant_count() {
    return variant_total;
}

pair_kernel_variant pair_kernel_variant_at(std::size_t index) {
    return describe(variants[index]);
}

} // namespace vqmeter
