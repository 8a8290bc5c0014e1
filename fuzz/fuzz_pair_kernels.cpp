// Fuzzes every instruction-set variant of the pair kernels (16-bit words and
// interleaved bytes) this CPU can run against the portable reference, and the
// reference against the definition: arbitrary samples, misaligned starts, any
// shift, running figures that do not start at zero, runs in two pieces.
//
// Input: an 8-byte header, then the samples (the first half of the rest is
// the first run, the second half the second run).
//   [0]  low 6 bits: offset of the first run from a 64-byte boundary
//   [1]  low 6 bits: offset of the second run
//   [2]  the word kernel's shift, modulo 16
//   [3]  the starting peak of the even half (the odd half's is [3] * 3)
//   [4..6] where the run is split into two pieces (rounded down to an even
//        position, where the walk would split an interleaved plane)
//   [7]  the starting sums: [7] * 2^32 for the even half, [7] for the odd one
#include <vqmeter/pair_kernels.h>

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using vqmeter::pair_kernel_variant;
using vqmeter::pair_kernel_variant_at;
using vqmeter::pair_kernel_variant_count;
using vqmeter::plane_sums;
using vqmeter::split_sums;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

const std::size_t header_size = 8;
const std::size_t block_size = 1 << 20;

unsigned char *run_block(int which) {
    static unsigned char *blocks[2] = {
        static_cast<unsigned char *>(std::aligned_alloc(64, block_size)),
        static_cast<unsigned char *>(std::aligned_alloc(64, block_size))};
    return blocks[which];
}

// Copies the run into its block at `offset` and poisons the rest of the block.
const unsigned char *place(int which, const std::uint8_t *bytes, std::size_t count,
                           std::size_t offset) {
    unsigned char *block = run_block(which);
    ASAN_UNPOISON_MEMORY_REGION(block, block_size);
    if (count > 0)
        std::memcpy(block + offset, bytes, count);
    ASAN_POISON_MEMORY_REGION(block, offset);
    ASAN_POISON_MEMORY_REGION(block + offset + count, block_size - offset - count);
    return block + offset;
}

void add_difference(std::int64_t a, std::int64_t b, plane_sums *sums) {
    const std::int64_t d = a > b ? a - b : b - a;
    sums->sum_squared += static_cast<std::uint64_t>(d * d);
    if (d > sums->peak)
        sums->peak = static_cast<int>(d);
}

bool same(const split_sums &a, const split_sums &b) {
    return a.even.sum_squared == b.even.sum_squared && a.even.peak == b.even.peak &&
           a.odd.sum_squared == b.odd.sum_squared && a.odd.peak == b.odd.peak &&
           a.words_or == b.words_or;
}

void expect_same(const char *what, const char *variant, const split_sums &got,
                 const split_sums &want, std::size_t count) {
    if (same(got, want))
        return;
    std::fprintf(stderr,
                 "%s, variant %s, %zu samples: even %llu/%d odd %llu/%d or %x, expected "
                 "even %llu/%d odd %llu/%d or %x\n",
                 what, variant, count, static_cast<unsigned long long>(got.even.sum_squared),
                 got.even.peak, static_cast<unsigned long long>(got.odd.sum_squared), got.odd.peak,
                 got.words_or, static_cast<unsigned long long>(want.even.sum_squared),
                 want.even.peak, static_cast<unsigned long long>(want.odd.sum_squared),
                 want.odd.peak, want.words_or);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < header_size || size - header_size > block_size - 64)
        return 0;
    const std::size_t half = (size - header_size) / 2;
    const unsigned char *first = place(0, data + header_size, half, data[0] % 64);
    const unsigned char *second = place(1, data + header_size + half, half, data[1] % 64);
    const int shift = data[2] % 16;
    const split_sums start = {{std::uint64_t{data[7]} << 32, data[3]}, {data[7], data[3] * 3}, 0};
    const std::size_t words = half / 2;
    const std::size_t split_at =
        half == 0 ? 0 : (data[4] | data[5] << 8 | data[6] << 16) % (half + 1);
    const std::size_t byte_split = split_at & ~std::size_t{1};
    const std::size_t word_split = (split_at / 2) & ~std::size_t{1};

    split_sums words_want = start, bytes_want = start;
    for (std::size_t i = 0; i < words; ++i) {
        const unsigned wa = first[2 * i] | first[2 * i + 1] << 8;
        const unsigned wb = second[2 * i] | second[2 * i + 1] << 8;
        words_want.words_or |= wa | wb;
        add_difference(wa >> shift, wb >> shift, i % 2 ? &words_want.odd : &words_want.even);
    }
    for (std::size_t i = 0; i < half; ++i)
        add_difference(first[i], second[i], i % 2 ? &bytes_want.odd : &bytes_want.even);

    for (std::size_t v = 0; v < pair_kernel_variant_count(); ++v) {
        const pair_kernel_variant variant = pair_kernel_variant_at(v);
        if (!variant.runnable)
            continue;
        split_sums got = start;
        variant.words(first, second, words, shift, &got);
        expect_same("words", variant.name, got, words_want, words);
        got = start;
        variant.words(first, second, word_split, shift, &got);
        variant.words(first + 2 * word_split, second + 2 * word_split, words - word_split, shift,
                      &got);
        expect_same("words in two pieces", variant.name, got, words_want, words);
        got = start;
        variant.byte_pairs(first, second, half, &got);
        expect_same("byte pairs", variant.name, got, bytes_want, half);
        got = start;
        variant.byte_pairs(first, second, byte_split, &got);
        variant.byte_pairs(first + byte_split, second + byte_split, half - byte_split, &got);
        expect_same("byte pairs in two pieces", variant.name, got, bytes_want, half);
    }
    return 0;
}
