// The SSIM kernels for NEON (Advanced SIMD): 4 blocks (16 columns) per step,
// 2 windows per step. NEON is part of every AArch64 core, so this file needs
// no instruction-set flag and no run-time check; it is compiled with
// -ffp-contract=off like every SSIM kernel. It includes nothing but the
// intrinsics and our own declarations.
#include <vqmeter/ssim_kernels.h>

#include <arm_neon.h>

#include <cstdint>

namespace vqmeter {

namespace {

// Four blocks' sums (32-bit lanes, blocks 0..3) stored as doubles at `out`.
void store_blocks(uint32x4_t blocks, double *out) {
    vst1q_f64(out, vcvtq_f64_u64(vmovl_u32(vget_low_u32(blocks))));
    vst1q_f64(out + 2, vcvtq_f64_u64(vmovl_high_u32(blocks)));
}

// Two blocks' sums from the 64-bit sums of their column pairs, stored as
// doubles at `out`.
void store_wide_blocks(uint64x2_t first_block, uint64x2_t second_block, double *out) {
    vst1q_f64(out, vcvtq_f64_u64(vpaddq_u64(first_block, second_block)));
}

// The products of the sixteen bytes of a and b, added in pairs of columns
// into 32-bit lanes: `low` gets columns 0..7, `high` 8..15.
void add_products(uint8x16_t a, uint8x16_t b, uint32x4_t *low, uint32x4_t *high) {
    *low = vpadalq_u16(*low, vmull_u8(vget_low_u8(a), vget_low_u8(b)));
    *high = vpadalq_u16(*high, vmull_high_u8(a, b));
}

// The products of eight words of a and b (each below 2^32), added in pairs of
// columns into 64-bit lanes: `low` gets columns 0..3, `high` 4..7.
void add_word_products(uint16x8_t a, uint16x8_t b, uint64x2_t *low, uint64x2_t *high) {
    *low = vpadalq_u32(*low, vmull_u16(vget_low_u16(a), vget_low_u16(b)));
    *high = vpadalq_u32(*high, vmull_high_u16(a, b));
}

uint16x8_t load_words(const unsigned char *at) {
    return vreinterpretq_u16_u8(vld1q_u8(at));
}

} // namespace

void ssim_blocks8_neon(const unsigned char *first, std::ptrdiff_t first_stride,
                       const unsigned char *second, std::ptrdiff_t second_stride,
                       std::size_t blocks, const ssim_block_sums *out) {
    std::size_t k = 0;
    for (; blocks - k >= 4; k += 4) {
        const uint32x4_t zero32 = vdupq_n_u32(0);
        uint16x8_t s1 = vdupq_n_u16(0), s2 = s1;
        uint32x4_t ss_low = zero32, ss_high = zero32, s12_low = zero32, s12_high = zero32;
        for (int y = 0; y < 4; ++y) {
            const uint8x16_t a = vld1q_u8(first + y * first_stride + 4 * k);
            const uint8x16_t b = vld1q_u8(second + y * second_stride + 4 * k);
            // Pairs of columns; four rows of them stay below 2^11.
            s1 = vpadalq_u8(s1, a);
            s2 = vpadalq_u8(s2, b);
            add_products(a, a, &ss_low, &ss_high);
            add_products(b, b, &ss_low, &ss_high);
            add_products(a, b, &s12_low, &s12_high);
        }
        store_blocks(vpaddlq_u16(s1), out->s1 + k);
        store_blocks(vpaddlq_u16(s2), out->s2 + k);
        store_blocks(vpaddq_u32(ss_low, ss_high), out->ss + k);
        store_blocks(vpaddq_u32(s12_low, s12_high), out->s12 + k);
    }
    const ssim_block_sums rest = {out->s1 + k, out->s2 + k, out->ss + k, out->s12 + k};
    ssim_blocks8_c(first + 4 * k, first_stride, second + 4 * k, second_stride, blocks - k, &rest);
}

void ssim_blocks16_neon(const unsigned char *first, std::ptrdiff_t first_stride,
                        const unsigned char *second, std::ptrdiff_t second_stride,
                        std::size_t blocks, const ssim_block_sums *out) {
    std::size_t k = 0;
    for (; blocks - k >= 4; k += 4) {
        const uint64x2_t zero64 = vdupq_n_u64(0);
        uint32x4_t s1_low = vdupq_n_u32(0), s1_high = s1_low, s2_low = s1_low, s2_high = s1_low;
        // Per block, 64-bit sums of column pairs: every word value is exact.
        uint64x2_t ss[4] = {zero64, zero64, zero64, zero64};
        uint64x2_t s12[4] = {zero64, zero64, zero64, zero64};
        for (int y = 0; y < 4; ++y) {
            const unsigned char *a = first + y * first_stride + 8 * k;
            const unsigned char *b = second + y * second_stride + 8 * k;
            const uint16x8_t a_low = load_words(a), b_low = load_words(b);
            const uint16x8_t a_high = load_words(a + 16), b_high = load_words(b + 16);
            s1_low = vpadalq_u16(s1_low, a_low);
            s1_high = vpadalq_u16(s1_high, a_high);
            s2_low = vpadalq_u16(s2_low, b_low);
            s2_high = vpadalq_u16(s2_high, b_high);
            add_word_products(a_low, a_low, &ss[0], &ss[1]);
            add_word_products(b_low, b_low, &ss[0], &ss[1]);
            add_word_products(a_high, a_high, &ss[2], &ss[3]);
            add_word_products(b_high, b_high, &ss[2], &ss[3]);
            add_word_products(a_low, b_low, &s12[0], &s12[1]);
            add_word_products(a_high, b_high, &s12[2], &s12[3]);
        }
        store_blocks(vpaddq_u32(s1_low, s1_high), out->s1 + k);
        store_blocks(vpaddq_u32(s2_low, s2_high), out->s2 + k);
        store_wide_blocks(ss[0], ss[1], out->ss + k);
        store_wide_blocks(ss[2], ss[3], out->ss + k + 2);
        store_wide_blocks(s12[0], s12[1], out->s12 + k);
        store_wide_blocks(s12[2], s12[3], out->s12 + k + 2);
    }
    const ssim_block_sums rest = {out->s1 + k, out->s2 + k, out->ss + k, out->s12 + k};
    ssim_blocks16_c(first + 8 * k, first_stride, second + 8 * k, second_stride, blocks - k, &rest);
}

void ssim_windows_neon(const ssim_block_sums *top, const ssim_block_sums *bottom,
                       std::size_t windows, double c1, double c2, double *out) {
    const float64x2_t vc1 = vdupq_n_f64(c1), vc2 = vdupq_n_f64(c2);
    const float64x2_t two = vdupq_n_f64(2), sixty_four = vdupq_n_f64(64);
    std::size_t k = 0;
    for (; windows - k >= 2; k += 2) {
        // A window's sum: its two blocks in the top row, then in the bottom one.
        auto window_sum = [k](const double *t, const double *b) {
            return vaddq_f64(vaddq_f64(vld1q_f64(t + k), vld1q_f64(t + k + 1)),
                             vaddq_f64(vld1q_f64(b + k), vld1q_f64(b + k + 1)));
        };
        const float64x2_t s1 = window_sum(top->s1, bottom->s1);
        const float64x2_t s2 = window_sum(top->s2, bottom->s2);
        const float64x2_t ss = window_sum(top->ss, bottom->ss);
        const float64x2_t s12 = window_sum(top->s12, bottom->s12);
        const float64x2_t s1s2 = vmulq_f64(s1, s2);
        const float64x2_t squares = vaddq_f64(vmulq_f64(s1, s1), vmulq_f64(s2, s2));
        const float64x2_t vars = vsubq_f64(vmulq_f64(sixty_four, ss), squares);
        const float64x2_t covar = vsubq_f64(vmulq_f64(sixty_four, s12), s1s2);
        const float64x2_t numerator =
            vmulq_f64(vaddq_f64(vmulq_f64(two, s1s2), vc1), vaddq_f64(vmulq_f64(two, covar), vc2));
        const float64x2_t denominator = vmulq_f64(vaddq_f64(squares, vc1), vaddq_f64(vars, vc2));
        vst1q_f64(out + k, vdivq_f64(numerator, denominator));
    }
    const ssim_block_sums top_rest = {top->s1 + k, top->s2 + k, top->ss + k, top->s12 + k};
    const ssim_block_sums bottom_rest = {bottom->s1 + k, bottom->s2 + k, bottom->ss + k,
                                         bottom->s12 + k};
    ssim_windows_c(&top_rest, &bottom_rest, windows - k, c1, c2, out + k);
}

} // namespace vqmeter
