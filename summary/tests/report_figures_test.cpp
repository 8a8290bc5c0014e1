// Pooled figures, checked against values worked out by hand.
#include "report_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// PSNRs of 10, 20 and 30 dB are MSEs of 6502.5, 650.25 and 65.025 (65025 / 10^(PSNR/10)).
TEST(ReportFigures, PoolsFiniteInfiniteAndEmptyFrames) {
    const std::vector<double> psnr = {10, 20, inf, nan, 30, 10};
    const std::vector<unsigned char> ppe = {50, 20, 0, 0, 5, 50};
    plane_figures f = summarise_plane(psnr, ppe);
    EXPECT_EQ(f.frames, 6);
    EXPECT_EQ(f.infinite_frames, 1);
    EXPECT_EQ(f.empty_frames, 1);
    // Mean of the finite ones: (10 + 20 + 30 + 10) / 4.
    EXPECT_DOUBLE_EQ(f.psnr_mean, 17.5);
    // Mean MSE over the five frames with samples: 6502.5 * (1 + 0.1 + 0 + 0.01 + 1) / 5
    // = 6502.5 * 0.422, so the global PSNR is 10 log10(10 / 0.422).
    EXPECT_NEAR(f.psnr_global, 10.0 - 10.0 * std::log10(0.422), 1e-9);
    // Ties go to the first frame.
    EXPECT_EQ(f.psnr_min, 10);
    EXPECT_EQ(f.psnr_min_frame, 0);
    EXPECT_EQ(f.ppe_max, 50);
    EXPECT_EQ(f.ppe_max_frame, 0);
}

TEST(ReportFigures, DegeneratePlanes) {
    struct case_t {
        const char *name;
        std::vector<double> psnr;
        std::vector<unsigned char> ppe;
        double mean, global, min;
        long long min_frame;
        int ppe_max;
        long long ppe_max_frame;
    } cases[] = {
        // Every frame identical: the sequence is identical, no finite PSNR to average.
        {"all identical", {inf, inf, inf}, {0, 0, 0}, nan, inf, inf, 0, 0, 0},
        // No samples anywhere: nothing is defined.
        {"all empty", {nan, nan}, {0, 0}, nan, nan, nan, -1, -1, -1},
        {"no frames", {}, {}, nan, nan, nan, -1, -1, -1},
        // An empty frame 0 is skipped: its PPE of 0 is no peak.
        {"empty first",
         {nan, 30, 20, 20},
         {0, 3, 7, 7},
         70.0 / 3,
         10 - 10 * std::log10(0.07),
         20,
         2,
         7,
         2},
        {"one frame", {48.130804}, {1}, 48.130804, 48.130804, 48.130804, 0, 1, 0},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.name);
        plane_figures f = summarise_plane(c.psnr, c.ppe);
        auto same = [](double got, double want) {
            if (std::isnan(want))
                return std::isnan(got);
            if (std::isinf(want))
                return got == want;
            return std::fabs(got - want) < 1e-9;
        };
        EXPECT_PRED2(same, f.psnr_mean, c.mean);
        EXPECT_PRED2(same, f.psnr_global, c.global);
        EXPECT_PRED2(same, f.psnr_min, c.min);
        EXPECT_EQ(f.psnr_min_frame, c.min_frame);
        EXPECT_EQ(f.ppe_max, c.ppe_max);
        EXPECT_EQ(f.ppe_max_frame, c.ppe_max_frame);
    }
}

TEST(ReportFigures, MeanIsExactOverLongReports) {
    // Summed as doubles, ten times 0.1 is not 1; the printed values are exact
    // millionths and their mean must be too.
    const std::vector<double> psnr(10, 0.1);
    const std::vector<unsigned char> ppe(10, 255);
    EXPECT_EQ(summarise_plane(psnr, ppe).psnr_mean, 0.1);
}

// The largest sums a report can lead to: frame numbers have at most 18
// digits, so a plane has at most 10^18 frames, each with a PSNR of at most
// largest_psnr_millionths (or 0 dB, the largest MSE). Summed in one 64-bit
// word the millionths would overflow after 8 * 10^10 such frames.
TEST(ReportFigures, NoFigureOverflowsAtTheBounds) {
    const long long most_frames = 1000000000000000000LL; // 10^18
    const unsigned long long carry = 1ULL << 62;
    struct case_t {
        long long millionths;
        double psnr;
    } cases[] = {{largest_psnr_millionths, 114.357403}, {0, 0.0}, {1, 0.000001}};
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.psnr);
        // The state after 10^18 - 1 frames of the same value, then the last frame.
        plane_accumulator acc;
        // (10^18 - 1) * millionths in two words: with frames = x 2^30 + y,
        // x * millionths 2^30 = (x * millionths / 2^32) 2^62 + (x * millionths % 2^32) 2^30.
        const unsigned long long frames = most_frames - 1;
        const unsigned long long m = static_cast<unsigned long long>(c.millionths);
        const unsigned long long x = frames >> 30, y = frames & ((1ULL << 30) - 1);
        acc.millionths_high = (x * m) >> 32;
        acc.millionths_low = (((x * m) & 0xFFFFFFFFULL) << 30) + y * m;
        if (acc.millionths_low >= carry) {
            acc.millionths_low -= carry;
            ++acc.millionths_high;
        }
        acc.finite_frames = most_frames - 1;
        acc.figures.frames = most_frames - 1;
        acc.figures.psnr_min = c.psnr;
        acc.figures.psnr_min_frame = 0;
        acc.mse_sum = static_cast<double>(most_frames - 1) * 65025.0 / std::pow(10.0, c.psnr / 10);
        add_plane_frame(&acc, most_frames - 1, c.psnr, c.millionths, 255);
        plane_figures f = finish_plane(acc);
        EXPECT_EQ(f.frames, most_frames);
        EXPECT_DOUBLE_EQ(f.psnr_mean, c.psnr);
        EXPECT_NEAR(f.psnr_global, c.psnr, 1e-9);
        EXPECT_EQ(f.psnr_min, c.psnr);
        EXPECT_EQ(f.ppe_max_frame, most_frames - 1);
    }
}

TEST(ReportFigures, CombinesPlanesSixToOneToOne) {
    struct case_t {
        double y, u, v, want;
    } cases[] = {
        // (240 + 48 + 32) / 8 and (180 + 38 + 38) / 8
        {40, 48, 32, 40},
        {30, 38, 38, 32},
        // Identical throughout.
        {inf, inf, inf, inf},
        // Errors somewhere: not identical, and no finite mean either.
        {40, inf, inf, nan},
        {inf, 40, inf, nan},
        // A plane with no samples.
        {40, 48, nan, nan},
        {inf, inf, nan, nan},
    };
    for (const case_t &c : cases) {
        plane_figures planes[3];
        planes[0].psnr_global = c.y;
        planes[1].psnr_global = c.u;
        planes[2].psnr_global = c.v;
        double got = combine_planes(planes);
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(got)) << c.y << " " << c.u << " " << c.v;
        else
            EXPECT_EQ(got, c.want) << c.y << " " << c.u << " " << c.v;
    }
}

// psnr_avg pools the frames' MSEs over all samples, Y weighing 4 to U's and
// V's 1, and only a report without frames has none.
TEST(ReportFigures, PoolsAllSamplesFourToOneToOne) {
    struct case_t {
        const char *name;
        std::vector<std::vector<double>> frames; // Y, U, V PSNR per frame
        double want;
    } cases[] = {
        // MSEs 6.5025 (Y) and 650.25 (U, V): (4 * 6.5025 + 2 * 650.25) / 6 = 221.085.
        {"one frame", {{40, 20, 20}}, 10 * std::log10(65025 / 221.085)},
        // Frame MSEs 6.5025 and 0: their mean, not the mean of two PSNRs (40, inf).
        {"identical frame", {{40, 40, 40}, {inf, inf, inf}}, 10 * std::log10(65025 / 3.25125)},
        // Identical chroma still weighs: Y 6.5025 * 4 / 6.
        {"identical chroma", {{40, inf, inf}}, 10 * std::log10(65025 / (6.5025 * 4 / 6))},
        {"all identical", {{inf, inf, inf}, {inf, inf, inf}}, inf},
        // Chroma without samples weighs nothing: Y alone.
        {"empty chroma", {{30, nan, nan}, {inf, nan, nan}}, 10 * std::log10(65025 / (65.025 / 2))},
        {"no frames", {}, nan},
    };
    for (const case_t &c : cases) {
        report_accumulator acc;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            frame_line line;
            line.frame = static_cast<long long>(i);
            for (int p = 0; p < 3; ++p) {
                line.psnr[p] = c.frames[i][p];
                line.millionths[p] =
                    std::isfinite(c.frames[i][p]) ? std::llround(c.frames[i][p] * 1e6) : 0;
                line.ppe[p] = std::isfinite(c.frames[i][p]) ? 1 : 0;
            }
            add_report_frame(&acc, line);
        }
        const double got = finish_report(acc).psnr_avg;
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(got)) << c.name << ": " << got;
        else if (std::isinf(c.want))
            EXPECT_TRUE(std::isinf(got) && got > 0) << c.name << ": " << got;
        else
            EXPECT_NEAR(got, c.want, 1e-9) << c.name;
    }
}

} // namespace
