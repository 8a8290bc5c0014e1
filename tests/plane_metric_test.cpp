#include <vqmeter/plane_metric.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using vqmeter::compare_plane;
using vqmeter::plane_stats;
using vqmeter::psnr_from_sum;

namespace {

// The PSNR as the report shows it.
std::string report_field(double psnr) {
    char text[64];
    std::snprintf(text, sizeof text, "%9.6f", psnr);
    return text;
}

plane_stats score(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b,
                  int columns, int rows) {
    plane_stats s{-1.0, -1};
    compare_plane(a.data(), b.data(), columns, rows, &s);
    return s;
}

TEST(PlaneMetric, KnownFigures) {
    struct Case {
        const char *name;
        int columns, rows;
        int first, second; // every sample of each plane
        int odd_one_out;   // index where the second plane has `first + 1` instead, or -1
        const char *psnr;
        int ppe;
    } cases[] = {
        {"every sample 255 apart", 8, 8, 0, 255, -1, " 0.000000", 255},
        {"every sample 255 apart, reversed", 8, 8, 255, 0, -1, " 0.000000", 255},
        {"every sample 1 apart", 7, 5, 100, 101, -1, "48.130804", 1},
        {"one sample of 256 is 1 apart", 16, 16, 50, 50, 77, "72.213203", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = static_cast<std::size_t>(c.columns) * c.rows;
        std::vector<unsigned char> a(n, static_cast<unsigned char>(c.first));
        std::vector<unsigned char> b(n, static_cast<unsigned char>(c.second));
        if (c.odd_one_out >= 0)
            b[static_cast<std::size_t>(c.odd_one_out)] = static_cast<unsigned char>(c.first + 1);
        plane_stats s = score(a, b, c.columns, c.rows);
        EXPECT_EQ(report_field(s.psnr), c.psnr);
        EXPECT_EQ(s.ppe, c.ppe);
    }
}

TEST(PlaneMetric, IdenticalPlaneIsInfiniteAndEmptyPlaneIsNotANumber) {
    std::vector<unsigned char> a(64, 9);
    plane_stats same = score(a, a, 8, 8);
    EXPECT_TRUE(std::isinf(same.psnr) && same.psnr > 0);
    EXPECT_EQ(same.ppe, 0);

    for (auto dims : {std::pair<int, int>{0, 8}, {8, 0}, {0, 0}}) {
        plane_stats none = score(a, a, dims.first, dims.second);
        EXPECT_TRUE(std::isnan(none.psnr));
        EXPECT_EQ(none.ppe, 0);
    }
}

// Every length around the four-at-a-time loop, at unaligned starts, against a
// plain one-sample-at-a-time computation of the same figures.
TEST(PlaneMetric, EveryLengthMatchesPlainLoop) {
    std::mt19937 rng(12345);
    std::vector<unsigned char> a(600), b(600);
    for (int n = 1; n <= 300; ++n) {
        for (int offset = 0; offset < 4; ++offset) {
            for (std::size_t i = 0; i < a.size(); ++i) {
                a[i] = static_cast<unsigned char>(rng());
                // Mostly small differences so that the peak is not always 255.
                b[i] = static_cast<unsigned char>(a[i] + static_cast<int>(rng() % 21) - 10);
            }
            // Put the largest difference at the last sample sometimes: the tail loop must see it.
            if (offset == 3)
                b[static_cast<std::size_t>(offset + n - 1)] =
                    static_cast<unsigned char>(a[static_cast<std::size_t>(offset + n - 1)] ^ 0x80);
            unsigned long long sum = 0;
            int peak = 0;
            for (int i = 0; i < n; ++i) {
                int d = std::abs(a[static_cast<std::size_t>(offset + i)] -
                                 b[static_cast<std::size_t>(offset + i)]);
                sum += static_cast<unsigned long long>(d * d);
                peak = std::max(peak, d);
            }
            plane_stats s;
            compare_plane(a.data() + offset, b.data() + offset, n, 1, &s);
            ASSERT_EQ(s.ppe, peak) << "n=" << n << " offset=" << offset;
            double expected = 10.0 * std::log10(65025.0 / (static_cast<double>(sum) / n));
            ASSERT_EQ(s.psnr, expected) << "n=" << n << " offset=" << offset;
            // Rows play no part: the same samples as n rows of one column score the same.
            plane_stats t;
            compare_plane(a.data() + offset, b.data() + offset, 1, n, &t);
            ASSERT_EQ(t.ppe, s.ppe);
            ASSERT_EQ(t.psnr, s.psnr);
        }
    }
}

TEST(PlaneMetric, InputOrderDoesNotMatter) {
    std::mt19937 rng(7);
    std::vector<unsigned char> a(1000), b(1000);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<unsigned char>(rng());
        b[i] = static_cast<unsigned char>(rng());
    }
    plane_stats ab = score(a, b, 40, 25);
    plane_stats ba = score(b, a, 40, 25);
    EXPECT_EQ(ab.psnr, ba.psnr);
    EXPECT_EQ(ab.ppe, ba.ppe);
}

// 2048 x 2048 x 65025 does not fit 32 bits; a truncated sum would show a
// positive PSNR here instead of exactly 0.
TEST(PlaneMetric, LargestPlaneSumIsExact) {
    std::vector<unsigned char> zeros(2048 * 2048, 0), full(2048 * 2048, 255);
    plane_stats s = score(zeros, full, 2048, 2048);
    EXPECT_EQ(s.psnr, 0.0);
    EXPECT_EQ(s.ppe, 255);
    EXPECT_EQ(psnr_from_sum(2048ULL * 2048 * 65025, 2048LL * 2048), 0.0);
}

} // namespace
