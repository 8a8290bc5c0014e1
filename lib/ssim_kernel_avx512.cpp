// The SSIM kernels for AVX-512BW: 8 blocks (32 columns) per step, 8 windows
// per step, the ragged ends in masked steps. Compiled with -mavx512f
// -mavx512bw -ffp-contract=off alone; it includes nothing but the intrinsics
// and our own declarations, so no inline library code compiled here can be
// shared with other files.
#include <vqmeter/ssim_kernels.h>

// GCC 12 builds the AVX-512 shifts from a deliberately undefined vector and
// then warns that it is uninitialized; the warning is only ever about the
// header's own code, so it is silenced there alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstdint>

namespace vqmeter {

namespace {

// As in the AVX2 kernel: the integer path holds while every word of a step is
// below 2^13; steps with larger words go through the reference.
const int narrow_word_bits = 13;

// Running sums of 32 columns (8 blocks) over the rows of a band: samples in
// 16-bit lanes, the rest in 32-bit lanes, each the sum of two columns.
struct column_sums {
    __m512i s1, s2, ss, s12;
};

void add_row(__m512i a, __m512i b, column_sums *sums) {
    sums->s1 = _mm512_add_epi16(sums->s1, a);
    sums->s2 = _mm512_add_epi16(sums->s2, b);
    sums->ss = _mm512_add_epi32(sums->ss,
                                _mm512_add_epi32(_mm512_madd_epi16(a, a), _mm512_madd_epi16(b, b)));
    sums->s12 = _mm512_add_epi32(sums->s12, _mm512_madd_epi16(a, b));
}

// Pairs of columns to blocks 0..7, in order, stored as the doubles of the
// blocks that `wanted` selects.
void store_blocks(__m512i pairs, __mmask8 wanted, double *out) {
    const __m512i blocks = _mm512_add_epi32(pairs, _mm512_srli_epi64(pairs, 32));
    _mm512_mask_storeu_pd(out, wanted, _mm512_cvtepi32_pd(_mm512_cvtepi64_epi32(blocks)));
}

void store_step(const column_sums &sums, __mmask8 wanted, const ssim_block_sums *out,
                std::size_t k) {
    const __m512i ones = _mm512_set1_epi16(1);
    store_blocks(_mm512_madd_epi16(sums.s1, ones), wanted, out->s1 + k);
    store_blocks(_mm512_madd_epi16(sums.s2, ones), wanted, out->s2 + k);
    store_blocks(sums.ss, wanted, out->ss + k);
    store_blocks(sums.s12, wanted, out->s12 + k);
}

// The sums of `blocks` (1..8) blocks of 8-bit samples: columns past them read
// as 0 in both planes and are never touched in memory.
void blocks8_step(const unsigned char *first, std::ptrdiff_t first_stride,
                  const unsigned char *second, std::ptrdiff_t second_stride, std::size_t blocks,
                  const ssim_block_sums *out, std::size_t k) {
    // A 512-bit masked load (AVX-512BW alone; the 256-bit one needs AVX-512VL).
    const __mmask64 columns = (std::uint64_t{1} << (4 * blocks)) - 1;
    const __m512i zero = _mm512_setzero_si512();
    column_sums sums = {zero, zero, zero, zero};
    for (int y = 0; y < 4; ++y) {
        const __m512i a = _mm512_maskz_loadu_epi8(columns, first + y * first_stride);
        const __m512i b = _mm512_maskz_loadu_epi8(columns, second + y * second_stride);
        add_row(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(a)),
                _mm512_cvtepu8_epi16(_mm512_castsi512_si256(b)), &sums);
    }
    store_step(sums, static_cast<__mmask8>((1u << blocks) - 1), out, k);
}

} // namespace

void ssim_blocks8_avx512bw(const unsigned char *first, std::ptrdiff_t first_stride,
                           const unsigned char *second, std::ptrdiff_t second_stride,
                           std::size_t blocks, const ssim_block_sums *out) {
    std::size_t k = 0;
    for (; k < blocks; k += 8) {
        const std::size_t step = blocks - k < 8 ? blocks - k : 8;
        blocks8_step(first + 4 * k, first_stride, second + 4 * k, second_stride, step, out, k);
    }
}

void ssim_blocks16_avx512bw(const unsigned char *first, std::ptrdiff_t first_stride,
                            const unsigned char *second, std::ptrdiff_t second_stride,
                            std::size_t blocks, const ssim_block_sums *out) {
    const __m512i too_wide = _mm512_set1_epi16(static_cast<short>(0xffff << narrow_word_bits));
    for (std::size_t k = 0; k < blocks; k += 8) {
        const std::size_t step = blocks - k < 8 ? blocks - k : 8;
        const __mmask32 columns = static_cast<__mmask32>((std::uint64_t{1} << (4 * step)) - 1);
        const __m512i zero = _mm512_setzero_si512();
        column_sums sums = {zero, zero, zero, zero};
        __m512i seen = zero;
        for (int y = 0; y < 4; ++y) {
            const __m512i a = _mm512_maskz_loadu_epi16(columns, first + y * first_stride + 8 * k);
            const __m512i b = _mm512_maskz_loadu_epi16(columns, second + y * second_stride + 8 * k);
            seen = _mm512_or_si512(seen, _mm512_or_si512(a, b));
            add_row(a, b, &sums);
        }
        if (_mm512_test_epi16_mask(seen, too_wide) == 0) {
            store_step(sums, static_cast<__mmask8>((1u << step) - 1), out, k);
        } else {
            const ssim_block_sums part = {out->s1 + k, out->s2 + k, out->ss + k, out->s12 + k};
            ssim_blocks16_c(first + 8 * k, first_stride, second + 8 * k, second_stride, step,
                            &part);
        }
    }
}

void ssim_windows_avx512bw(const ssim_block_sums *top, const ssim_block_sums *bottom,
                           std::size_t windows, double c1, double c2, double *out) {
    const __m512d vc1 = _mm512_set1_pd(c1), vc2 = _mm512_set1_pd(c2);
    const __m512d two = _mm512_set1_pd(2), sixty_four = _mm512_set1_pd(64);
    for (std::size_t k = 0; k < windows; k += 8) {
        const std::size_t step = windows - k < 8 ? windows - k : 8;
        const __mmask8 wanted = static_cast<__mmask8>((1u << step) - 1);
        // A window's sum: its two blocks in the top row, then in the bottom
        // one. Lanes past the last window read nothing and are never stored.
        auto window_sum = [k, wanted](const double *t, const double *b) {
            return _mm512_add_pd(_mm512_add_pd(_mm512_maskz_loadu_pd(wanted, t + k),
                                               _mm512_maskz_loadu_pd(wanted, t + k + 1)),
                                 _mm512_add_pd(_mm512_maskz_loadu_pd(wanted, b + k),
                                               _mm512_maskz_loadu_pd(wanted, b + k + 1)));
        };
        const __m512d s1 = window_sum(top->s1, bottom->s1);
        const __m512d s2 = window_sum(top->s2, bottom->s2);
        const __m512d ss = window_sum(top->ss, bottom->ss);
        const __m512d s12 = window_sum(top->s12, bottom->s12);
        const __m512d s1s2 = _mm512_mul_pd(s1, s2);
        const __m512d squares = _mm512_add_pd(_mm512_mul_pd(s1, s1), _mm512_mul_pd(s2, s2));
        const __m512d vars = _mm512_sub_pd(_mm512_mul_pd(sixty_four, ss), squares);
        const __m512d covar = _mm512_sub_pd(_mm512_mul_pd(sixty_four, s12), s1s2);
        const __m512d numerator = _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(two, s1s2), vc1),
                                                _mm512_add_pd(_mm512_mul_pd(two, covar), vc2));
        const __m512d denominator =
            _mm512_mul_pd(_mm512_add_pd(squares, vc1), _mm512_add_pd(vars, vc2));
        _mm512_mask_storeu_pd(out + k, wanted, _mm512_div_pd(numerator, denominator));
    }
}

} // namespace vqmeter
