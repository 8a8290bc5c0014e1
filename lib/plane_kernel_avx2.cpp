// The plane metric's kernel for AVX2, 32 sample pairs per step. Compiled with
// -mavx2 alone; it includes nothing but the intrinsics and our own declarations,
// so no inline library code compiled here can be shared with other files.
#include <vqmeter/plane_kernels.h>

#include <immintrin.h>

namespace vqmeter {

namespace {

// Every step adds to each 32-bit lane two results of _mm256_madd_epi16, each
// the sum of two squares of at most 255 * 255, so at most 4 * 65025 = 260100.
// After steps_per_flush steps a lane holds at most 4096 * 260100 = 1065369600,
// below 2^31, so the lanes never wrap before they are flushed into 64 bits.
const std::size_t steps_per_flush = 4096;

// The sum of the eight 32-bit lanes of `lanes`, widened into four 64-bit lanes.
__m256i widen_lane_sums(__m256i lanes) {
    const __m256i low_halves = _mm256_set1_epi64x(0xffffffff);
    return _mm256_add_epi64(_mm256_and_si256(lanes, low_halves), _mm256_srli_epi64(lanes, 32));
}

// Adds the squared differences of a and b to sum32 and raises peak.
void add_step(__m256i a, __m256i b, __m256i *sum32, __m256i *peak) {
    const __m256i zero = _mm256_setzero_si256();
    // |a - b| as the larger minus the smaller.
    __m256i d = _mm256_sub_epi8(_mm256_max_epu8(a, b), _mm256_min_epu8(a, b));
    *peak = _mm256_max_epu8(*peak, d);
    // Widen to 16 bits so that madd squares each difference and adds pairs.
    __m256i low = _mm256_unpacklo_epi8(d, zero);
    __m256i high = _mm256_unpackhi_epi8(d, zero);
    __m256i squares = _mm256_add_epi32(_mm256_madd_epi16(low, low), _mm256_madd_epi16(high, high));
    *sum32 = _mm256_add_epi32(*sum32, squares);
}

// Asks for the line kernel_prefetch_distance bytes past `at` (see plane_kernels.h).
void prefetch_ahead(const unsigned char *at) {
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(at) + kernel_prefetch_distance;
    _mm_prefetch(reinterpret_cast<const char *>(ahead), _MM_HINT_T0);
}

} // namespace

void accumulate_plane_avx2(const unsigned char *first, const unsigned char *second,
                           std::size_t count, plane_sums *sums) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i sum64 = zero;
    __m256i peak = zero;
    std::size_t i = 0;
    while (count - i >= 32) {
        std::size_t steps = (count - i) / 32;
        if (steps > steps_per_flush)
            steps = steps_per_flush;
        __m256i sum32 = zero;
        for (std::size_t k = 0; k < steps; ++k, i += 32) {
            prefetch_ahead(first + i);
            prefetch_ahead(second + i);
            add_step(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(first + i)),
                     _mm256_loadu_si256(reinterpret_cast<const __m256i *>(second + i)), &sum32,
                     &peak);
        }
        sum64 = _mm256_add_epi64(sum64, widen_lane_sums(sum32));
    }

    alignas(32) std::uint64_t lane_sums[4];
    alignas(32) unsigned char lane_peaks[32];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lane_sums), sum64);
    _mm256_store_si256(reinterpret_cast<__m256i *>(lane_peaks), peak);
    for (std::uint64_t s : lane_sums)
        sums->sum_squared += s;
    for (unsigned char p : lane_peaks)
        if (p > sums->peak)
            sums->peak = p;

    // The last 0..31 pairs.
    accumulate_plane_c(first + i, second + i, count - i, sums);
}

} // namespace vqmeter
