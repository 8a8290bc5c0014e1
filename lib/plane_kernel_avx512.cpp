// The plane metric's kernel for AVX-512BW, 64 sample pairs per step. Compiled
// with -mavx512f -mavx512bw alone; it includes nothing but the intrinsics and
// our own declarations, so no inline library code compiled here can be shared
// with other files.
#include <vqmeter/plane_kernels.h>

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

namespace vqmeter {

namespace {

// Every step adds to each 32-bit lane two results of _mm512_madd_epi16, each
// the sum of two squares of at most 255 * 255, so at most 4 * 65025 = 260100.
// After steps_per_flush steps a lane holds at most 4096 * 260100 = 1065369600,
// below 2^31, so the lanes never wrap before they are flushed into 64 bits.
const std::size_t steps_per_flush = 4096;

// The sum of the sixteen 32-bit lanes of `lanes`, widened into eight 64-bit lanes.
__m512i widen_lane_sums(__m512i lanes) {
    const __m512i low_halves = _mm512_set1_epi64(0xffffffff);
    return _mm512_add_epi64(_mm512_and_si512(lanes, low_halves), _mm512_srli_epi64(lanes, 32));
}

// The squares of the byte differences `d`, summed in pairs into 32-bit lanes.
__m512i squares_of(__m512i d) {
    const __m512i zero = _mm512_setzero_si512();
    // Widen to 16 bits so that madd squares each difference and adds pairs.
    const __m512i low = _mm512_unpacklo_epi8(d, zero);
    const __m512i high = _mm512_unpackhi_epi8(d, zero);
    return _mm512_add_epi32(_mm512_madd_epi16(low, low), _mm512_madd_epi16(high, high));
}

// |a - b| per byte, as the larger minus the smaller.
__m512i difference_of(__m512i a, __m512i b) {
    return _mm512_sub_epi8(_mm512_max_epu8(a, b), _mm512_min_epu8(a, b));
}

// Adds the squared differences of a and b to sum32 and raises peak.
void add_step(__m512i a, __m512i b, __m512i *sum32, __m512i *peak) {
    const __m512i d = difference_of(a, b);
    *peak = _mm512_max_epu8(*peak, d);
    *sum32 = _mm512_add_epi32(*sum32, squares_of(d));
}

// Adds the first `count` (0..63) pairs in one masked step: the masked-off bytes
// are never touched in memory and read as 0 in both inputs, adding nothing.
void add_partial_step(const unsigned char *first, const unsigned char *second, std::size_t count,
                      __m512i *sum64, __m512i *peak) {
    const __mmask64 wanted = (std::uint64_t{1} << count) - 1;
    __m512i sum32 = _mm512_setzero_si512();
    add_step(_mm512_maskz_loadu_epi8(wanted, first), _mm512_maskz_loadu_epi8(wanted, second),
             &sum32, peak);
    *sum64 = _mm512_add_epi64(*sum64, widen_lane_sums(sum32));
}

// Asks for the line kernel_prefetch_distance bytes past `at` (see plane_kernels.h).
void prefetch_ahead(const unsigned char *at) {
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(at) + kernel_prefetch_distance;
    _mm_prefetch(reinterpret_cast<const char *>(ahead), _MM_HINT_T0);
}

} // namespace

void accumulate_plane_avx512bw(const unsigned char *first, const unsigned char *second,
                               std::size_t count, plane_sums *sums) {
    const __m512i zero = _mm512_setzero_si512();
    __m512i sum64 = zero;
    __m512i peak = zero;
    // A load that straddles two cache lines costs about a third of the speed,
    // so a first partial step brings `first` to a 64-byte boundary. The two
    // buffers of a run usually share their alignment, which then aligns both.
    std::size_t i = (64 - reinterpret_cast<std::uintptr_t>(first) % 64) % 64;
    if (i > count)
        i = count;
    add_partial_step(first, second, i, &sum64, &peak);
    // Two steps at a time, their differences and their squares combined before
    // they reach the running peak and sum, so that each running value takes one
    // operation per two steps. A step at a time, each waited on two operations
    // per step (GCC 12 adds a register move to both chains, Clang adds the two
    // halves' squares one after the other): over a 256 KiB block pair in the
    // core's caches, as the walk scores them, 126 GB/s with GCC and 99 with
    // Clang against 138 and 125 now (AMD EPYC family 26, medians of 41 runs).
    while (count - i >= 128) {
        std::size_t pairs = (count - i) / 128;
        if (pairs > steps_per_flush / 2)
            pairs = steps_per_flush / 2;
        __m512i sum32 = zero;
        for (std::size_t k = 0; k < pairs; ++k, i += 128) {
            prefetch_ahead(first + i);
            prefetch_ahead(second + i);
            prefetch_ahead(first + i + 64);
            prefetch_ahead(second + i + 64);
            const __m512i even =
                difference_of(_mm512_loadu_si512(first + i), _mm512_loadu_si512(second + i));
            const __m512i odd = difference_of(_mm512_loadu_si512(first + i + 64),
                                              _mm512_loadu_si512(second + i + 64));
            peak = _mm512_max_epu8(peak, _mm512_max_epu8(even, odd));
            sum32 = _mm512_add_epi32(sum32, _mm512_add_epi32(squares_of(even), squares_of(odd)));
        }
        sum64 = _mm512_add_epi64(sum64, widen_lane_sums(sum32));
    }
    if (count - i >= 64) {
        __m512i sum32 = zero;
        add_step(_mm512_loadu_si512(first + i), _mm512_loadu_si512(second + i), &sum32, &peak);
        sum64 = _mm512_add_epi64(sum64, widen_lane_sums(sum32));
        i += 64;
    }
    add_partial_step(first + i, second + i, count - i, &sum64, &peak);

    alignas(64) std::uint64_t lane_sums[8];
    alignas(64) unsigned char lane_peaks[64];
    _mm512_store_si512(lane_sums, sum64);
    _mm512_store_si512(lane_peaks, peak);
    for (std::uint64_t s : lane_sums)
        sums->sum_squared += s;
    for (unsigned char p : lane_peaks)
        if (p > sums->peak)
            sums->peak = p;
}

} // namespace vqmeter
