// Reading reports back: every form vqmeter writes is accepted, nothing else is.
#include "report_reader.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string numbered_lines(long long count) {
    std::string text;
    for (long long i = 0; i < count; ++i)
        text += report_text_line(i, "40.000000", "41.000000", "42.000000", 3, 3, 3);
    return text;
}

parse_status parse(const std::string &text, report_data *report, parse_problem *problem) {
    return parse_report_text(text.data(), text.size(), report, problem);
}

TEST(ReportReader, AcceptsInfinityNotANumberAndWideFields) {
    std::string text = report_text_line(0, "39.849179", "39.906237", "39.863840", 4, 4, 4) +
                       report_text_line(1, "inf", "inf", "inf", 0, 0, 0) +
                       report_text_line(2, "48.130804", "inf", "0.000000", 1, 0, 255) +
                       report_text_line(3, "100.000000", "108.336803", "0.000000", 1, 1, 255);
    text += "\n\n";
    report_data r;
    parse_problem problem;
    ASSERT_EQ(parse(text, &r, &problem), parse_ok) << problem.reason;
    EXPECT_TRUE(r.has_trailer);
    ASSERT_EQ(r.psnr[0].size(), 4u);
    EXPECT_EQ(r.psnr[0][0], 39.849179);
    EXPECT_EQ(r.psnr[2][0], 39.863840);
    EXPECT_TRUE(std::isinf(r.psnr[0][1]) && r.psnr[0][1] > 0);
    EXPECT_TRUE(std::isinf(r.psnr[1][2]) && r.psnr[1][2] > 0);
    EXPECT_EQ(r.psnr[0][2], 48.130804);
    EXPECT_EQ(r.psnr[0][3], 100.0);
    EXPECT_EQ(r.psnr[1][3], 108.336803);
    EXPECT_EQ(r.psnr[2][3], 0.0);
    EXPECT_EQ(r.ppe[2][2], 255);
    EXPECT_EQ(r.ppe[1][3], 1);
    EXPECT_EQ(r.ppe[2][3], 255);

    // Chroma planes without samples (a frame 1 sample wide or high): both nan
    // in every frame, in either spelling.
    text = report_text_line(0, "30.000000", "-nan", "nan", 9, 0, 0) +
           report_text_line(1, "inf", "nan", "-nan", 0, 0, 0) + "\n\n";
    report_data e;
    ASSERT_EQ(parse(text, &e, &problem), parse_ok) << problem.reason;
    ASSERT_EQ(e.psnr[0].size(), 2u);
    EXPECT_EQ(e.psnr[0][0], 30.0);
    EXPECT_TRUE(std::isinf(e.psnr[0][1]) && e.psnr[0][1] > 0);
    for (int frame = 0; frame < 2; ++frame) {
        EXPECT_TRUE(std::isnan(e.psnr[1][frame])) << frame;
        EXPECT_TRUE(std::isnan(e.psnr[2][frame])) << frame;
    }
    EXPECT_EQ(e.ppe[0][0], 9);
}

TEST(ReportReader, ReadsValuesAsTheCLibraryWould) {
    // Any six-decimal text must come back as the double strtod gives for it.
    // Below 50 dB a PPE of 255 fits, from 50 dB a PPE of 1 (a 2048x2048 luma
    // plane reaches 114.357403 dB with it, a 1024x1024 chroma plane
    // 108.336803 dB, so chroma values above that are taken 50 dB lower).
    std::srand(7);
    std::string text;
    std::vector<std::string> printed[2];
    for (int i = 0; i < 2000; ++i) {
        char value[2][32];
        int ppe[2];
        long long millionths =
            (static_cast<long long>(std::rand()) * 7919) % (largest_psnr_millionths + 1);
        for (int kind = 0; kind < 2; ++kind) {
            long long m = millionths;
            if (kind == 1 && m > 108336803)
                m -= 50000000;
            ppe[kind] = m < 50000000 ? 255 : 1;
            std::snprintf(value[kind], sizeof value[kind], "%lld.%06lld", m / 1000000, m % 1000000);
            printed[kind].push_back(value[kind]);
        }
        text += report_text_line(i, value[0], value[1], value[1], ppe[0], ppe[1], ppe[1]);
    }
    report_data r;
    parse_problem problem;
    ASSERT_EQ(parse(text, &r, &problem), parse_ok) << problem.reason;
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(r.psnr[0][i], std::strtod(printed[0][i].c_str(), nullptr)) << printed[0][i];
        ASSERT_EQ(r.psnr[1][i], std::strtod(printed[1][i].c_str(), nullptr)) << printed[1][i];
    }
}

TEST(ReportReader, FrameNumbersPastThreeDigitsWidenTheirField) {
    report_data r;
    parse_problem problem;
    ASSERT_EQ(parse(numbered_lines(10001) + "\n\n", &r, &problem), parse_ok) << problem.reason;
    EXPECT_EQ(r.psnr[0].size(), 10001u);
}

TEST(ReportReader, TrailerIsOptionalButNoted) {
    const std::string one = report_text_line(0, "40.000000", "-nan", "-nan", 3, 0, 0);
    struct case_t {
        std::string text;
        bool trailer;
        std::size_t frames;
    } cases[] = {
        {"", false, 0},
        {"\n\n", true, 0},
        {"\n", false, 0},
        {one, false, 1},
        {one + "\n", false, 1},
        {one + "\n\n", true, 1},
        // Written in text mode on Windows.
        {"  0: 40.000000 41.000000 42.000000  3 3 3\r\n\r\n\r\n", true, 1},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.text);
        report_data r;
        parse_problem problem;
        ASSERT_EQ(parse(c.text, &r, &problem), parse_ok) << problem.reason;
        EXPECT_EQ(r.has_trailer, c.trailer);
        EXPECT_EQ(r.psnr[0].size(), c.frames);
    }
}

TEST(ReportReader, RefusesWhatVqmeterNeverWrites) {
    const std::string good = numbered_lines(2);
    struct case_t {
        std::string text;
        long long line_number;
        const char *reason;
    } cases[] = {
        {"hello\n", 1, "malformed frame number"},
        {" 0: 40.000000 41.000000 42.000000  3 2 1\n", 1, "malformed frame number"},
        {"000: 40.000000 41.000000 42.000000  3 2 1\n", 1, "malformed frame number"},
        {"  0 40.000000 41.000000 42.000000  3 2 1\n", 1, "no ':'"},
        {good + "  3: 40.000000 41.000000 42.000000  3 2 1\n", 3,
         "frame number 3 where 2 was expected"},
        {"  1: 40.000000 41.000000 42.000000  3 2 1\n", 1, "frame number 1 where 0 was expected"},
        {"  0:40.000000 41.000000 42.000000  3 2 1\n", 1, "malformed Y PSNR"},
        {"  0:  40.000000 41.000000 42.000000  3 2 1\n", 1, "malformed Y PSNR"},
        {"  0:  40.00000 41.000000 42.000000  3 2 1\n", 1, "malformed Y PSNR"},
        {"  0:     40.0e0 41.000000 42.000000  3 2 1\n", 1, "malformed Y PSNR"},
        {"  0: -40.000000 41.000000 42.000000  3 2 1\n", 1, "malformed Y PSNR"},
        {"  0: 40.000000 041.00000 42.000000  3 2 1\n", 1, "malformed U PSNR"},
        {"  0: 40.000000      -inf 42.000000  3 2 1\n", 1, "malformed U PSNR"},
        {"  0: 40.000000 41.000000  3 2 1\n", 1, "malformed V PSNR"},
        {"  0: 40.000000 41.000000 42.000000 3 2 1\n", 1, "malformed Y PPE"},
        {"  0: 40.000000 41.000000 42.000000  3 02 1\n", 1, "malformed U PPE"},
        {"  0: 40.000000 41.000000 42.000000  3 2 256\n", 1, "malformed V PPE"},
        {"  0: 40.000000 41.000000 42.000000  3 2\n", 1, "malformed V PPE"},
        {"  0: 40.000000 41.000000 42.000000  3 2 1 \n", 1, "unexpected text after the V PPE"},
        {"  0: 40.000000 41.000000 42.000000  3 2 1 0\n", 1, "unexpected text after the V PPE"},
        {good + "  2: 40.000000 41.0", 3, "cut short"},
        {good + "\n" + numbered_lines(1), 4, "frame line after an empty line"},
        {good + "\n\n\n", 5, "text after the report's trailer"},
        {good + "\n\n" + good, 5, "text after the report's trailer"},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.text);
        report_data r;
        parse_problem problem;
        EXPECT_EQ(parse(c.text, &r, &problem), parse_bad_line);
        EXPECT_EQ(problem.line_number, c.line_number);
        EXPECT_NE(problem.reason.find(c.reason), std::string::npos) << problem.reason;
    }
}

// Lines no 8-bit plane of up to 2048x2048 samples can give: a PSNR past the
// closest a single difference of 1 gets, PSNRs and PPEs that contradict each
// other, a PSNR outside what its PPE allows, planes without samples where a
// frame always has some, and chroma planes that are empty in some frames only.
// Each once slipped through and produced wrong figures. Each line follows a
// good one, with chroma samples ("with") or without ("thin", a frame 1 sample
// wide); the rows marked accepted are the edges vqmeter does reach.
TEST(ReportReader, RefusesImpossibleLines) {
    const std::string with = numbered_lines(1);
    const std::string thin = report_text_line(0, "30.000000", "nan", "nan", 9, 0, 0);
    struct case_t {
        const char *y, *u, *v;
        int py, pu, pv;
        const char *reason; // nullptr: accepted
        bool after_thin = false;
    } cases[] = {
        // One sample of 2048x2048 off by 1.
        {"114.357403", "inf", "inf", 1, 0, 0, nullptr},
        {"40.000000", "inf", "infinity", 255, 0, 0, nullptr},
        // Every sample off by 255, or by 1.
        {"0.000000", "48.130804", "40.000000", 255, 1, 9, nullptr},
        {"48.130804", "48.130804", "48.130804", 1, 1, 1, nullptr},
        // One sample off by 255: 10 log10(N) for N = 2048x2048, 1024x1024.
        {"66.226599", "60.205999", "60.205999", 255, 255, 255, nullptr},
        // One millionth of slack for the rounding, on either side.
        {"66.226600", "60.206000", "48.130803", 255, 255, 1, nullptr},
        // One sample of 2048 off by 1, or by 255, in a 1-wide frame.
        {"81.244103", "nan", "-nan", 1, 0, 0, nullptr, true},
        {"33.113300", "-nan", "nan", 255, 0, 0, nullptr, true},
        {"inf", "nan", "nan", 0, 0, 0, nullptr, true},
        {"114.357404", "40.000000", "40.000000", 1, 3, 3, "impossible Y plane: PSNR above"},
        {"40.000000", "3083.000000", "40.000000", 3, 1, 3, "impossible U plane: PSNR above"},
        {"40.000000", "40.000000", "999999999.999999", 3, 3, 1, "impossible V plane: PSNR above"},
        {"inf", "40.000000", "40.000000", 255, 3, 3, "impossible Y plane: PSNR inf"},
        {"40.000000", "infinity", "40.000000", 3, 1, 3, "impossible U plane: PSNR inf"},
        {"40.000000", "40.000000", "40.000000", 3, 3, 0,
         "impossible V plane: finite PSNR with PPE 0"},
        {"-nan", "40.000000", "40.000000", 3, 3, 3, "impossible Y plane: PSNR nan"},
        {"40.000000", "40.000000", "nan", 3, 3, 1, "impossible V plane: PSNR nan"},
        // Below what the PPE allows: 20 log10(255 / PPE).
        {"10.000000", "40.000000", "40.000000", 50, 3, 3,
         "impossible Y plane: PSNR below 14.151404, the least a plane whose peak error is 50"},
        {"40.000000", "48.130802", "40.000000", 3, 1, 3,
         "impossible U plane: PSNR below 48.130804"},
        {"40.000000", "40.000000", "42.000000", 3, 3, 2, "impossible V plane: PSNR below 42.110"},
        // Above what one sample off by the PPE gives: 10 log10(65025 N / PPE^2).
        {"66.226601", "40.000000", "40.000000", 255, 3, 3,
         "impossible Y plane: PSNR above 66.226599, the most a plane of at most 4194304 samples"},
        {"40.000000", "60.206001", "40.000000", 3, 255, 3,
         "impossible U plane: PSNR above 60.205999, the most a plane of at most 1048576 samples"},
        {"40.000000", "40.000000", "108.336805", 3, 3, 1,
         "impossible V plane: PSNR above 108.336803"},
        {"81.244105", "nan", "nan", 1, 0, 0,
         "impossible Y plane: PSNR above 81.244103, the most a plane of at most 2048 samples",
         true},
        {"40.000000", "nan", "nan", 255, 0, 0, "impossible Y plane: PSNR above 33.113300", true},
        // A frame always has luma samples.
        {"nan", "nan", "nan", 0, 0, 0, "always has luma samples", true},
        {"-nan", "inf", "inf", 0, 0, 0, "always has luma samples"},
        // U and V always have the same size.
        {"40.000000", "inf", "-nan", 3, 0, 0, "impossible U and V planes"},
        {"40.000000", "nan", "40.000000", 3, 0, 3, "impossible U and V planes"},
        {"40.000000", "nan", "inf", 3, 0, 0, "impossible U and V planes", true},
        // Every frame of a report has the same size.
        {"40.000000", "nan", "nan", 3, 0, 0,
         "chroma planes empty in some frames and not in others"},
        {"40.000000", "inf", "inf", 3, 0, 0, "chroma planes empty in some frames and not in others",
         true},
    };
    for (const case_t &c : cases) {
        // The line after a good one, so that the line number is checked too.
        const std::string line = report_text_line(1, c.y, c.u, c.v, c.py, c.pu, c.pv);
        const std::string text = (c.after_thin ? thin : with) + line;
        SCOPED_TRACE(text);
        report_data r;
        parse_problem problem;
        if (!c.reason) {
            EXPECT_EQ(parse(text, &r, &problem), parse_ok) << problem.reason;
            continue;
        }
        EXPECT_EQ(parse(text, &r, &problem), parse_bad_line);
        EXPECT_EQ(problem.line_number, 2);
        EXPECT_NE(problem.reason.find(c.reason), std::string::npos) << problem.reason;
    }
}

} // namespace
