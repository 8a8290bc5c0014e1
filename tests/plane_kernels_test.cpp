// Checks every instruction-set variant of the metric's kernel against the
// portable reference, bit for bit, on random and extreme planes of every small
// length at every start offset within a 64-byte vector. Variants this CPU
// cannot run are reported as skipped, with the reason.
#include <vqmeter/plane_kernels.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using vqmeter::accumulate_plane_c;
using vqmeter::active_plane_kernel;
using vqmeter::plane_kernel;
using vqmeter::plane_kernel_variant;
using vqmeter::plane_kernel_variant_at;
using vqmeter::plane_kernel_variant_count;
using vqmeter::plane_sums;

namespace {

const std::size_t vector_bytes = 64; // the widest variant's step
const std::size_t largest_plane = 2048 * 2048;

plane_sums run(plane_kernel kernel, const unsigned char *first, const unsigned char *second,
               std::size_t count, plane_sums start = {0, 0}) {
    plane_sums sums = start;
    kernel(first, second, count, &sums);
    return sums;
}

// The figures straight from their definition, one sample at a time.
plane_sums one_at_a_time(const unsigned char *first, const unsigned char *second, std::size_t count,
                         plane_sums start = {0, 0}) {
    plane_sums sums = start;
    for (std::size_t i = 0; i < count; ++i) {
        int d = first[i] - second[i];
        if (d < 0)
            d = -d;
        sums.sum_squared += static_cast<std::uint64_t>(d * d);
        if (d > sums.peak)
            sums.peak = d;
    }
    return sums;
}

unsigned char random_byte(std::mt19937 &rng) {
    return static_cast<unsigned char>(rng() & 0xff);
}

// Fills `count` sample pairs in one of three ways: independent bytes (large
// sums, a peak of nearly always 255); a few levels apart like a real encode,
// with one larger difference at a random place (so that the peak depends on
// every sample being seen); the same with that difference on the last sample,
// second above first (the tail of every loop).
void fill_pair(std::mt19937 &rng, int kind, std::size_t count, unsigned char *first,
               unsigned char *second) {
    for (std::size_t i = 0; i < count; ++i) {
        first[i] = random_byte(rng);
        if (kind == 0) {
            second[i] = random_byte(rng);
        } else {
            int v = first[i] + static_cast<int>(rng() % 9) - 4;
            second[i] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
    if (kind == 0 || count == 0)
        return;
    std::size_t at = kind == 1 ? rng() % count : count - 1;
    int spread = 5 + static_cast<int>(rng() % 251); // 5..255
    int low = static_cast<int>(rng() % static_cast<unsigned>(256 - spread));
    bool first_above = kind == 1 && (rng() & 1) != 0;
    first[at] = static_cast<unsigned char>(first_above ? low + spread : low);
    second[at] = static_cast<unsigned char>(first_above ? low : low + spread);
}

::testing::AssertionResult same_sums(const plane_sums &got, const plane_sums &want) {
    if (got.sum_squared == want.sum_squared && got.peak == want.peak)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got sum " << got.sum_squared << " peak " << got.peak << ", want sum "
           << want.sum_squared << " peak " << want.peak;
}

// One instance per instruction-set variant; the reference itself is checked
// against the definition further below.
class PlaneKernelVariant : public ::testing::TestWithParam<std::size_t> {
  protected:
    void SetUp() override {
        variant = plane_kernel_variant_at(GetParam());
        if (!variant.runnable)
            GTEST_SKIP() << "this CPU, or its operating system, does not support " << variant.name;
    }

    plane_kernel_variant variant{};
};

TEST_P(PlaneKernelVariant, EveryLengthAtEveryOffsetPair) {
    const std::size_t longest = 400;
    std::mt19937 rng(20240601);
    std::vector<unsigned char> first(longest), second(longest);
    // Room for the run at any offset, with guard bytes on both sides: 0 around
    // the first run and 255 around the second, so that a kernel reading even
    // one pair too many or too few changes the sum.
    std::vector<unsigned char> first_area(vector_bytes + longest + vector_bytes, 0);
    std::vector<unsigned char> second_area(first_area.size(), 255);
    for (std::size_t count = 0; count <= longest; ++count) {
        fill_pair(rng, static_cast<int>(count % 3), count, first.data(), second.data());
        const plane_sums want = run(accumulate_plane_c, first.data(), second.data(), count);
        for (std::size_t first_offset = 0; first_offset < vector_bytes; ++first_offset) {
            for (std::size_t second_offset = 0; second_offset < vector_bytes; ++second_offset) {
                unsigned char *a = first_area.data() + vector_bytes + first_offset;
                unsigned char *b = second_area.data() + vector_bytes + second_offset;
                if (count > 0) {
                    std::memcpy(a, first.data(), count);
                    std::memcpy(b, second.data(), count);
                }
                ASSERT_TRUE(same_sums(run(variant.kernel, a, b, count), want))
                    << "count " << count << ", offsets " << first_offset << " and "
                    << second_offset;
                std::memset(a, 0, count);
                std::memset(b, 255, count);
            }
        }
    }
}

TEST_P(PlaneKernelVariant, LargePlanes) {
    struct Case {
        std::size_t count, first_offset, second_offset;
    } cases[] = {
        {largest_plane, 0, 0},      {1920 * 1080, 0, 0}, {1920 * 1080 / 4, 3, 3},
        {largest_plane - 1, 1, 17}, {176 * 144, 63, 0},  {1000003, 32, 48},
    };
    std::mt19937 rng(99);
    std::vector<unsigned char> first(largest_plane + vector_bytes);
    std::vector<unsigned char> second(first.size());
    for (const Case &c : cases) {
        for (int kind = 0; kind < 3; ++kind) {
            unsigned char *a = first.data() + c.first_offset;
            unsigned char *b = second.data() + c.second_offset;
            fill_pair(rng, kind, c.count, a, b);
            EXPECT_TRUE(same_sums(run(variant.kernel, a, b, c.count),
                                  run(accumulate_plane_c, a, b, c.count)))
                << "count " << c.count << ", kind " << kind;
        }
    }
}

// Planes at the ends of the range, whose figures follow from their definition:
// with every difference 255 the sum of the largest plane is 2048 * 2048 * 65025,
// far beyond 32 bits, so every intermediate lane sum must have been widened.
TEST_P(PlaneKernelVariant, Extremes) {
    struct Case {
        const char *name;
        unsigned char first_even, first_odd, second_even, second_odd;
        std::uint64_t squared_per_sample;
        int peak;
    } cases[] = {
        {"all 0", 0, 0, 0, 0, 0, 0},
        {"all 255", 255, 255, 255, 255, 0, 0},
        {"every difference -255", 0, 0, 255, 255, 65025, 255},
        {"every difference +255", 255, 255, 0, 0, 65025, 255},
        {"differences of +255 and -255 in turn", 255, 0, 0, 255, 65025, 255},
    };
    std::vector<unsigned char> first(largest_plane + 1), second(largest_plane + 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t i = 0; i < first.size(); ++i) {
            first[i] = i % 2 ? c.first_odd : c.first_even;
            second[i] = i % 2 ? c.second_odd : c.second_even;
        }
        for (std::size_t count : {largest_plane, largest_plane - 1, std::size_t{4097 * 64 + 5}}) {
            for (std::size_t offset : {std::size_t{0}, std::size_t{1}}) {
                plane_sums want{count * c.squared_per_sample, c.peak};
                EXPECT_TRUE(same_sums(
                    run(variant.kernel, first.data() + offset, second.data() + offset, count),
                    want))
                    << "count " << count << ", offset " << offset;
            }
        }
    }
}

// The walk feeds a plane piece by piece: each call must add to the sum and
// raise the peak it is given, never restart them.
TEST_P(PlaneKernelVariant, AccumulatesOntoEarlierSums) {
    std::mt19937 rng(4242);
    const std::size_t plane = 1920 * 1080;
    std::vector<unsigned char> first(plane), second(plane);
    fill_pair(rng, 1, plane, first.data(), second.data());

    const plane_sums starts[] = {
        {0, 0}, {123456789012, 7}, {(std::uint64_t{1} << 40) + 3, 255}, {5, 200}};
    const std::size_t counts[] = {0, 1, 15, 64, 65, 1000, 100000};
    for (const plane_sums &start : starts) {
        for (std::size_t count : counts) {
            EXPECT_TRUE(
                same_sums(run(variant.kernel, first.data(), second.data(), count, start),
                          run(accumulate_plane_c, first.data(), second.data(), count, start)))
                << "count " << count << ", starting sum " << start.sum_squared << " peak "
                << start.peak;
        }
    }

    // Pieces of random lengths, from tiny to larger than a flush of the lane sums.
    const plane_sums whole = run(accumulate_plane_c, first.data(), second.data(), plane);
    plane_sums pieces{0, 0};
    for (std::size_t at = 0; at < plane;) {
        std::size_t piece = rng() % 2 ? rng() % 200 : rng() % 400000;
        if (piece > plane - at)
            piece = plane - at;
        variant.kernel(first.data() + at, second.data() + at, piece, &pieces);
        at += piece;
    }
    EXPECT_TRUE(same_sums(pieces, whole));
}

// The walk scores mapped file pages in place, and a window may end where the
// file does, right before a page that cannot be read: a kernel must touch no
// byte outside its run (a prefetch, which never faults, aside), or a clean run
// would end in a signal. Each input here is one readable page between two
// pages that fault on any access; runs start at its first byte or end at its
// last one.
TEST_P(PlaneKernelVariant, RunsBetweenUnreadablePages) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void *area =
        mmap(nullptr, 6 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    auto *pages = static_cast<unsigned char *>(area);
    unsigned char *first = pages + page;      // pages 0 and 2 fault
    unsigned char *second = pages + 4 * page; // pages 3 and 5 fault
    std::mt19937 rng(7);
    fill_pair(rng, 1, page, first, second);
    for (std::size_t unreadable : {std::size_t{0}, std::size_t{2}, std::size_t{3}, std::size_t{5}})
        ASSERT_EQ(mprotect(pages + unreadable * page, page, PROT_NONE), 0);

    std::vector<std::size_t> counts;
    for (std::size_t count = 0; count <= 3 * vector_bytes; ++count)
        counts.push_back(count);
    counts.push_back(page - 1);
    counts.push_back(page);
    for (std::size_t count : counts) {
        const std::size_t end = page - count; // where a run that ends on the last byte starts
        struct Placement {
            const char *name;
            std::size_t first_at, second_at;
        } placements[] = {
            {"both from the first byte", 0, 0},
            {"both up to the last byte", end, end},
            {"first from the first byte, second up to the last", 0, end},
            {"first up to the last byte, second from the first", end, 0},
        };
        for (const Placement &p : placements) {
            const unsigned char *a = first + p.first_at;
            const unsigned char *b = second + p.second_at;
            EXPECT_TRUE(same_sums(run(variant.kernel, a, b, count), one_at_a_time(a, b, count)))
                << "count " << count << ", " << p.name;
        }
    }
    munmap(area, 6 * page);
}

std::string variant_name(const ::testing::TestParamInfo<std::size_t> &info) {
    return plane_kernel_variant_at(info.param).name;
}

// Index 0 is the reference: every other entry is checked against it. A build
// with the portable kernel alone has no other entry, and so no instance.
INSTANTIATE_TEST_SUITE_P(AllVariants, PlaneKernelVariant,
                         ::testing::Range<std::size_t>(1, plane_kernel_variant_count()),
                         variant_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PlaneKernelVariant);

TEST(PlaneKernelReference, MatchesDefinitionAtEveryLength) {
    std::mt19937 rng(77);
    const std::size_t longest = 400;
    std::vector<unsigned char> first(longest + 3), second(longest + 3);
    for (std::size_t count = 0; count <= longest; ++count) {
        for (std::size_t offset = 0; offset < 4; ++offset) {
            for (int kind = 0; kind < 3; ++kind) {
                unsigned char *a = first.data() + offset;
                unsigned char *b = second.data() + offset;
                fill_pair(rng, kind, count, a, b);
                plane_sums start{count * 1000, static_cast<int>(count % 256)};
                ASSERT_TRUE(same_sums(run(accumulate_plane_c, a, b, count, start),
                                      one_at_a_time(a, b, count, start)))
                    << "count " << count << ", offset " << offset << ", kind " << kind;
            }
        }
    }
}

// The variants a build for this target must have: a build that lost one (a
// CMake test that no longer recognises the processor, say) would otherwise only
// show up as fewer tests.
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

TEST(PlaneKernelTable, ReferenceFirstAndMetricUsesBestRunnableVariant) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < plane_kernel_variant_count(); ++i)
        names.emplace_back(plane_kernel_variant_at(i).name);
    ASSERT_EQ(names, expected_variants());

    plane_kernel_variant reference = plane_kernel_variant_at(0);
    EXPECT_EQ(reference.kernel, &accumulate_plane_c);
    EXPECT_TRUE(reference.runnable);

    plane_kernel best = nullptr;
    for (std::size_t i = 0; i < plane_kernel_variant_count(); ++i) {
        plane_kernel_variant v = plane_kernel_variant_at(i);
        EXPECT_NE(v.kernel, nullptr) << v.name;
#if defined(__aarch64__)
        // Advanced SIMD is part of every AArch64 core.
        EXPECT_TRUE(v.runnable) << v.name;
#endif
        if (v.runnable)
            best = v.kernel;
    }
    EXPECT_EQ(active_plane_kernel(), best);
}

} // namespace
