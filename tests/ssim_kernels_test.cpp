// Checks the SSIM kernels: the reference against SSIM's definition computed
// here from the samples (8x8 windows at a stride of 4, in long double), and
// every instruction-set variant against the reference bit for bit, on random,
// similar and extreme planes of awkward widths, at many start offsets and row
// strides, and between pages that cannot be read. Variants this CPU cannot run
// are reported as skipped, with the reason.
#include <vqmeter/ssim_kernels.h>
#include <vqmeter/ssim_plane.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using vqmeter::active_ssim_kernels;
using vqmeter::ssim_block_sums;
using vqmeter::ssim_blocks_kernel;
using vqmeter::ssim_constants;
using vqmeter::ssim_constants_for_bits;
using vqmeter::ssim_kernel_variant;
using vqmeter::ssim_kernel_variant_at;
using vqmeter::ssim_kernel_variant_count;

namespace {

const std::size_t vector_bytes = 64; // the widest variant's step

// A pair of planes with their own row strides, samples of 8 or 16 bits.
struct plane_pair {
    int width = 0, height = 0;
    bool words = false;
    std::ptrdiff_t first_stride = 0, second_stride = 0; // bytes
    std::vector<unsigned char> first, second;

    int sample_size() const {
        return words ? 2 : 1;
    }
    long long at(const std::vector<unsigned char> &plane, std::ptrdiff_t stride, int x,
                 int y) const {
        const unsigned char *p = plane.data() + y * stride + x * sample_size();
        return words ? p[0] + 256 * p[1] : p[0];
    }
    long long a(int x, int y) const {
        return at(first, first_stride, x, y);
    }
    long long b(int x, int y) const {
        return at(second, second_stride, x, y);
    }
};

// How the samples are made: independent (SSIM near 0), similar like an
// encode (SSIM near 1), words at the ends of the 16-bit range, and 10-bit
// content with a few full-range words here and there (so that the variants'
// narrow integer steps and their wide fallback alternate within a row).
enum content { independent, similar, extreme_words, mostly_narrow };

long long draw(std::mt19937 &rng, content kind, bool words, long long near) {
    const long long top = words ? 65535 : 255;
    switch (kind) {
    case independent:
        return static_cast<long long>(rng() % (top + 1));
    case similar: {
        const long long v = near + static_cast<long long>(rng() % 7) - 3;
        return v < 0 ? 0 : v > top ? top : v;
    }
    case extreme_words:
        return rng() % 2 ? top - static_cast<long long>(rng() % 3)
                         : static_cast<long long>(rng() % 3);
    case mostly_narrow:
        return rng() % 97 == 0 ? top : static_cast<long long>(rng() % 1024);
    }
    return 0;
}

void put(std::vector<unsigned char> &plane, std::ptrdiff_t offset, bool words, long long v) {
    plane[static_cast<std::size_t>(offset)] = static_cast<unsigned char>(v & 0xff);
    if (words)
        plane[static_cast<std::size_t>(offset) + 1] = static_cast<unsigned char>(v >> 8);
}

// Strides of at least a row; `pad` extra bytes make them awkward.
plane_pair make_planes(std::mt19937 &rng, int width, int height, bool words, content kind,
                       std::ptrdiff_t first_pad = 0, std::ptrdiff_t second_pad = 0) {
    plane_pair p;
    p.width = width;
    p.height = height;
    p.words = words;
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(width) * p.sample_size();
    p.first_stride = row + first_pad;
    p.second_stride = row + second_pad;
    p.first.assign(static_cast<std::size_t>(p.first_stride * height + 1), 0);
    p.second.assign(static_cast<std::size_t>(p.second_stride * height + 1), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const long long smooth = words ? (x * 37 + y * 11) % 1024 : (x * 3 + y * 5) % 256;
            const long long va = kind == similar ? smooth : draw(rng, kind, words, smooth);
            const long long vb = draw(rng, kind, words, va);
            put(p.first, y * p.first_stride + x * p.sample_size(), words, va);
            put(p.second, y * p.second_stride + x * p.sample_size(), words, vb);
        }
    }
    return p;
}

// SSIM's definition, from the samples: the windows' mean, each window's sums
// taken over its 8x8 samples directly.
long double ssim_by_definition(const plane_pair &p, int bits) {
    const ssim_constants c = ssim_constants_for_bits(bits);
    long double total = 0;
    long long windows = 0;
    for (int wy = 0; 4 * wy + 8 <= (p.height / 4) * 4; ++wy) {
        for (int wx = 0; 4 * wx + 8 <= (p.width / 4) * 4; ++wx) {
            long double s1 = 0, s2 = 0, ss = 0, s12 = 0;
            for (int y = 4 * wy; y < 4 * wy + 8; ++y) {
                for (int x = 4 * wx; x < 4 * wx + 8; ++x) {
                    const long double va = p.a(x, y), vb = p.b(x, y);
                    s1 += va;
                    s2 += vb;
                    ss += va * va + vb * vb;
                    s12 += va * vb;
                }
            }
            const long double vars = 64 * ss - s1 * s1 - s2 * s2;
            const long double covar = 64 * s12 - s1 * s2;
            total += (2 * s1 * s2 + c.c1) * (2 * covar + c.c2) /
                     ((s1 * s1 + s2 * s2 + c.c1) * (vars + c.c2));
            ++windows;
        }
    }
    return windows ? total / windows : NAN;
}

// Block sums into storage the test owns.
struct block_row {
    std::vector<double> storage;
    ssim_block_sums sums{};
    explicit block_row(std::size_t blocks, double fill = -1) : storage(4 * blocks + 4, fill) {
        double *at = storage.data();
        sums = {at, at + blocks + 1, at + 2 * (blocks + 1), at + 3 * (blocks + 1)};
    }
    std::vector<double> values(std::size_t blocks) const {
        std::vector<double> v;
        for (const double *array : {sums.s1, sums.s2, sums.ss, sums.s12})
            v.insert(v.end(), array, array + blocks + 1); // one past: must stay untouched
        return v;
    }
};

std::vector<double> blocks_of(ssim_blocks_kernel kernel, const plane_pair &p, int row,
                              std::size_t blocks) {
    block_row out(blocks);
    kernel(p.first.data() + 4 * row * p.first_stride, p.first_stride,
           p.second.data() + 4 * row * p.second_stride, p.second_stride, blocks, &out.sums);
    return out.values(blocks);
}

// A whole plane through the accumulator, band by band: its sum of window
// values and its windows.
struct plane_result {
    double sum;
    std::int64_t windows;
};

plane_result plane_ssim(const ssim_kernel_variant &kernels, const plane_pair &p, int bits) {
    vqmeter::ssim_accumulator acc;
    vqmeter::ssim_start(&acc, p.width);
    for (int band = 0; 4 * band + 4 <= p.height; ++band)
        vqmeter::ssim_add_band(kernels, &acc,
                               {p.first.data() + 4 * band * p.first_stride, p.first_stride,
                                p.second.data() + 4 * band * p.second_stride, p.second_stride,
                                p.words},
                               ssim_constants_for_bits(bits));
    return {acc.sum, acc.windows};
}

// The bits of a double, so that two results compare as the same rounding
// (NaN and -0 included) rather than as equal values.
std::uint64_t bits_of(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

::testing::AssertionResult same_bits(const std::vector<double> &got,
                                     const std::vector<double> &want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
    for (std::size_t i = 0; i < got.size(); ++i)
        if (bits_of(got[i]) != bits_of(want[i]))
            return ::testing::AssertionFailure()
                   << "element " << i << ": got " << got[i] << ", want " << want[i];
    return ::testing::AssertionSuccess();
}

const int depths[] = {8, 10, 12, 16};

TEST(SsimReference, BlocksAreTheSumsOfTheirSamples) {
    std::mt19937 rng(5);
    for (bool words : {false, true}) {
        for (content kind : {independent, similar, extreme_words}) {
            const plane_pair p = make_planes(rng, 37, 8, words, kind, 3, 5);
            const ssim_kernel_variant reference = ssim_kernel_variant_at(0);
            for (int row = 0; row < 2; ++row) {
                const std::vector<double> got =
                    blocks_of(words ? reference.blocks16 : reference.blocks8, p, row, 9);
                for (std::size_t k = 0; k < 9; ++k) {
                    long long s1 = 0, s2 = 0, ss = 0, s12 = 0;
                    for (int y = 4 * row; y < 4 * row + 4; ++y) {
                        for (int x = 4 * static_cast<int>(k); x < 4 * static_cast<int>(k) + 4;
                             ++x) {
                            s1 += p.a(x, y);
                            s2 += p.b(x, y);
                            ss += p.a(x, y) * p.a(x, y) + p.b(x, y) * p.b(x, y);
                            s12 += p.a(x, y) * p.b(x, y);
                        }
                    }
                    EXPECT_EQ(got[k], static_cast<double>(s1)) << "block " << k;
                    EXPECT_EQ(got[10 + k], static_cast<double>(s2)) << "block " << k;
                    EXPECT_EQ(got[20 + k], static_cast<double>(ss)) << "block " << k;
                    EXPECT_EQ(got[30 + k], static_cast<double>(s12)) << "block " << k;
                }
                EXPECT_EQ(got[9], -1) << "the reference wrote past its last block";
            }
        }
    }
}

// The plane's SSIM through the reference against the definition, on sizes
// that leave columns and rows outside every window, at every depth.
TEST(SsimReference, PlaneMatchesDefinition) {
    std::mt19937 rng(6);
    const int sizes[][2] = {{8, 8},   {9, 11},  {11, 9},  {12, 8},   {15, 17},
                            {16, 16}, {33, 21}, {64, 36}, {250, 30}, {7, 40}};
    for (const auto &size : sizes) {
        for (int bits : depths) {
            for (content kind : {independent, similar}) {
                const plane_pair p = make_planes(rng, size[0], size[1], bits > 8, kind, 1, 0);
                const plane_result result = plane_ssim(ssim_kernel_variant_at(0), p, bits);
                const std::int64_t windows = vqmeter::ssim_window_count(size[0], size[1]);
                EXPECT_EQ(result.windows, windows);
                const long double want = ssim_by_definition(p, bits);
                if (windows == 0) {
                    EXPECT_TRUE(std::isnan(static_cast<double>(want)));
                    continue;
                }
                const double got = result.sum / static_cast<double>(windows);
                EXPECT_NEAR(got, static_cast<double>(want), 1e-12)
                    << size[0] << "x" << size[1] << ", " << bits << " bits, kind " << kind;
            }
        }
    }
}

TEST(SsimReference, WindowCountsAndConstants) {
    EXPECT_EQ(vqmeter::ssim_window_count(1920, 1080), 479 * 269);
    EXPECT_EQ(vqmeter::ssim_window_count(1000, 562), 249 * 139);
    EXPECT_EQ(vqmeter::ssim_window_count(7, 100), 0);
    EXPECT_EQ(vqmeter::ssim_window_count(8, 8), 1);
    EXPECT_EQ(vqmeter::ssim_window_count(11, 11), 1);
    EXPECT_EQ(vqmeter::ssim_window_count(0, 0), 0);
    const ssim_constants eight = ssim_constants_for_bits(8);
    EXPECT_EQ(eight.c1, 416);
    EXPECT_EQ(eight.c2, 235963);
    const ssim_constants ten = ssim_constants_for_bits(10);
    EXPECT_NEAR(ten.c1, 0.0001 * 1023 * 1023 * 64, 1e-9);
    EXPECT_NEAR(ten.c2, 0.0009 * 1023 * 1023 * 64 * 63, 1e-6);
}

class SsimKernelVariant : public ::testing::TestWithParam<std::size_t> {
  protected:
    void SetUp() override {
        variant = ssim_kernel_variant_at(GetParam());
        if (!variant.runnable)
            GTEST_SKIP() << "this CPU, or its operating system, does not support " << variant.name;
    }

    ssim_kernel_variant variant{};
    const ssim_kernel_variant reference = ssim_kernel_variant_at(0);
};

// Every block count up to a few of the widest steps, at every start offset of
// the first plane within a vector and a spread of the second's, with row
// strides that are not multiples of anything.
TEST_P(SsimKernelVariant, BlocksAtEveryCountAndOffset) {
    std::mt19937 rng(11);
    const std::ptrdiff_t second_offsets[] = {0, 1, 2, 31, 63};
    for (bool words : {false, true}) {
        for (std::size_t blocks = 0; blocks <= 40; ++blocks) {
            const content kind = static_cast<content>(blocks % 4);
            for (std::ptrdiff_t first_offset = 0; first_offset < 64;
                 first_offset += words ? 1 : 3) {
                const std::ptrdiff_t second_offset = second_offsets[blocks % 5];
                // The offsets become extra bytes before each plane's first row.
                plane_pair p = make_planes(rng, static_cast<int>(4 * blocks + 3), 4, words,
                                           words && kind == mostly_narrow ? mostly_narrow : kind,
                                           1 + first_offset % 5, 7);
                p.first.insert(p.first.begin(), static_cast<std::size_t>(first_offset), 0);
                p.second.insert(p.second.begin(), static_cast<std::size_t>(second_offset), 0);
                block_row want(blocks), got(blocks);
                const unsigned char *a = p.first.data() + first_offset;
                const unsigned char *b = p.second.data() + second_offset;
                (words ? reference.blocks16 : reference.blocks8)(
                    a, p.first_stride, b, p.second_stride, blocks, &want.sums);
                (words ? variant.blocks16 : variant.blocks8)(a, p.first_stride, b, p.second_stride,
                                                             blocks, &got.sums);
                ASSERT_TRUE(same_bits(got.values(blocks), want.values(blocks)))
                    << (words ? "16" : "8") << "-bit, " << blocks << " blocks, offsets "
                    << first_offset << " and " << second_offset;
            }
        }
    }
}

// Windows from the blocks of real planes, every count up to a few steps, with
// each depth's constants: the same doubles, bit for bit.
TEST_P(SsimKernelVariant, WindowsAtEveryCount) {
    std::mt19937 rng(12);
    for (std::size_t windows = 0; windows <= 40; ++windows) {
        for (int bits : depths) {
            const plane_pair p = make_planes(rng, static_cast<int>(4 * windows + 4), 8, bits > 8,
                                             static_cast<content>(windows % 3));
            const ssim_blocks_kernel blocks = bits > 8 ? reference.blocks16 : reference.blocks8;
            block_row top(windows + 1), bottom(windows + 1);
            blocks(p.first.data(), p.first_stride, p.second.data(), p.second_stride, windows + 1,
                   &top.sums);
            blocks(p.first.data() + 4 * p.first_stride, p.first_stride,
                   p.second.data() + 4 * p.second_stride, p.second_stride, windows + 1,
                   &bottom.sums);
            const ssim_constants c = ssim_constants_for_bits(bits);
            std::vector<double> want(windows + 1, -7), got(windows + 1, -7);
            reference.windows(&top.sums, &bottom.sums, windows, c.c1, c.c2, want.data());
            variant.windows(&top.sums, &bottom.sums, windows, c.c1, c.c2, got.data());
            ASSERT_TRUE(same_bits(got, want)) << windows << " windows, " << bits << " bits";
        }
    }
}

// Whole planes of awkward sizes and strides, band by band: the same sum,
// bit for bit.
TEST_P(SsimKernelVariant, PlanesOfAwkwardSizes) {
    std::mt19937 rng(13);
    const int sizes[][2] = {{8, 8},     {9, 13},   {35, 8},    {129, 17},
                            {1000, 20}, {683, 12}, {260, 260}, {4 * 65 + 2, 9}};
    for (const auto &size : sizes) {
        for (int bits : depths) {
            for (content kind : {independent, similar, mostly_narrow}) {
                const plane_pair p = make_planes(rng, size[0], size[1], bits > 8, kind, 5, 2);
                EXPECT_TRUE(same_bits({plane_ssim(variant, p, bits).sum},
                                      {plane_ssim(reference, p, bits).sum}))
                    << size[0] << "x" << size[1] << ", " << bits << " bits, kind " << kind;
            }
        }
    }
}

// The planes of a band may be the last bytes before a page that cannot be
// read, or start right after one: a kernel must touch nothing outside its
// blocks' samples, and the window kernel nothing past its blocks' sums.
TEST_P(SsimKernelVariant, BandsBetweenUnreadablePages) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void *area =
        mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    auto *pages = static_cast<unsigned char *>(area);
    unsigned char *readable = pages + page;
    std::mt19937 rng(14);
    for (std::size_t i = 0; i < page; ++i)
        readable[i] = static_cast<unsigned char>(rng());
    ASSERT_EQ(mprotect(pages, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(pages + 2 * page, page, PROT_NONE), 0);
    for (bool words : {false, true}) {
        const std::size_t size = words ? 2 : 1;
        for (std::size_t blocks = 1; blocks <= 3 * vector_bytes / 4; ++blocks) {
            const auto stride = static_cast<std::ptrdiff_t>(4 * blocks * size);
            const std::size_t band = 4 * static_cast<std::size_t>(stride);
            if (band > page)
                break;
            for (const unsigned char *at : {readable, readable + page - band}) {
                block_row want(blocks), got(blocks);
                (words ? reference.blocks16 : reference.blocks8)(at, stride, at, stride, blocks,
                                                                 &want.sums);
                (words ? variant.blocks16 : variant.blocks8)(at, stride, at, stride, blocks,
                                                             &got.sums);
                EXPECT_TRUE(same_bits(got.values(blocks), want.values(blocks)))
                    << blocks << " blocks of " << size << "-byte samples";
            }
        }
    }
    // Block sums ending on the page's last double.
    auto *doubles = reinterpret_cast<double *>(readable);
    const std::size_t room = page / sizeof(double);
    for (std::size_t i = 0; i < room; ++i)
        doubles[i] = static_cast<double>(rng() % 100000);
    for (std::size_t windows = 0; windows < 40; ++windows) {
        // Four arrays of windows + 1 sums for each row, the bottom row's last
        // one ending on the last double of the page.
        const std::size_t n = windows + 1;
        double *end = doubles + room;
        const ssim_block_sums bottom = {end - 4 * n, end - 3 * n, end - 2 * n, end - n};
        const ssim_block_sums top = {doubles, doubles + n, doubles + 2 * n, doubles + 3 * n};
        std::vector<double> want(windows), got(windows);
        reference.windows(&top, &bottom, windows, 416, 235963, want.data());
        variant.windows(&top, &bottom, windows, 416, 235963, got.data());
        EXPECT_TRUE(same_bits(got, want)) << windows << " windows";
    }
    munmap(area, 3 * page);
}

std::string variant_name(const ::testing::TestParamInfo<std::size_t> &info) {
    return ssim_kernel_variant_at(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(AllVariants, SsimKernelVariant,
                         ::testing::Range<std::size_t>(1, ssim_kernel_variant_count()),
                         variant_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SsimKernelVariant);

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

TEST(SsimKernelTable, ReferenceFirstAndRunUsesBestRunnableVariant) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < ssim_kernel_variant_count(); ++i)
        names.emplace_back(ssim_kernel_variant_at(i).name);
    ASSERT_EQ(names, expected_variants());
    const ssim_kernel_variant reference = ssim_kernel_variant_at(0);
    EXPECT_EQ(reference.blocks8, &vqmeter::ssim_blocks8_c);
    EXPECT_EQ(reference.blocks16, &vqmeter::ssim_blocks16_c);
    EXPECT_EQ(reference.windows, &vqmeter::ssim_windows_c);
    const char *best = nullptr;
    for (std::size_t i = 0; i < ssim_kernel_variant_count(); ++i)
        if (ssim_kernel_variant_at(i).runnable)
            best = ssim_kernel_variant_at(i).name;
    EXPECT_STREQ(active_ssim_kernels().name, best);
}

} // namespace
