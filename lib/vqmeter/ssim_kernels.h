// The hot loops of SSIM, in the form ffmpeg's ssim filter and x264 use: a
// plane is cut into 4x4 blocks on a 4-sample grid; each block gives the sums of
// a, b, a^2 + b^2 and a * b (a from the first plane, b from the second); each
// window is 2x2 adjacent blocks (8x8 samples), and windows lie at a stride of
// 4, so neighbouring windows share blocks. A plain C++ reference plus
// instruction-set variants that give the same doubles bit for bit, chosen
// once per run like the plane kernel's.
//
// Every sum is an exact integer held in a double: a block's a^2 + b^2 is at
// most 32 * 65535^2 < 2^38 and a window's at most 2^40, so 64 times it, and
// every product of two window sums, stay below 2^53. Only the last steps of a
// window's SSIM round, and every variant takes them in the same order.
#ifndef VQMETER_SSIM_KERNELS_H
#define VQMETER_SSIM_KERNELS_H

#include <cstddef>

namespace vqmeter {

// The sums of a row of blocks: element k belongs to the block of columns
// 4k..4k+3 of a band of four sample rows.
struct ssim_block_sums {
    double *s1;  // sum of a
    double *s2;  // sum of b
    double *ss;  // sum of a^2 + b^2
    double *s12; // sum of a * b
};

// Fills elements 0..blocks-1 of `out` from the four rows that start at
// `first` and `second`, each row `stride` bytes after the one before.
// ssim_blocks8 reads 8-bit samples; ssim_blocks16 reads 16-bit little-endian
// words at any byte address and is exact for every word value.
using ssim_blocks_kernel = void (*)(const unsigned char *first, std::ptrdiff_t first_stride,
                                    const unsigned char *second, std::ptrdiff_t second_stride,
                                    std::size_t blocks, const ssim_block_sums *out);

// Writes into out[0..windows-1] the SSIM of the windows made of blocks k and
// k + 1 of the rows `top` and `bottom` (which hold windows + 1 blocks each):
// with S1, S2, SS, S12 the window's sums,
//   (2 S1 S2 + c1)(2 (64 S12 - S1 S2) + c2)
//   / ((S1^2 + S2^2 + c1)(64 SS - S1^2 - S2^2 + c2)).
using ssim_windows_kernel = void (*)(const ssim_block_sums *top, const ssim_block_sums *bottom,
                                     std::size_t windows, double c1, double c2, double *out);

// The portable references every variant is checked against.
void ssim_blocks8_c(const unsigned char *first, std::ptrdiff_t first_stride,
                    const unsigned char *second, std::ptrdiff_t second_stride, std::size_t blocks,
                    const ssim_block_sums *out);
void ssim_blocks16_c(const unsigned char *first, std::ptrdiff_t first_stride,
                     const unsigned char *second, std::ptrdiff_t second_stride, std::size_t blocks,
                     const ssim_block_sums *out);
void ssim_windows_c(const ssim_block_sums *top, const ssim_block_sums *bottom, std::size_t windows,
                    double c1, double c2, double *out);

// Instruction-set variants, each in its own file compiled for its instruction
// set, in the same builds as the plane kernel's. Call them only through the
// table below, which knows whether this CPU can run them.
void ssim_blocks8_sse2(const unsigned char *first, std::ptrdiff_t first_stride,
                       const unsigned char *second, std::ptrdiff_t second_stride,
                       std::size_t blocks, const ssim_block_sums *out);
void ssim_blocks16_sse2(const unsigned char *first, std::ptrdiff_t first_stride,
                        const unsigned char *second, std::ptrdiff_t second_stride,
                        std::size_t blocks, const ssim_block_sums *out);
void ssim_windows_sse2(const ssim_block_sums *top, const ssim_block_sums *bottom,
                       std::size_t windows, double c1, double c2, double *out);
void ssim_blocks8_avx2(const unsigned char *first, std::ptrdiff_t first_stride,
                       const unsigned char *second, std::ptrdiff_t second_stride,
                       std::size_t blocks, const ssim_block_sums *out);
void ssim_blocks16_avx2(const unsigned char *first, std::ptrdiff_t first_stride,
                        const unsigned char *second, std::ptrdiff_t second_stride,
                        std::size_t blocks, const ssim_block_sums *out);
void ssim_windows_avx2(const ssim_block_sums *top, const ssim_block_sums *bottom,
                       std::size_t windows, double c1, double c2, double *out);
void ssim_blocks8_avx512bw(const unsigned char *first, std::ptrdiff_t first_stride,
                           const unsigned char *second, std::ptrdiff_t second_stride,
                           std::size_t blocks, const ssim_block_sums *out);
void ssim_blocks16_avx512bw(const unsigned char *first, std::ptrdiff_t first_stride,
                            const unsigned char *second, std::ptrdiff_t second_stride,
                            std::size_t blocks, const ssim_block_sums *out);
void ssim_windows_avx512bw(const ssim_block_sums *top, const ssim_block_sums *bottom,
                           std::size_t windows, double c1, double c2, double *out);
void ssim_blocks8_neon(const unsigned char *first, std::ptrdiff_t first_stride,
                       const unsigned char *second, std::ptrdiff_t second_stride,
                       std::size_t blocks, const ssim_block_sums *out);
void ssim_blocks16_neon(const unsigned char *first, std::ptrdiff_t first_stride,
                        const unsigned char *second, std::ptrdiff_t second_stride,
                        std::size_t blocks, const ssim_block_sums *out);
void ssim_windows_neon(const ssim_block_sums *top, const ssim_block_sums *bottom,
                       std::size_t windows, double c1, double c2, double *out);

// One instruction-set variant: the three kernels for one instruction set.
struct ssim_kernel_variant {
    const char *name; // "c", "sse2", "avx2", "avx512bw", "neon"
    ssim_blocks_kernel blocks8;
    ssim_blocks_kernel blocks16;
    ssim_windows_kernel windows;
    bool runnable; // supported by this CPU (always so for "c" and "neon")
};

// The best variant this CPU supports, picked on first use.
ssim_kernel_variant active_ssim_kernels();

// Every variant of this build, the C reference first, then in rising
// instruction-set order, as plane_kernel_variant_at lists them.
std::size_t ssim_kernel_variant_count();
ssim_kernel_variant ssim_kernel_variant_at(std::size_t index);

} // namespace vqmeter

#endif
