/*
 * Reports, in x86 builds, which vector instruction sets the running CPU supports.
 */
#include "cpu_features.h"

namespace vqmeter {

#if defined(VQMETER_X86_KERNELS)
bool cpu_has_sse2() {
    // Each query initialises the probe itself, so any of them may be called first.
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
}

bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool cpu_has_avx512bw() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
#endif

} // namespace vqmeter
