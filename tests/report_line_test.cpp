/*
 * Checks that format_report_line writes, byte for byte, the same line that snprintf writes with
 * the report's format string. with_printf builds the expected line and formatted builds the actual
 * one, both in a buffer of report_line_capacity bytes, so the two strings can be compared
 * directly. One test crosses edge values (signed zeros, infinities, NaNs, the largest doubles,
 * exact decimal ties, extreme frame numbers and peaks); the other feeds 200000 random PSNR triples
 * of the kinds the metric produces.
 */
#include "report_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

using vqmeter::format_report_line;
using vqmeter::plane_stats;
using vqmeter::report_line_capacity;

namespace {

// The expected line, sized by the length snprintf returns rather than by a terminating zero.
std::string with_printf(long long frame, const plane_stats p[3]) {
    char text[report_line_capacity];
    int n = std::snprintf(text, sizeof text, "%3lld: %9.6f %9.6f %9.6f  %d %d %d\n", frame,
                          p[0].psnr, p[1].psnr, p[2].psnr, p[0].ppe, p[1].ppe, p[2].ppe);
    return std::string(text, static_cast<std::size_t>(n));
}

std::string formatted(long long frame, const plane_stats p[3]) {
    char text[report_line_capacity];
    // format_report_line returns the number of bytes it wrote, and that count alone sets the
    // string's length, so the function need not add a terminating zero.
    return std::string(text, format_report_line(text, frame, p));
}

TEST(ReportLine, SameBytesAsPrintfForSpecialValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double values[] = {0.0,
                             -0.0,
                             48.130804,
                             72.2132034,
                             102.316203,
                             999.9999995,
                             0.0078125, // a tie at the 7th decimal: printf rounds it to even
                             0.0234375,
                             1e-7,
                             5e-7,
                             123456.789,
                             inf,
                             -inf,
                             nan,
                             -nan,
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min()};
    const long long frames[] = {0,
                                7,
                                99,
                                999,
                                1000,
                                123456789,
                                -1,
                                std::numeric_limits<long long>::max(),
                                std::numeric_limits<long long>::min()};
    const int peaks[] = {0, 1, 9, 10, 255, -1, std::numeric_limits<int>::min()};
    // k moves on with every case, so each plane meets a different peak and the second plane a
    // different value: k % 7 and k % 18 stay within the 7 peaks and 18 values. The third plane
    // takes -v, so the negative of each value is formatted too.
    std::size_t k = 0;
    for (long long frame : frames) {
        for (double v : values) {
            plane_stats p[3] = {
                {v, peaks[k % 7]}, {values[k % 18], peaks[(k + 3) % 7]}, {-v, peaks[(k + 5) % 7]}};
            ++k;
            ASSERT_EQ(formatted(frame, p), with_printf(frame, p))
                << "frame " << frame << " v " << v;
        }
    }
}

TEST(ReportLine, SameBytesAsPrintfForRandomPsnrs) {
    std::mt19937_64 rng(2024);
    std::uniform_real_distribution<double> psnr(0.0, 130.0);
    for (int i = 0; i < 200000; ++i) {
        // Values on a 2^-20 grid hit exact decimal ties often; the rest are arbitrary.
        double y = psnr(rng);
        // u is rounded down to a multiple of 2^-20, which has a finite binary fraction and so
        // often lands exactly on a rounding tie. For example, 0.0078125 is 2^-7 and sits halfway
        // between two 6-decimal results.
        double u = std::ldexp(std::floor(std::ldexp(psnr(rng), 20)), -20);
        // A PSNR computed as the metric does, from a sum of squares between 1 and 4000000 over
        // 2048 samples.
        double v = 10.0 * std::log10(65025.0 / (static_cast<double>(rng() % 4000000 + 1) / 2048.0));
        plane_stats p[3] = {{y, static_cast<int>(rng() % 256)},
                            {u, static_cast<int>(rng() % 256)},
                            {v, static_cast<int>(rng() % 256)}};
        long long frame = static_cast<long long>(rng() % 100000);
        ASSERT_EQ(formatted(frame, p), with_printf(frame, p)) << y << ' ' << u << ' ' << v;
    }
}

} // namespace
