// The pair kernels for AVX-512BW: 32 words or 64 bytes per step, the ragged
// ends in masked steps. Compiled with -mavx512f -mavx512bw alone; it includes
// nothing but the intrinsics and our own declarations, so no inline library
// code compiled here can be shared with other files.
#include <vqmeter/pair_kernels.h>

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

// The byte kernel adds to each 32-bit lane one _mm512_madd_epi16 of two
// squares of at most 255 * 255 per step: after steps_per_flush steps a lane
// holds at most 16384 * 130050 = 2130739200, below 2^31, so it is flushed
// before it could wrap.
const std::size_t byte_steps_per_flush = 16384;

void raise_peak(plane_sums *sums, int candidate) {
    if (candidate > sums->peak)
        sums->peak = candidate;
}

void prefetch_ahead(const unsigned char *at) {
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(at) + kernel_prefetch_distance;
    _mm_prefetch(reinterpret_cast<const char *>(ahead), _MM_HINT_T0);
}

// An even number of elements, at most `most`, that brings `at` (elements of
// `size` bytes) to a 64-byte boundary where it can: a load that straddles two
// cache lines costs about a third of the speed. Even, so that the positions
// after it keep their parity.
std::size_t even_lead_in(const unsigned char *at, std::size_t size, std::size_t most) {
    const std::size_t to_boundary = (64 - reinterpret_cast<std::uintptr_t>(at) % 64) % 64;
    std::size_t lead = to_boundary / size & ~std::size_t{1};
    return lead < most ? lead : most & ~std::size_t{1};
}

struct word_lanes {
    __m512i even64, odd64, peak, seen;
};

void add_word_step(__m512i a, __m512i b, __m128i count, word_lanes *lanes) {
    const __m512i low32 = _mm512_set1_epi64(0xffffffff);
    lanes->seen = _mm512_or_si512(lanes->seen, _mm512_or_si512(a, b));
    a = _mm512_srl_epi16(a, count);
    b = _mm512_srl_epi16(b, count);
    const __m512i d = _mm512_sub_epi16(_mm512_max_epu16(a, b), _mm512_min_epu16(a, b));
    lanes->peak = _mm512_max_epu16(lanes->peak, d);
    // Each square whole in a 32-bit lane, from its low and high halves; within
    // a 64-bit lane the low half is an even word's, the high an odd one's.
    const __m512i low = _mm512_mullo_epi16(d, d);
    const __m512i high = _mm512_mulhi_epu16(d, d);
    const __m512i squares0 = _mm512_unpacklo_epi16(low, high);
    const __m512i squares1 = _mm512_unpackhi_epi16(low, high);
    lanes->even64 =
        _mm512_add_epi64(lanes->even64, _mm512_add_epi64(_mm512_and_si512(squares0, low32),
                                                         _mm512_and_si512(squares1, low32)));
    lanes->odd64 =
        _mm512_add_epi64(lanes->odd64, _mm512_add_epi64(_mm512_srli_epi64(squares0, 32),
                                                        _mm512_srli_epi64(squares1, 32)));
}

// The first `count` (0..31) words in one masked step: masked-off words are
// never touched in memory and read as 0 in both runs, adding nothing.
void add_partial_word_step(const unsigned char *first, const unsigned char *second,
                           std::size_t count, __m128i shift, word_lanes *lanes) {
    const __mmask32 wanted = static_cast<__mmask32>((std::uint64_t{1} << count) - 1);
    add_word_step(_mm512_maskz_loadu_epi16(wanted, first), _mm512_maskz_loadu_epi16(wanted, second),
                  shift, lanes);
}

struct byte_lanes {
    __m512i even64, odd64, peak;
};

void add_byte_step(__m512i a, __m512i b, __m512i *even32, __m512i *odd32, __m512i *peak) {
    const __m512i low_bytes = _mm512_set1_epi16(0x00ff);
    const __m512i d = _mm512_sub_epi8(_mm512_max_epu8(a, b), _mm512_min_epu8(a, b));
    *peak = _mm512_max_epu8(*peak, d);
    // Each 16-bit lane holds an even byte low and an odd byte high.
    const __m512i even = _mm512_and_si512(d, low_bytes);
    const __m512i odd = _mm512_srli_epi16(d, 8);
    *even32 = _mm512_add_epi32(*even32, _mm512_madd_epi16(even, even));
    *odd32 = _mm512_add_epi32(*odd32, _mm512_madd_epi16(odd, odd));
}

__m512i widen_lane_sums(__m512i lanes) {
    const __m512i low32 = _mm512_set1_epi64(0xffffffff);
    return _mm512_add_epi64(_mm512_and_si512(lanes, low32), _mm512_srli_epi64(lanes, 32));
}

void flush_bytes(__m512i even32, __m512i odd32, byte_lanes *lanes) {
    lanes->even64 = _mm512_add_epi64(lanes->even64, widen_lane_sums(even32));
    lanes->odd64 = _mm512_add_epi64(lanes->odd64, widen_lane_sums(odd32));
}

void add_partial_byte_step(const unsigned char *first, const unsigned char *second,
                           std::size_t count, byte_lanes *lanes) {
    const __mmask64 wanted = (std::uint64_t{1} << count) - 1;
    __m512i even32 = _mm512_setzero_si512(), odd32 = even32;
    add_byte_step(_mm512_maskz_loadu_epi8(wanted, first), _mm512_maskz_loadu_epi8(wanted, second),
                  &even32, &odd32, &lanes->peak);
    flush_bytes(even32, odd32, lanes);
}

} // namespace

void accumulate_words_avx512bw(const unsigned char *first, const unsigned char *second,
                               std::size_t words, int shift, split_sums *sums) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    word_lanes lanes = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(),
                        _mm512_setzero_si512()};
    std::size_t i = even_lead_in(first, 2, words);
    add_partial_word_step(first, second, i, count, &lanes);
    for (; words - i >= 32; i += 32) {
        prefetch_ahead(first + 2 * i);
        prefetch_ahead(second + 2 * i);
        add_word_step(_mm512_loadu_si512(first + 2 * i), _mm512_loadu_si512(second + 2 * i), count,
                      &lanes);
    }
    add_partial_word_step(first + 2 * i, second + 2 * i, words - i, count, &lanes);

    sums->even.sum_squared += static_cast<std::uint64_t>(_mm512_reduce_add_epi64(lanes.even64));
    sums->odd.sum_squared += static_cast<std::uint64_t>(_mm512_reduce_add_epi64(lanes.odd64));
    alignas(64) std::uint16_t lane_peaks[32];
    alignas(64) std::uint16_t lane_seen[32];
    _mm512_store_si512(lane_peaks, lanes.peak);
    _mm512_store_si512(lane_seen, lanes.seen);
    for (int k = 0; k < 32; ++k) {
        raise_peak(k % 2 == 0 ? &sums->even : &sums->odd, lane_peaks[k]);
        sums->words_or |= lane_seen[k];
    }
}

void accumulate_byte_pairs_avx512bw(const unsigned char *first, const unsigned char *second,
                                    std::size_t count, split_sums *sums) {
    byte_lanes lanes = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    std::size_t i = even_lead_in(first, 1, count);
    add_partial_byte_step(first, second, i, &lanes);
    while (count - i >= 64) {
        std::size_t steps = (count - i) / 64;
        if (steps > byte_steps_per_flush)
            steps = byte_steps_per_flush;
        __m512i even32 = _mm512_setzero_si512(), odd32 = even32;
        for (std::size_t k = 0; k < steps; ++k, i += 64) {
            prefetch_ahead(first + i);
            prefetch_ahead(second + i);
            add_byte_step(_mm512_loadu_si512(first + i), _mm512_loadu_si512(second + i), &even32,
                          &odd32, &lanes.peak);
        }
        flush_bytes(even32, odd32, &lanes);
    }
    add_partial_byte_step(first + i, second + i, count - i, &lanes);

    sums->even.sum_squared += static_cast<std::uint64_t>(_mm512_reduce_add_epi64(lanes.even64));
    sums->odd.sum_squared += static_cast<std::uint64_t>(_mm512_reduce_add_epi64(lanes.odd64));
    alignas(64) unsigned char lane_peaks[64];
    _mm512_store_si512(lane_peaks, lanes.peak);
    for (int k = 0; k < 64; ++k)
        raise_peak(k % 2 == 0 ? &sums->even : &sums->odd, lane_peaks[k]);
}

} // namespace vqmeter
