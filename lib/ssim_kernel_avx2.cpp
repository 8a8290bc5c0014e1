// The SSIM kernels for AVX2: 8 blocks (32 columns) per step, 4 windows per
// step. Compiled with -mavx2 -ffp-contract=off alone; it includes nothing but
// the intrinsics and our own declarations, so no inline library code compiled
// here can be shared with other files.
#include <vqmeter/ssim_kernels.h>

#include <immintrin.h>

#include <cstdint>

namespace vqmeter {

namespace {

// The 16-bit kernel takes the integer path below while every word of a step
// is below 2^13: then a block's a^2 + b^2 (at most 32 * 8191^2) fits a signed
// 32-bit lane and four rows of a sample fit a signed 16-bit one. Steps with
// larger words go through the reference, which is exact for every word.
const int narrow_word_bits = 13;

// Running sums of 16 columns (4 blocks) over the rows of a band: samples in
// 16-bit lanes, the rest in 32-bit lanes, each the sum of two columns.
struct column_sums {
    __m256i s1, s2, ss, s12;
};

void add_row(__m256i a, __m256i b, column_sums *sums) {
    sums->s1 = _mm256_add_epi16(sums->s1, a);
    sums->s2 = _mm256_add_epi16(sums->s2, b);
    sums->ss = _mm256_add_epi32(sums->ss,
                                _mm256_add_epi32(_mm256_madd_epi16(a, a), _mm256_madd_epi16(b, b)));
    sums->s12 = _mm256_add_epi32(sums->s12, _mm256_madd_epi16(a, b));
}

// The block sums of two groups of 16 columns, from pairs of columns to blocks
// 0..7 in order, stored as doubles at `out`.
void store_blocks(__m256i low_group, __m256i high_group, double *out) {
    // [B0 B1 B4 B5 | B2 B3 B6 B7], then the middle 64-bit lanes swapped.
    const __m256i blocks =
        _mm256_permute4x64_epi64(_mm256_hadd_epi32(low_group, high_group), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_pd(out, _mm256_cvtepi32_pd(_mm256_castsi256_si128(blocks)));
    _mm256_storeu_pd(out + 4, _mm256_cvtepi32_pd(_mm256_extracti128_si256(blocks, 1)));
}

void store_step(const column_sums &low, const column_sums &high, const ssim_block_sums *out,
                std::size_t k) {
    const __m256i ones = _mm256_set1_epi16(1);
    store_blocks(_mm256_madd_epi16(low.s1, ones), _mm256_madd_epi16(high.s1, ones), out->s1 + k);
    store_blocks(_mm256_madd_epi16(low.s2, ones), _mm256_madd_epi16(high.s2, ones), out->s2 + k);
    store_blocks(low.ss, high.ss, out->ss + k);
    store_blocks(low.s12, high.s12, out->s12 + k);
}

__m256i widen_bytes(const unsigned char *at) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)));
}

__m256i load_words(const unsigned char *at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

} // namespace

void ssim_blocks8_avx2(const unsigned char *first, std::ptrdiff_t first_stride,
                       const unsigned char *second, std::ptrdiff_t second_stride,
                       std::size_t blocks, const ssim_block_sums *out) {
    std::size_t k = 0;
    for (; blocks - k >= 8; k += 8) {
        const __m256i zero = _mm256_setzero_si256();
        column_sums low = {zero, zero, zero, zero}, high = low;
        for (int y = 0; y < 4; ++y) {
            const unsigned char *a = first + y * first_stride + 4 * k;
            const unsigned char *b = second + y * second_stride + 4 * k;
            add_row(widen_bytes(a), widen_bytes(b), &low);
            add_row(widen_bytes(a + 16), widen_bytes(b + 16), &high);
        }
        store_step(low, high, out, k);
    }
    const ssim_block_sums rest = {out->s1 + k, out->s2 + k, out->ss + k, out->s12 + k};
    ssim_blocks8_c(first + 4 * k, first_stride, second + 4 * k, second_stride, blocks - k, &rest);
}

void ssim_blocks16_avx2(const unsigned char *first, std::ptrdiff_t first_stride,
                        const unsigned char *second, std::ptrdiff_t second_stride,
                        std::size_t blocks, const ssim_block_sums *out) {
    const __m256i too_wide = _mm256_set1_epi16(static_cast<short>(0xffff << narrow_word_bits));
    std::size_t k = 0;
    for (; blocks - k >= 8; k += 8) {
        const __m256i zero = _mm256_setzero_si256();
        column_sums low = {zero, zero, zero, zero}, high = low;
        __m256i seen = zero;
        for (int y = 0; y < 4; ++y) {
            const unsigned char *a = first + y * first_stride + 8 * k;
            const unsigned char *b = second + y * second_stride + 8 * k;
            const __m256i a_low = load_words(a), b_low = load_words(b);
            const __m256i a_high = load_words(a + 32), b_high = load_words(b + 32);
            seen = _mm256_or_si256(seen, _mm256_or_si256(_mm256_or_si256(a_low, b_low),
                                                         _mm256_or_si256(a_high, b_high)));
            add_row(a_low, b_low, &low);
            add_row(a_high, b_high, &high);
        }
        if (_mm256_testz_si256(seen, too_wide)) {
            store_step(low, high, out, k);
        } else {
            const ssim_block_sums step = {out->s1 + k, out->s2 + k, out->ss + k, out->s12 + k};
            ssim_blocks16_c(first + 8 * k, first_stride, second + 8 * k, second_stride, 8, &step);
        }
    }
    const ssim_block_sums rest = {out->s1 + k, out->s2 + k, out->ss + k, out->s12 + k};
    ssim_blocks16_c(first + 8 * k, first_stride, second + 8 * k, second_stride, blocks - k, &rest);
}

void ssim_windows_avx2(const ssim_block_sums *top, const ssim_block_sums *bottom,
                       std::size_t windows, double c1, double c2, double *out) {
    const __m256d vc1 = _mm256_set1_pd(c1), vc2 = _mm256_set1_pd(c2);
    const __m256d two = _mm256_set1_pd(2), sixty_four = _mm256_set1_pd(64);
    std::size_t k = 0;
    for (; windows - k >= 4; k += 4) {
        // A window's sum: its two blocks in the top row, then in the bottom one.
        auto window_sum = [k](const double *t, const double *b) {
            return _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(t + k), _mm256_loadu_pd(t + k + 1)),
                                 _mm256_add_pd(_mm256_loadu_pd(b + k), _mm256_loadu_pd(b + k + 1)));
        };
        const __m256d s1 = window_sum(top->s1, bottom->s1);
        const __m256d s2 = window_sum(top->s2, bottom->s2);
        const __m256d ss = window_sum(top->ss, bottom->ss);
        const __m256d s12 = window_sum(top->s12, bottom->s12);
        const __m256d s1s2 = _mm256_mul_pd(s1, s2);
        const __m256d squares = _mm256_add_pd(_mm256_mul_pd(s1, s1), _mm256_mul_pd(s2, s2));
        const __m256d vars = _mm256_sub_pd(_mm256_mul_pd(sixty_four, ss), squares);
        const __m256d covar = _mm256_sub_pd(_mm256_mul_pd(sixty_four, s12), s1s2);
        const __m256d numerator = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(two, s1s2), vc1),
                                                _mm256_add_pd(_mm256_mul_pd(two, covar), vc2));
        const __m256d denominator =
            _mm256_mul_pd(_mm256_add_pd(squares, vc1), _mm256_add_pd(vars, vc2));
        _mm256_storeu_pd(out + k, _mm256_div_pd(numerator, denominator));
    }
    const ssim_block_sums top_rest = {top->s1 + k, top->s2 + k, top->ss + k, top->s12 + k};
    const ssim_block_sums bottom_rest = {bottom->s1 + k, bottom->s2 + k, bottom->ss + k,
                                         bottom->s12 + k};
    ssim_windows_c(&top_rest, &bottom_rest, windows - k, c1, c2, out + k);
}

} // namespace vqmeter
