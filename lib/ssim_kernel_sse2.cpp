// The SSIM kernels for SSE2: 4 blocks (16 columns) per step, 2 windows per
// step. Compiled with -msse2 -ffp-contract=off alone; it includes nothing but
// the intrinsics and our own declarations, so no inline library code compiled
// here can be shared with other files.
#include <vqmeter/ssim_kernels.h>

#include <emmintrin.h>

#include <cstdint>

namespace vqmeter {

namespace {

// As in the AVX2 kernel: the integer path holds while every word of a step is
// below 2^13; steps with larger words go through the reference.
const int narrow_word_bits = 13;

// Running sums of 8 columns (2 blocks) over the rows of a band: samples in
// 16-bit lanes, the rest in 32-bit lanes, each the sum of two columns.
struct column_sums {
    __m128i s1, s2, ss, s12;
};

void add_row(__m128i a, __m128i b, column_sums *sums) {
    sums->s1 = _mm_add_epi16(sums->s1, a);
    sums->s2 = _mm_add_epi16(sums->s2, b);
    sums->ss = _mm_add_epi32(sums->ss, _mm_add_epi32(_mm_madd_epi16(a, a), _mm_madd_epi16(b, b)));
    sums->s12 = _mm_add_epi32(sums->s12, _mm_madd_epi16(a, b));
}

// The sums of two groups of 8 columns, from pairs of columns to blocks 0..3 in
// order, stored as doubles at `out`.
void store_blocks(__m128i low_group, __m128i high_group, double *out) {
    // Lanes 0 and 2 of each hold its two blocks.
    const __m128i low = _mm_add_epi32(low_group, _mm_srli_epi64(low_group, 32));
    const __m128i high = _mm_add_epi32(high_group, _mm_srli_epi64(high_group, 32));
    const __m128i blocks = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(low), _mm_castsi128_ps(high), _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_pd(out, _mm_cvtepi32_pd(blocks));
    _mm_storeu_pd(out + 2, _mm_cvtepi32_pd(_mm_shuffle_epi32(blocks, _MM_SHUFFLE(1, 0, 3, 2))));
}

void store_step(const column_sums &low, const column_sums &high, const ssim_block_sums *out,
                std::size_t k) {
    const __m128i ones = _mm_set1_epi16(1);
    store_blocks(_mm_madd_epi16(low.s1, ones), _mm_madd_epi16(high.s1, ones), out->s1 + k);
    store_blocks(_mm_madd_epi16(low.s2, ones), _mm_madd_epi16(high.s2, ones), out->s2 + k);
    store_blocks(low.ss, high.ss, out->ss + k);
    store_blocks(low.s12, high.s12, out->s12 + k);
}

__m128i load(const unsigned char *at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

} // namespace

void ssim_blocks8_sse2(const unsigned char *first, std::ptrdiff_t first_stride,
                       const unsigned char *second, std::ptrdiff_t second_stride,
                       std::size_t blocks, const ssim_block_sums *out) {
    const __m128i zero = _mm_setzero_si128();
    std::size_t k = 0;
    for (; blocks - k >= 4; k += 4) {
        column_sums low = {zero, zero, zero, zero}, high = low;
        for (int y = 0; y < 4; ++y) {
            const __m128i a = load(first + y * first_stride + 4 * k);
            const __m128i b = load(second + y * second_stride + 4 * k);
            add_row(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), &low);
            add_row(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), &high);
        }
        store_step(low, high, out, k);
    }
    const ssim_block_sums rest = {out->s1 + k, out->s2 + k, out->ss + k, out->s12 + k};
    ssim_blocks8_c(first + 4 * k, first_stride, second + 4 * k, second_stride, blocks - k, &rest);
}

void ssim_blocks16_sse2(const unsigned char *first, std::ptrdiff_t first_stride,
                        const unsigned char *second, std::ptrdiff_t second_stride,
                        std::size_t blocks, const ssim_block_sums *out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i too_wide = _mm_set1_epi16(static_cast<short>(0xffff << narrow_word_bits));
    std::size_t k = 0;
    for (; blocks - k >= 4; k += 4) {
        column_sums low = {zero, zero, zero, zero}, high = low;
        __m128i seen = zero;
        for (int y = 0; y < 4; ++y) {
            const unsigned char *a = first + y * first_stride + 8 * k;
            const unsigned char *b = second + y * second_stride + 8 * k;
            const __m128i a_low = load(a), b_low = load(b);
            const __m128i a_high = load(a + 16), b_high = load(b + 16);
            seen = _mm_or_si128(
                seen, _mm_or_si128(_mm_or_si128(a_low, b_low), _mm_or_si128(a_high, b_high)));
            add_row(a_low, b_low, &low);
            add_row(a_high, b_high, &high);
        }
        const __m128i wide = _mm_cmpeq_epi16(_mm_and_si128(seen, too_wide), zero);
        if (_mm_movemask_epi8(wide) == 0xffff) {
            store_step(low, high, out, k);
        } else {
            const ssim_block_sums step = {out->s1 + k, out->s2 + k, out->ss + k, out->s12 + k};
            ssim_blocks16_c(first + 8 * k, first_stride, second + 8 * k, second_stride, 4, &step);
        }
    }
    const ssim_block_sums rest = {out->s1 + k, out->s2 + k, out->ss + k, out->s12 + k};
    ssim_blocks16_c(first + 8 * k, first_stride, second + 8 * k, second_stride, blocks - k, &rest);
}

void ssim_windows_sse2(const ssim_block_sums *top, const ssim_block_sums *bottom,
                       std::size_t windows, double c1, double c2, double *out) {
    const __m128d vc1 = _mm_set1_pd(c1), vc2 = _mm_set1_pd(c2);
    const __m128d two = _mm_set1_pd(2), sixty_four = _mm_set1_pd(64);
    std::size_t k = 0;
    for (; windows - k >= 2; k += 2) {
        // A window's sum: its two blocks in the top row, then in the bottom one.
        auto window_sum = [k](const double *t, const double *b) {
            return _mm_add_pd(_mm_add_pd(_mm_loadu_pd(t + k), _mm_loadu_pd(t + k + 1)),
                              _mm_add_pd(_mm_loadu_pd(b + k), _mm_loadu_pd(b + k + 1)));
        };
        const __m128d s1 = window_sum(top->s1, bottom->s1);
        const __m128d s2 = window_sum(top->s2, bottom->s2);
        const __m128d ss = window_sum(top->ss, bottom->ss);
        const __m128d s12 = window_sum(top->s12, bottom->s12);
        const __m128d s1s2 = _mm_mul_pd(s1, s2);
        const __m128d squares = _mm_add_pd(_mm_mul_pd(s1, s1), _mm_mul_pd(s2, s2));
        const __m128d vars = _mm_sub_pd(_mm_mul_pd(sixty_four, ss), squares);
        const __m128d covar = _mm_sub_pd(_mm_mul_pd(sixty_four, s12), s1s2);
        const __m128d numerator = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(two, s1s2), vc1),
                                             _mm_add_pd(_mm_mul_pd(two, covar), vc2));
        const __m128d denominator = _mm_mul_pd(_mm_add_pd(squares, vc1), _mm_add_pd(vars, vc2));
        _mm_storeu_pd(out + k, _mm_div_pd(numerator, denominator));
    }
    const ssim_block_sums top_rest = {top->s1 + k, top->s2 + k, top->ss + k, top->s12 + k};
    const ssim_block_sums bottom_rest = {bottom->s1 + k, bottom->s2 + k, bottom->ss + k,
                                         bottom->s12 + k};
    ssim_windows_c(&top_rest, &bottom_rest, windows - k, c1, c2, out + k);
}

} // namespace vqmeter
