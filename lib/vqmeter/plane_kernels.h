// The hot loop of the plane metric: squared differences and peak difference of
// two sample runs. A plain C++ reference plus instruction-set variants that give
// the same sums bit for bit; one is chosen once for the whole run.
#ifndef VQMETER_PLANE_KERNELS_H
#define VQMETER_PLANE_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace vqmeter {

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

// Instruction-set variants, each in its own file compiled for its instruction
// set: SSE2, AVX2 and AVX-512BW in x86-64 builds, NEON in AArch64 builds (with
// GCC or Clang, unless the build disables them with VQMETER_SIMD=OFF). A build
// defines only its own family. Call them only through the variant table below,
// which knows whether this CPU can run them.
void accumulate_plane_sse2(const unsigned char *first, const unsigned char *second,
                           std::size_t count, plane_sums *sums);
void accumulate_plane_avx2(const unsigned char *first, const unsigned char *second,
                           std::size_t count, plane_sums *sums);
void accumulate_plane_avx512bw(const unsigned char *first, const unsigned char *second,
                               std::size_t count, plane_sums *sums);
void accumulate_plane_neon(const unsigned char *first, const unsigned char *second,
                           std::size_t count, plane_sums *sums);

// How far ahead of their loads the x86 variants ask for the bytes of both runs
// (NEON does not yet: its effect has not been measured on ARM hardware). A
// plane read through a mapping lies in page-cache pages scattered over memory,
// and the processor's own prefetchers stop at each 4 KiB page, so without a
// hint every new page starts with a stall on memory. Asking 2 KiB ahead keeps
// memory busy across those boundaries: it cut the user time of scoring a
// page-cached 1080p pair by about a fifth (1024 to 8192 all helped). A
// prefetch never faults, so running past the end of a run or a mapping is
// harmless; the address is formed as an integer so no pointer leaves its object.
constexpr std::size_t kernel_prefetch_distance = 2048;

// The kernel the metric uses: the best variant this CPU supports, picked on first use.
plane_kernel active_plane_kernel();

// One instruction-set variant, for the tests, fuzzers and benchmarks that must
// reach every variant (the tool itself reads no environment to choose one).
struct plane_kernel_variant {
    const char *name;    // "c", "sse2", "avx2", "avx512bw", "neon"
    plane_kernel kernel; // never nullptr
    bool runnable;       // supported by this CPU (always so for "c" and "neon")
};

// Every variant this build has, the C reference first, then in rising
// instruction-set order: c, sse2, avx2, avx512bw in x86-64 builds; c, neon in
// AArch64 builds; c alone elsewhere. index < plane_kernel_variant_count().
std::size_t plane_kernel_variant_count();
plane_kernel_variant plane_kernel_variant_at(std::size_t index);

} // namespace vqmeter

#endif
