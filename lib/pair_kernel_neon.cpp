// The pair kernels for NEON (Advanced SIMD): 16 words or 32 bytes per step,
// split into even and odd positions by the de-interleaving loads. NEON is part
// of every AArch64 core, so this file needs no flag of its own and no run-time
// check. It includes nothing but the intrinsics and our own declarations.
#include <vqmeter/pair_kernels.h>

#include <arm_neon.h>

namespace vqmeter {

namespace {

// The byte kernel adds to each 32-bit lane of its partial sums one
// vpadalq_u16 of two squares of at most 255 * 255 per step: after
// steps_per_flush steps a lane holds at most 16384 * 130050 = 2130739200,
// below 2^31, so it is flushed before it could wrap.
const std::size_t byte_steps_per_flush = 16384;

void raise_peak(plane_sums *sums, int candidate) {
    if (candidate > sums->peak)
        sums->peak = candidate;
}

// Adds the squares of the eight 16-bit differences `d` to `sum64`: each
// square is below 2^32, and pairs of them are widened into the 64-bit lanes.
uint64x2_t add_word_squares(uint64x2_t sum64, uint16x8_t d) {
    sum64 = vpadalq_u32(sum64, vmull_u16(vget_low_u16(d), vget_low_u16(d)));
    return vpadalq_u32(sum64, vmull_high_u16(d, d));
}

// Adds the squares of the sixteen byte differences `d` to two 32-bit partial sums.
void add_byte_squares(uint8x16_t d, uint32x4_t *low, uint32x4_t *high) {
    *low = vpadalq_u16(*low, vmull_u8(vget_low_u8(d), vget_low_u8(d)));
    *high = vpadalq_u16(*high, vmull_high_u8(d, d));
}

} // namespace

void accumulate_words_neon(const unsigned char *first, const unsigned char *second,
                           std::size_t words, int shift, split_sums *sums) {
    const int16x8_t right = vdupq_n_s16(static_cast<std::int16_t>(-shift));
    uint64x2_t even64 = vdupq_n_u64(0), odd64 = even64;
    uint16x8_t even_peak = vdupq_n_u16(0), odd_peak = even_peak, seen = even_peak;
    std::size_t i = 0;
    for (; words - i >= 16; i += 16) {
        // val[0]: the words at even positions, val[1]: those at odd ones.
        const uint16x8x2_t a = vld2q_u16(reinterpret_cast<const std::uint16_t *>(first + 2 * i));
        const uint16x8x2_t b = vld2q_u16(reinterpret_cast<const std::uint16_t *>(second + 2 * i));
        seen = vorrq_u16(seen,
                         vorrq_u16(vorrq_u16(a.val[0], a.val[1]), vorrq_u16(b.val[0], b.val[1])));
        const uint16x8_t d_even = vabdq_u16(vshlq_u16(a.val[0], right), vshlq_u16(b.val[0], right));
        const uint16x8_t d_odd = vabdq_u16(vshlq_u16(a.val[1], right), vshlq_u16(b.val[1], right));
        even_peak = vmaxq_u16(even_peak, d_even);
        odd_peak = vmaxq_u16(odd_peak, d_odd);
        even64 = add_word_squares(even64, d_even);
        odd64 = add_word_squares(odd64, d_odd);
    }
    sums->even.sum_squared += vaddvq_u64(even64);
    sums->odd.sum_squared += vaddvq_u64(odd64);
    raise_peak(&sums->even, vmaxvq_u16(even_peak));
    raise_peak(&sums->odd, vmaxvq_u16(odd_peak));
    alignas(16) std::uint16_t lane_seen[8];
    vst1q_u16(lane_seen, seen);
    for (std::uint16_t s : lane_seen)
        sums->words_or |= s;
    // The last 0..15 words; i is even, so their positions keep their parity.
    accumulate_words_c(first + 2 * i, second + 2 * i, words - i, shift, sums);
}

void accumulate_byte_pairs_neon(const unsigned char *first, const unsigned char *second,
                                std::size_t count, split_sums *sums) {
    const uint32x4_t zero32 = vdupq_n_u32(0);
    uint64x2_t even64 = vdupq_n_u64(0), odd64 = even64;
    uint8x16_t even_peak = vdupq_n_u8(0), odd_peak = even_peak;
    std::size_t i = 0;
    while (count - i >= 32) {
        std::size_t steps = (count - i) / 32;
        if (steps > byte_steps_per_flush)
            steps = byte_steps_per_flush;
        uint32x4_t even_low = zero32, even_high = zero32, odd_low = zero32, odd_high = zero32;
        for (std::size_t k = 0; k < steps; ++k, i += 32) {
            // val[0]: the bytes at even positions, val[1]: those at odd ones.
            const uint8x16x2_t a = vld2q_u8(first + i);
            const uint8x16x2_t b = vld2q_u8(second + i);
            const uint8x16_t d_even = vabdq_u8(a.val[0], b.val[0]);
            const uint8x16_t d_odd = vabdq_u8(a.val[1], b.val[1]);
            even_peak = vmaxq_u8(even_peak, d_even);
            odd_peak = vmaxq_u8(odd_peak, d_odd);
            add_byte_squares(d_even, &even_low, &even_high);
            add_byte_squares(d_odd, &odd_low, &odd_high);
        }
        even64 = vpadalq_u32(vpadalq_u32(even64, even_low), even_high);
        odd64 = vpadalq_u32(vpadalq_u32(odd64, odd_low), odd_high);
    }
    sums->even.sum_squared += vaddvq_u64(even64);
    sums->odd.sum_squared += vaddvq_u64(odd64);
    raise_peak(&sums->even, vmaxvq_u8(even_peak));
    raise_peak(&sums->odd, vmaxvq_u8(odd_peak));
    accumulate_byte_pairs_c(first + i, second + i, count - i, sums);
}

} // namespace vqmeter
