// The plane metric's kernel for NEON (Advanced SIMD), 32 sample pairs per step.
// NEON is part of every AArch64 core, so this file needs no flag of its own and
// no run-time check: it is compiled with the same flags as the rest of the
// build, and the inline code it takes from <arm_neon.h> is what every other
// file of the build would get too. It includes nothing but the intrinsics and
// our own declarations.
#include <vqmeter/plane_kernels.h>

#include <arm_neon.h>

namespace vqmeter {

namespace {

// Every step adds to each 32-bit lane of each of the four partial sums one
// vpadalq_u16, the sum of two squares of at most 255 * 255, so at most
// 2 * 65025 = 130050. After steps_per_flush steps a lane holds at most
// 8192 * 130050 = 1065369600, below 2^31 (the lanes are unsigned, so even 2^32
// would do), so the lanes never wrap before they are flushed into 64 bits.
const std::size_t steps_per_flush = 8192;

// Adds the squared differences of 16 pairs to low (pairs 0..7) and high
// (pairs 8..15) and raises peak.
void add_half_step(uint8x16_t a, uint8x16_t b, uint32x4_t *low, uint32x4_t *high,
                   uint8x16_t *peak) {
    const uint8x16_t d = vabdq_u8(a, b);
    *peak = vmaxq_u8(*peak, d);
    // Each square fits 16 bits (at most 65025); pairwise adding them into the
    // 32-bit lanes is the first widening.
    *low = vpadalq_u16(*low, vmull_u8(vget_low_u8(d), vget_low_u8(d)));
    *high = vpadalq_u16(*high, vmull_high_u8(d, d));
}

} // namespace

void accumulate_plane_neon(const unsigned char *first, const unsigned char *second,
                           std::size_t count, plane_sums *sums) {
    const uint32x4_t zero32 = vdupq_n_u32(0);
    uint64x2_t sum64 = vdupq_n_u64(0);
    uint8x16_t peak = vdupq_n_u8(0);
    std::size_t i = 0;
    while (count - i >= 16) {
        std::size_t steps = (count - i) / 32;
        if (steps > steps_per_flush)
            steps = steps_per_flush;
        // Four independent partial sums, so that one step's additions need not
        // wait for each other's.
        uint32x4_t sum_a = zero32, sum_b = zero32, sum_c = zero32, sum_d = zero32;
        for (std::size_t k = 0; k < steps; ++k, i += 32) {
            add_half_step(vld1q_u8(first + i), vld1q_u8(second + i), &sum_a, &sum_b, &peak);
            add_half_step(vld1q_u8(first + i + 16), vld1q_u8(second + i + 16), &sum_c, &sum_d,
                          &peak);
        }
        // 16..31 pairs left: one more half step. It adds to sum_a and sum_b
        // only after fewer than steps_per_flush steps, so they take at most
        // steps_per_flush additions in all; after a full steps_per_flush steps
        // the loop comes round with fresh partial sums instead.
        if (steps < steps_per_flush && count - i >= 16) {
            add_half_step(vld1q_u8(first + i), vld1q_u8(second + i), &sum_a, &sum_b, &peak);
            i += 16;
        }
        sum64 = vpadalq_u32(sum64, sum_a);
        sum64 = vpadalq_u32(sum64, sum_b);
        sum64 = vpadalq_u32(sum64, sum_c);
        sum64 = vpadalq_u32(sum64, sum_d);
    }

    sums->sum_squared += vaddvq_u64(sum64);
    const int vector_peak = vmaxvq_u8(peak);
    if (vector_peak > sums->peak)
        sums->peak = vector_peak;

    // The last 0..15 pairs.
    accumulate_plane_c(first + i, second + i, count - i, sums);
}

} // namespace vqmeter
