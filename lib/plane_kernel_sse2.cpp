// The plane metric's kernel for SSE2, 16 sample pairs per step. Compiled with
// -msse2 alone; it includes nothing but the intrinsics and our own declarations,
// so no inline library code compiled here can be shared with other files.
#include <vqmeter/plane_kernels.h>

#include <emmintrin.h>

namespace vqmeter {

namespace {

// Every step adds to each 32-bit lane two results of _mm_madd_epi16, each
// the sum of two squares of at most 255 * 255, so at most 4 * 65025 = 260100.
// After steps_per_flush steps a lane holds at most 4096 * 260100 = 1065369600,
// below 2^31, so the lanes never wrap before they are flushed into 64 bits.
const std::size_t steps_per_flush = 4096;

// The sum of the four 32-bit lanes of `lanes`, widened into two 64-bit lanes.
__m128i widen_lane_sums(__m128i lanes) {
    const __m128i low_halves = _mm_set1_epi64x(0xffffffff);
    return _mm_add_epi64(_mm_and_si128(lanes, low_halves), _mm_srli_epi64(lanes, 32));
}

// Adds the squared differences of a and b to sum32 and raises peak.
void add_step(__m128i a, __m128i b, __m128i *sum32, __m128i *peak) {
    const __m128i zero = _mm_setzero_si128();
    // |a - b| as the larger minus the smaller.
    __m128i d = _mm_sub_epi8(_mm_max_epu8(a, b), _mm_min_epu8(a, b));
    *peak = _mm_max_epu8(*peak, d);
    // Widen to 16 bits so that madd squares each difference and adds pairs.
    __m128i low = _mm_unpacklo_epi8(d, zero);
    __m128i high = _mm_unpackhi_epi8(d, zero);
    __m128i squares = _mm_add_epi32(_mm_madd_epi16(low, low), _mm_madd_epi16(high, high));
    *sum32 = _mm_add_epi32(*sum32, squares);
}

// Asks for the line kernel_prefetch_distance bytes past `at` (see plane_kernels.h).
void prefetch_ahead(const unsigned char *at) {
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(at) + kernel_prefetch_distance;
    _mm_prefetch(reinterpret_cast<const char *>(ahead), _MM_HINT_T0);
}

} // namespace

void accumulate_plane_sse2(const unsigned char *first, const unsigned char *second,
                           std::size_t count, plane_sums *sums) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sum64 = zero;
    __m128i peak = zero;
    std::size_t i = 0;
    while (count - i >= 16) {
        std::size_t steps = (count - i) / 16;
        if (steps > steps_per_flush)
            steps = steps_per_flush;
        __m128i sum32 = zero;
        for (std::size_t k = 0; k < steps; ++k, i += 16) {
            prefetch_ahead(first + i);
            prefetch_ahead(second + i);
            add_step(_mm_loadu_si128(reinterpret_cast<const __m128i *>(first + i)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(second + i)), &sum32, &peak);
        }
        sum64 = _mm_add_epi64(sum64, widen_lane_sums(sum32));
    }

    alignas(16) std::uint64_t lane_sums[2];
    alignas(16) unsigned char lane_peaks[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(lane_sums), sum64);
    _mm_store_si128(reinterpret_cast<__m128i *>(lane_peaks), peak);
    for (std::uint64_t s : lane_sums)
        sums->sum_squared += s;
    for (unsigned char p : lane_peaks)
        if (p > sums->peak)
            sums->peak = p;

    // The last 0..15 pairs.
    accumulate_plane_c(first + i, second + i, count - i, sums);
}

} // namespace vqmeter
