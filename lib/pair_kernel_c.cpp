/*
 * Scalar reference kernels that walk two buffers one element at a time, squaring each absolute
 * difference into the even or odd plane's sum by the element's position and raising that plane's
 * peak. The word kernel reads little-endian 16-bit words, shifts both right before taking the
 * difference, and ORs the unshifted words into words_or. The SIMD kernels pass their last few
 * elements here.
 */
#include <vqmeter/pair_kernels.h>

namespace vqmeter {

namespace {

void add_difference(unsigned a, unsigned b, plane_sums *sums) {
    const unsigned d = a > b ? a - b : b - a;
    // Widened before multiplying: a word difference reaches 65535, and its square would wrap a
    // 32-bit unsigned.
    sums->sum_squared += static_cast<std::uint64_t>(d) * d;
    if (static_cast<int>(d) > sums->peak)
        sums->peak = static_cast<int>(d);
}

unsigned word_at(const unsigned char *bytes, std::size_t index) {
    return static_cast<unsigned>(bytes[2 * index] | bytes[2 * index + 1] << 8);
}

} // namespace

void accumulate_words_c(const unsigned char *first, const unsigned char *second, std::size_t words,
                        int shift, split_sums *sums) {
    unsigned seen = sums->words_or;
    for (std::size_t i = 0; i < words; ++i) {
        const unsigned a = word_at(first, i);
        const unsigned b = word_at(second, i);
        seen |= a | b;
        add_difference(a >> shift, b >> shift, i % 2 == 0 ? &sums->even : &sums->odd);
    }
    sums->words_or = seen;
}

void accumulate_byte_pairs_c(const unsigned char *first, const unsigned char *second,
                             std::size_t count, split_sums *sums) {
    for (std::size_t i = 0; i < count; ++i)
        add_difference(first[i], second[i], i % 2 == 0 ? &sums->even : &sums->odd);
}

} // namespace vqmeter
