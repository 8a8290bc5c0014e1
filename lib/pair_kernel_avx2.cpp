// The pair kernels for AVX2: 16 words or 32 bytes per step. Compiled with
// -mavx2 alone; it includes nothing but the intrinsics and our own
// declarations, so no inline library code compiled here can be shared with
// other files.
#include <vqmeter/pair_kernels.h>

#include <immintrin.h>

namespace vqmeter {

namespace {

// The byte kernel adds to each 32-bit lane one _mm256_madd_epi16 of two
// squares of at most 255 * 255 per step: after steps_per_flush steps a lane
// holds at most 16384 * 130050 = 2130739200, below 2^31, so it is flushed
// before it could wrap.
const std::size_t byte_steps_per_flush = 16384;

std::uint64_t lane_total(__m256i sum64) {
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), sum64);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

void raise_peak(plane_sums *sums, int candidate) {
    if (candidate > sums->peak)
        sums->peak = candidate;
}

void prefetch_ahead(const unsigned char *at) {
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(at) + kernel_prefetch_distance;
    _mm_prefetch(reinterpret_cast<const char *>(ahead), _MM_HINT_T0);
}

} // namespace

void accumulate_words_avx2(const unsigned char *first, const unsigned char *second,
                           std::size_t words, int shift, split_sums *sums) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m256i low32 = _mm256_set1_epi64x(0xffffffff);
    __m256i even64 = _mm256_setzero_si256(), odd64 = even64, peak = even64, seen = even64;
    std::size_t i = 0;
    for (; words - i >= 16; i += 16) {
        prefetch_ahead(first + 2 * i);
        prefetch_ahead(second + 2 * i);
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(first + 2 * i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(second + 2 * i));
        seen = _mm256_or_si256(seen, _mm256_or_si256(a, b));
        a = _mm256_srl_epi16(a, count);
        b = _mm256_srl_epi16(b, count);
        const __m256i d = _mm256_sub_epi16(_mm256_max_epu16(a, b), _mm256_min_epu16(a, b));
        peak = _mm256_max_epu16(peak, d);
        // Each square whole in a 32-bit lane, from its low and high halves;
        // within a 64-bit lane the low half is an even word's, the high an odd one's.
        const __m256i low = _mm256_mullo_epi16(d, d);
        const __m256i high = _mm256_mulhi_epu16(d, d);
        const __m256i squares0 = _mm256_unpacklo_epi16(low, high);
        const __m256i squares1 = _mm256_unpackhi_epi16(low, high);
        even64 = _mm256_add_epi64(even64, _mm256_add_epi64(_mm256_and_si256(squares0, low32),
                                                           _mm256_and_si256(squares1, low32)));
        odd64 = _mm256_add_epi64(odd64, _mm256_add_epi64(_mm256_srli_epi64(squares0, 32),
                                                         _mm256_srli_epi64(squares1, 32)));
    }
    sums->even.sum_squared += lane_total(even64);
    sums->odd.sum_squared += lane_total(odd64);
    alignas(32) std::uint16_t lane_peaks[16];
    alignas(32) std::uint16_t lane_seen[16];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lane_peaks), peak);
    _mm256_store_si256(reinterpret_cast<__m256i *>(lane_seen), seen);
    for (int k = 0; k < 16; ++k) {
        raise_peak(k % 2 == 0 ? &sums->even : &sums->odd, lane_peaks[k]);
        sums->words_or |= lane_seen[k];
    }
    // The last 0..15 words; i is even, so their positions keep their parity.
    accumulate_words_c(first + 2 * i, second + 2 * i, words - i, shift, sums);
}

void accumulate_byte_pairs_avx2(const unsigned char *first, const unsigned char *second,
                                std::size_t count, split_sums *sums) {
    const __m256i low_bytes = _mm256_set1_epi16(0x00ff);
    const __m256i low32 = _mm256_set1_epi64x(0xffffffff);
    __m256i even64 = _mm256_setzero_si256(), odd64 = even64, peak = even64;
    std::size_t i = 0;
    while (count - i >= 32) {
        std::size_t steps = (count - i) / 32;
        if (steps > byte_steps_per_flush)
            steps = byte_steps_per_flush;
        __m256i even32 = _mm256_setzero_si256(), odd32 = even32;
        for (std::size_t k = 0; k < steps; ++k, i += 32) {
            prefetch_ahead(first + i);
            prefetch_ahead(second + i);
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(first + i));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(second + i));
            const __m256i d = _mm256_sub_epi8(_mm256_max_epu8(a, b), _mm256_min_epu8(a, b));
            peak = _mm256_max_epu8(peak, d);
            // Each 16-bit lane holds an even byte low and an odd byte high.
            const __m256i even = _mm256_and_si256(d, low_bytes);
            const __m256i odd = _mm256_srli_epi16(d, 8);
            even32 = _mm256_add_epi32(even32, _mm256_madd_epi16(even, even));
            odd32 = _mm256_add_epi32(odd32, _mm256_madd_epi16(odd, odd));
        }
        even64 = _mm256_add_epi64(even64, _mm256_add_epi64(_mm256_and_si256(even32, low32),
                                                           _mm256_srli_epi64(even32, 32)));
        odd64 = _mm256_add_epi64(
            odd64, _mm256_add_epi64(_mm256_and_si256(odd32, low32), _mm256_srli_epi64(odd32, 32)));
    }
    sums->even.sum_squared += lane_total(even64);
    sums->odd.sum_squared += lane_total(odd64);
    alignas(32) unsigned char lane_peaks[32];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lane_peaks), peak);
    for (int k = 0; k < 32; ++k)
        raise_peak(k % 2 == 0 ? &sums->even : &sums->odd, lane_peaks[k]);
    accumulate_byte_pairs_c(first + i, second + i, count - i, sums);
}

} // namespace vqmeter
