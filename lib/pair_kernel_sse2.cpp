// The pair kernels for SSE2: 8 words or 16 bytes per step. Compiled with -msse2
// alone; it includes nothing but the intrinsics and our own declarations, so
// no inline library code compiled here can be shared with other files.
#include <vqmeter/pair_kernels.h>

#include <emmintrin.h>

namespace vqmeter {

namespace {

// The byte kernel adds to each 32-bit lane one _mm_madd_epi16 of two squares
// of at most 255 * 255 per step: after steps_per_flush steps a lane holds at
// most 16384 * 130050 = 2130739200, below 2^31, so it is flushed before it
// could wrap.
const std::size_t byte_steps_per_flush = 16384;

// The low 32 bits of each 64-bit lane. Made where it is used: a vector
// constant at namespace scope would be built by a static initializer.
__m128i low_halves() {
    return _mm_set_epi32(0, -1, 0, -1);
}

// The larger of each pair of unsigned 16-bit lanes (SSE2 has no max_epu16).
__m128i max_u16(__m128i a, __m128i b) {
    return _mm_add_epi16(_mm_subs_epu16(a, b), b);
}

std::uint64_t lane_total(__m128i sum64) {
    alignas(16) std::uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), sum64);
    return lanes[0] + lanes[1];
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

void accumulate_words_sse2(const unsigned char *first, const unsigned char *second,
                           std::size_t words, int shift, split_sums *sums) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m128i low32 = low_halves();
    __m128i even64 = _mm_setzero_si128(), odd64 = even64, peak = even64, seen = even64;
    std::size_t i = 0;
    for (; words - i >= 8; i += 8) {
        prefetch_ahead(first + 2 * i);
        prefetch_ahead(second + 2 * i);
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(first + 2 * i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(second + 2 * i));
        seen = _mm_or_si128(seen, _mm_or_si128(a, b));
        a = _mm_srl_epi16(a, count);
        b = _mm_srl_epi16(b, count);
        const __m128i d = _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a));
        peak = max_u16(peak, d);
        // Each square whole in a 32-bit lane, from its low and high halves;
        // within a 64-bit lane the low half is an even word's, the high an odd one's.
        const __m128i low = _mm_mullo_epi16(d, d);
        const __m128i high = _mm_mulhi_epu16(d, d);
        const __m128i squares0 = _mm_unpacklo_epi16(low, high);
        const __m128i squares1 = _mm_unpackhi_epi16(low, high);
        even64 = _mm_add_epi64(
            even64, _mm_add_epi64(_mm_and_si128(squares0, low32), _mm_and_si128(squares1, low32)));
        odd64 = _mm_add_epi64(
            odd64, _mm_add_epi64(_mm_srli_epi64(squares0, 32), _mm_srli_epi64(squares1, 32)));
    }
    sums->even.sum_squared += lane_total(even64);
    sums->odd.sum_squared += lane_total(odd64);
    alignas(16) std::uint16_t lane_peaks[8];
    alignas(16) std::uint16_t lane_seen[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(lane_peaks), peak);
    _mm_store_si128(reinterpret_cast<__m128i *>(lane_seen), seen);
    for (int k = 0; k < 8; ++k) {
        raise_peak(k % 2 == 0 ? &sums->even : &sums->odd, lane_peaks[k]);
        sums->words_or |= lane_seen[k];
    }
    // The last 0..7 words; i is even, so their positions keep their parity.
    accumulate_words_c(first + 2 * i, second + 2 * i, words - i, shift, sums);
}

void accumulate_byte_pairs_sse2(const unsigned char *first, const unsigned char *second,
                                std::size_t count, split_sums *sums) {
    const __m128i low_bytes = _mm_set1_epi16(0x00ff);
    const __m128i low32 = low_halves();
    __m128i even64 = _mm_setzero_si128(), odd64 = even64, peak = even64;
    std::size_t i = 0;
    while (count - i >= 16) {
        std::size_t steps = (count - i) / 16;
        if (steps > byte_steps_per_flush)
            steps = byte_steps_per_flush;
        __m128i even32 = _mm_setzero_si128(), odd32 = even32;
        for (std::size_t k = 0; k < steps; ++k, i += 16) {
            prefetch_ahead(first + i);
            prefetch_ahead(second + i);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(first + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(second + i));
            const __m128i d = _mm_sub_epi8(_mm_max_epu8(a, b), _mm_min_epu8(a, b));
            peak = _mm_max_epu8(peak, d);
            // Each 16-bit lane holds an even byte low and an odd byte high.
            const __m128i even = _mm_and_si128(d, low_bytes);
            const __m128i odd = _mm_srli_epi16(d, 8);
            even32 = _mm_add_epi32(even32, _mm_madd_epi16(even, even));
            odd32 = _mm_add_epi32(odd32, _mm_madd_epi16(odd, odd));
        }
        even64 = _mm_add_epi64(
            even64, _mm_add_epi64(_mm_and_si128(even32, low32), _mm_srli_epi64(even32, 32)));
        odd64 = _mm_add_epi64(
            odd64, _mm_add_epi64(_mm_and_si128(odd32, low32), _mm_srli_epi64(odd32, 32)));
    }
    sums->even.sum_squared += lane_total(even64);
    sums->odd.sum_squared += lane_total(odd64);
    alignas(16) unsigned char lane_peaks[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(lane_peaks), peak);
    for (int k = 0; k < 16; ++k)
        raise_peak(k % 2 == 0 ? &sums->even : &sums->odd, lane_peaks[k]);
    accumulate_byte_pairs_c(first + i, second + i, count - i, sums);
}

} // namespace vqmeter
