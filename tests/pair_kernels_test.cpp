// Checks every instruction-set variant of the pair kernels (16-bit words and
// interleaved bytes) against the portable reference, bit for bit, on random
// and extreme runs of every small length at many start offsets, and the
// reference against the definition. Variants this CPU cannot run are reported
// as skipped, with the reason.
#include <vqmeter/pair_kernels.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using vqmeter::accumulate_byte_pairs_c;
using vqmeter::accumulate_words_c;
using vqmeter::active_pair_kernels;
using vqmeter::pair_kernel_variant;
using vqmeter::pair_kernel_variant_at;
using vqmeter::pair_kernel_variant_count;
using vqmeter::plane_sums;
using vqmeter::split_sums;

namespace {

const std::size_t vector_bytes = 64; // the widest variant's step

// The shifts the formats use (0; 6 for p010le) and the extremes of the range.
const int shifts[] = {0, 6, 1, 15};

// The figures straight from their definition, one sample at a time.
split_sums words_by_definition(const unsigned char *first, const unsigned char *second,
                               std::size_t words, int shift, split_sums sums = {}) {
    for (std::size_t i = 0; i < words; ++i) {
        const std::int64_t wa = first[2 * i] + 256 * first[2 * i + 1];
        const std::int64_t wb = second[2 * i] + 256 * second[2 * i + 1];
        sums.words_or |= static_cast<unsigned>(wa | wb);
        const std::int64_t d = (wa >> shift) - (wb >> shift);
        plane_sums &p = i % 2 == 0 ? sums.even : sums.odd;
        p.sum_squared += static_cast<std::uint64_t>(d * d);
        if ((d < 0 ? -d : d) > p.peak)
            p.peak = static_cast<int>(d < 0 ? -d : d);
    }
    return sums;
}

split_sums bytes_by_definition(const unsigned char *first, const unsigned char *second,
                               std::size_t count, split_sums sums = {}) {
    for (std::size_t i = 0; i < count; ++i) {
        const int d = first[i] - second[i];
        plane_sums &p = i % 2 == 0 ? sums.even : sums.odd;
        p.sum_squared += static_cast<std::uint64_t>(d * d);
        if ((d < 0 ? -d : d) > p.peak)
            p.peak = d < 0 ? -d : d;
    }
    return sums;
}

split_sums run_words(vqmeter::word_kernel kernel, const unsigned char *first,
                     const unsigned char *second, std::size_t words, int shift,
                     split_sums start = {}) {
    kernel(first, second, words, shift, &start);
    return start;
}

split_sums run_bytes(vqmeter::byte_pair_kernel kernel, const unsigned char *first,
                     const unsigned char *second, std::size_t count, split_sums start = {}) {
    kernel(first, second, count, &start);
    return start;
}

// Fills `bytes` bytes of each run in one of four ways: independent bytes
// (large differences and every bit of the words); words a few levels apart
// like a real 10-bit encode, with one larger difference at a random place so
// that each half's peak depends on every sample being seen; the same with the
// larger difference on the last sample; and words at the ends of the 16-bit
// range, so that squares near 2^32 are added.
void fill_runs(std::mt19937 &rng, int kind, std::size_t bytes, unsigned char *first,
               unsigned char *second) {
    for (std::size_t i = 0; i < bytes; i += 2) {
        unsigned a = rng() & 0xffff, b = rng() & 0xffff;
        if (kind == 1 || kind == 2) {
            a &= 0x3ff;
            const int v = static_cast<int>(a) + static_cast<int>(rng() % 9) - 4;
            b = static_cast<unsigned>(v < 0 ? 0 : v > 1023 ? 1023 : v);
        } else if (kind == 3) {
            a = rng() % 2 ? 0xffff : rng() % 4;
            b = rng() % 2 ? 0xffff - rng() % 4 : 0;
        }
        first[i] = static_cast<unsigned char>(a);
        second[i] = static_cast<unsigned char>(b);
        if (i + 1 < bytes) {
            first[i + 1] = static_cast<unsigned char>(a >> 8);
            second[i + 1] = static_cast<unsigned char>(b >> 8);
        }
    }
    if ((kind != 1 && kind != 2) || bytes < 2)
        return;
    const std::size_t at = (kind == 1 ? rng() % (bytes / 2) : bytes / 2 - 1) * 2;
    first[at + 1] = static_cast<unsigned char>(rng() % 4);
    second[at] = static_cast<unsigned char>(rng());
}

::testing::AssertionResult same_sums(const split_sums &got, const split_sums &want,
                                     bool compare_words_or = true) {
    const bool same =
        got.even.sum_squared == want.even.sum_squared && got.even.peak == want.even.peak &&
        got.odd.sum_squared == want.odd.sum_squared && got.odd.peak == want.odd.peak &&
        (!compare_words_or || got.words_or == want.words_or);
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got even " << got.even.sum_squared << "/" << got.even.peak << " odd "
           << got.odd.sum_squared << "/" << got.odd.peak << " or " << got.words_or << ", want even "
           << want.even.sum_squared << "/" << want.even.peak << " odd " << want.odd.sum_squared
           << "/" << want.odd.peak << " or " << want.words_or;
}

TEST(PairKernelReference, MatchesDefinitionAtEveryLength) {
    std::mt19937 rng(31);
    const std::size_t longest = 300;
    std::vector<unsigned char> first(2 * longest + 3), second(2 * longest + 3);
    for (std::size_t count = 0; count <= longest; ++count) {
        for (std::size_t offset = 0; offset < 2; ++offset) {
            for (int kind = 0; kind < 4; ++kind) {
                unsigned char *a = first.data() + offset;
                unsigned char *b = second.data() + offset;
                fill_runs(rng, kind, 2 * count, a, b);
                const split_sums start = {
                    {count * 1000, static_cast<int>(count % 300)}, {7, 65535}, 0x100};
                for (int shift : shifts)
                    ASSERT_TRUE(same_sums(run_words(accumulate_words_c, a, b, count, shift, start),
                                          words_by_definition(a, b, count, shift, start)))
                        << "words " << count << ", offset " << offset << ", kind " << kind
                        << ", shift " << shift;
                ASSERT_TRUE(same_sums(run_bytes(accumulate_byte_pairs_c, a, b, 2 * count, start),
                                      bytes_by_definition(a, b, 2 * count, start)))
                    << "bytes " << 2 * count << ", offset " << offset << ", kind " << kind;
            }
        }
    }
}

// One instance per instruction-set variant.
class PairKernelVariant : public ::testing::TestWithParam<std::size_t> {
  protected:
    void SetUp() override {
        variant = pair_kernel_variant_at(GetParam());
        if (!variant.runnable)
            GTEST_SKIP() << "this CPU, or its operating system, does not support " << variant.name;
    }

    pair_kernel_variant variant{};
};

// Every length up to a few of the widest vectors, every offset of the first
// run within a vector and a spread of the second's, with guard bytes around
// both (0 around the first, 255 around the second) so that a kernel reading
// one sample too many or too few changes the figures.
TEST_P(PairKernelVariant, EveryLengthAtManyOffsets) {
    const std::size_t longest = 3 * vector_bytes + 5; // in bytes
    const std::size_t second_offsets[] = {0, 1, 2, 17, 33, 63};
    std::mt19937 rng(20250101);
    std::vector<unsigned char> first(longest), second(longest);
    std::vector<unsigned char> first_area(vector_bytes + longest + vector_bytes, 0);
    std::vector<unsigned char> second_area(first_area.size(), 255);
    for (std::size_t bytes = 0; bytes <= longest; ++bytes) {
        const int kind = static_cast<int>(bytes % 4);
        fill_runs(rng, kind, bytes, first.data(), second.data());
        const int shift = shifts[bytes % 4];
        const split_sums want_words =
            run_words(accumulate_words_c, first.data(), second.data(), bytes / 2, shift);
        const split_sums want_bytes =
            run_bytes(accumulate_byte_pairs_c, first.data(), second.data(), bytes);
        for (std::size_t first_offset = 0; first_offset < vector_bytes; ++first_offset) {
            for (std::size_t second_offset : second_offsets) {
                unsigned char *a = first_area.data() + vector_bytes + first_offset;
                unsigned char *b = second_area.data() + vector_bytes + second_offset;
                if (bytes > 0) {
                    std::memcpy(a, first.data(), bytes);
                    std::memcpy(b, second.data(), bytes);
                }
                ASSERT_TRUE(same_sums(run_words(variant.words, a, b, bytes / 2, shift), want_words))
                    << "words " << bytes / 2 << ", shift " << shift << ", offsets " << first_offset
                    << " and " << second_offset;
                ASSERT_TRUE(
                    same_sums(run_bytes(variant.byte_pairs, a, b, bytes), want_bytes, false))
                    << "bytes " << bytes << ", offsets " << first_offset << " and "
                    << second_offset;
                std::memset(a, 0, bytes);
                std::memset(b, 255, bytes);
            }
        }
    }
}

// Runs whose figures follow from their definition and reach far beyond 32
// bits: every difference the largest there is, in long runs, so that every
// partial lane sum must have been widened (the byte kernels flush theirs).
TEST_P(PairKernelVariant, Extremes) {
    const std::size_t words = 2048 * 2048 + 3;
    std::vector<unsigned char> high(2 * words + 1, 0xff), low(2 * words + 1, 0);
    for (std::size_t offset : {std::size_t{0}, std::size_t{1}}) {
        const std::uint64_t top = 65535;
        for (std::size_t count : {words, words - 1, std::size_t{4097 * 32 + 5}}) {
            const std::uint64_t even = (count + 1) / 2, odd = count / 2;
            split_sums got =
                run_words(variant.words, high.data() + offset, low.data() + offset, count, 0);
            EXPECT_TRUE(
                same_sums(got, {{even * top * top, 65535}, {odd * top * top, 65535}, 0xffff}))
                << "words " << count << ", offset " << offset;
            // p010le: a 10-bit sample in the high bits of each word.
            got = run_words(variant.words, low.data() + offset, high.data() + offset, count, 6);
            EXPECT_TRUE(
                same_sums(got, {{even * 1023 * 1023, 1023}, {odd * 1023 * 1023, 1023}, 0xffff}))
                << "p010le words " << count << ", offset " << offset;
        }
        for (std::size_t count : {2 * words, 2 * words - 1, std::size_t{16385 * 64 + 3}}) {
            const std::uint64_t even = (count + 1) / 2, odd = count / 2;
            const split_sums got =
                run_bytes(variant.byte_pairs, high.data() + offset, low.data() + offset, count);
            EXPECT_TRUE(same_sums(got, {{even * 65025, 255}, {odd * 65025, 255}, 0}))
                << "bytes " << count << ", offset " << offset;
        }
    }
}

// A plane fed in pieces (each starting on an even position, as the walk
// feeds interleaved planes) adds up to the plane in one call, and every call
// builds on the figures it is given.
TEST_P(PairKernelVariant, AccumulatesOntoEarlierSums) {
    std::mt19937 rng(4243);
    const std::size_t bytes = 1920 * 1080;
    std::vector<unsigned char> first(bytes), second(bytes);
    fill_runs(rng, 1, bytes, first.data(), second.data());
    const split_sums start = {{123456789012, 7}, {(std::uint64_t{1} << 40) + 3, 1000}, 0x8000};
    for (std::size_t count : {0, 1, 15, 64, 65, 1000, 100000}) {
        EXPECT_TRUE(
            same_sums(run_words(variant.words, first.data(), second.data(), count, 0, start),
                      run_words(accumulate_words_c, first.data(), second.data(), count, 0, start)))
            << "words " << count;
        EXPECT_TRUE(same_sums(
            run_bytes(variant.byte_pairs, first.data(), second.data(), count, start),
            run_bytes(accumulate_byte_pairs_c, first.data(), second.data(), count, start)))
            << "bytes " << count;
    }
    const split_sums whole_words =
        run_words(accumulate_words_c, first.data(), second.data(), bytes / 2, 0);
    const split_sums whole_bytes =
        run_bytes(accumulate_byte_pairs_c, first.data(), second.data(), bytes);
    split_sums word_pieces = {}, byte_pieces = {};
    for (std::size_t at = 0; at < bytes;) {
        std::size_t piece = (rng() % 2 ? rng() % 200 : rng() % 400000) & ~std::size_t{3};
        if (piece > bytes - at)
            piece = bytes - at;
        variant.words(first.data() + at, second.data() + at, piece / 2, 0, &word_pieces);
        variant.byte_pairs(first.data() + at, second.data() + at, piece, &byte_pieces);
        at += piece;
    }
    EXPECT_TRUE(same_sums(word_pieces, whole_words));
    EXPECT_TRUE(same_sums(byte_pieces, whole_bytes, false));
}

// Runs that start on the first byte of a readable page or end on its last,
// between pages that fault on any access: a kernel must touch no byte outside
// its run (prefetches, which never fault, aside).
TEST_P(PairKernelVariant, RunsBetweenUnreadablePages) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void *area =
        mmap(nullptr, 6 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    auto *pages = static_cast<unsigned char *>(area);
    unsigned char *first = pages + page;
    unsigned char *second = pages + 4 * page;
    std::mt19937 rng(8);
    fill_runs(rng, 0, page, first, second);
    for (std::size_t unreadable : {std::size_t{0}, std::size_t{2}, std::size_t{3}, std::size_t{5}})
        ASSERT_EQ(mprotect(pages + unreadable * page, page, PROT_NONE), 0);
    std::vector<std::size_t> lengths; // in bytes, even
    for (std::size_t bytes = 0; bytes <= 3 * vector_bytes; bytes += 2)
        lengths.push_back(bytes);
    lengths.push_back(page - 2);
    lengths.push_back(page);
    for (std::size_t bytes : lengths) {
        const std::size_t end = page - bytes;
        const std::size_t placements[][2] = {{0, 0}, {end, end}, {0, end}, {end, 0}};
        for (const auto &p : placements) {
            const unsigned char *a = first + p[0];
            const unsigned char *b = second + p[1];
            EXPECT_TRUE(same_sums(run_words(variant.words, a, b, bytes / 2, 6),
                                  words_by_definition(a, b, bytes / 2, 6)))
                << "words " << bytes / 2 << " at " << p[0] << " and " << p[1];
            EXPECT_TRUE(same_sums(run_bytes(variant.byte_pairs, a, b, bytes),
                                  bytes_by_definition(a, b, bytes), false))
                << "bytes " << bytes << " at " << p[0] << " and " << p[1];
        }
    }
    munmap(area, 6 * page);
}

std::string variant_name(const ::testing::TestParamInfo<std::size_t> &info) {
    return pair_kernel_variant_at(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(AllVariants, PairKernelVariant,
                         ::testing::Range<std::size_t>(1, pair_kernel_variant_count()),
                         variant_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PairKernelVariant);

std::vector<std::string> expected_variants() {
#if defined(VQMETER_PORTABLE_ONLY)
    return {"c"};
#elif defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    return {"c", "sse2", "avx2", "avx512bw"};
#elif defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
    return {"c", "neon"};
#else
    return {"c"};
#endif
}

TEST(PairKernelTable, ReferenceFirstAndRunUsesBestRunnableVariant) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < pair_kernel_variant_count(); ++i)
        names.emplace_back(pair_kernel_variant_at(i).name);
    ASSERT_EQ(names, expected_variants());
    const pair_kernel_variant reference = pair_kernel_variant_at(0);
    EXPECT_EQ(reference.words, &accumulate_words_c);
    EXPECT_EQ(reference.byte_pairs, &accumulate_byte_pairs_c);
    EXPECT_TRUE(reference.runnable);
    const char *best = nullptr;
    for (std::size_t i = 0; i < pair_kernel_variant_count(); ++i) {
        const pair_kernel_variant v = pair_kernel_variant_at(i);
        EXPECT_NE(v.words, nullptr) << v.name;
        EXPECT_NE(v.byte_pairs, nullptr) << v.name;
        if (v.runnable)
            best = v.name;
    }
    EXPECT_STREQ(active_pair_kernels().name, best);
}

} // namespace
