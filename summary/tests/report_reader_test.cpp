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
        text += report_text_line(i, "40.000000", "41.000000", "42.000000", 3, 2, 1);
    return text;
}

parse_status parse(const std::string &text, report_data *report, parse_problem *problem) {
    return parse_report_text(text.data(), text.size(), report, problem);
}

TEST(ReportReader, AcceptsInfinityNotANumberAndWideFields) {
    std::string text = report_text_line(0, "39.849179", "39.906237", "39.863840", 4, 4, 4) +
                       report_text_line(1, "inf", "inf", "inf", 0, 0, 0) +
                       report_text_line(2, "48.130804", "-nan", "nan", 255, 0, 0) +
                       report_text_line(3, "100.000000", "112.345678", "0.000000", 1, 1, 255);
    text += "\n\n";
    report_data r;
    parse_problem problem;
    ASSERT_EQ(parse(text, &r, &problem), parse_ok) << problem.reason;
    EXPECT_TRUE(r.has_trailer);
    ASSERT_EQ(r.psnr[0].size(), 4u);
    EXPECT_EQ(r.psnr[0][0], 39.849179);
    EXPECT_EQ(r.psnr[2][0], 39.863840);
    EXPECT_TRUE(std::isinf(r.psnr[0][1]) && r.psnr[0][1] > 0);
    EXPECT_TRUE(std::isnan(r.psnr[1][2]));
    EXPECT_TRUE(std::isnan(r.psnr[2][2]));
    EXPECT_EQ(r.psnr[0][3], 100.0);
    EXPECT_EQ(r.psnr[1][3], 112.345678);
    EXPECT_EQ(r.psnr[2][3], 0.0);
    EXPECT_EQ(r.ppe[0][2], 255);
    EXPECT_EQ(r.ppe[1][3], 1);
    EXPECT_EQ(r.ppe[2][3], 255);
}

TEST(ReportReader, ReadsValuesAsTheCLibraryWould) {
    // Any six-decimal text must come back as the double strtod gives for it.
    std::srand(7);
    std::string text;
    std::vector<std::string> printed;
    for (int i = 0; i < 2000; ++i) {
        char value[32];
        long long millionths =
            (static_cast<long long>(std::rand()) * 7919) % (largest_psnr_millionths + 1);
        std::snprintf(value, sizeof value, "%lld.%06lld", millionths / 1000000,
                      millionths % 1000000);
        printed.push_back(value);
        text += report_text_line(i, value, value, value, 1, 1, 1);
    }
    report_data r;
    parse_problem problem;
    ASSERT_EQ(parse(text, &r, &problem), parse_ok) << problem.reason;
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(r.psnr[1][i], std::strtod(printed[i].c_str(), nullptr)) << printed[i];
}

TEST(ReportReader, FrameNumbersPastThreeDigitsWidenTheirField) {
    report_data r;
    parse_problem problem;
    ASSERT_EQ(parse(numbered_lines(10001) + "\n\n", &r, &problem), parse_ok) << problem.reason;
    EXPECT_EQ(r.psnr[0].size(), 10001u);
}

TEST(ReportReader, TrailerIsOptionalButNoted) {
    const std::string one = report_text_line(0, "40.000000", "inf", "-nan", 1, 0, 0);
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
        {"  0: 40.000000 41.000000 42.000000  3 2 1\r\n\r\n\r\n", true, 1},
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
// closest a single difference of 1 gets, and PSNRs and PPEs that contradict
// each other. Each once slipped through and produced wrong figures.
TEST(ReportReader, RefusesImpossibleLines) {
    struct case_t {
        const char *y, *u, *v;
        int py, pu, pv;
        const char *reason; // nullptr: accepted
    } cases[] = {
        {"114.357403", "inf", "-nan", 1, 0, 0, nullptr},
        {"40.000000", "nan", "infinity", 255, 0, 0, nullptr},
        {"0.000000", "48.130804", "40.000000", 255, 1, 9, nullptr},
        {"114.357404", "40.000000", "40.000000", 1, 1, 1, "impossible Y plane: PSNR above"},
        {"40.000000", "3083.000000", "40.000000", 1, 1, 1, "impossible U plane: PSNR above"},
        {"40.000000", "40.000000", "999999999.999999", 1, 1, 1, "impossible V plane: PSNR above"},
        {"inf", "40.000000", "40.000000", 255, 1, 1, "impossible Y plane: PSNR inf"},
        {"40.000000", "infinity", "40.000000", 1, 1, 1, "impossible U plane: PSNR inf"},
        {"40.000000", "40.000000", "40.000000", 1, 1, 0,
         "impossible V plane: finite PSNR with PPE 0"},
        {"-nan", "40.000000", "40.000000", 3, 1, 1, "impossible Y plane: PSNR nan"},
        {"40.000000", "40.000000", "nan", 1, 1, 1, "impossible V plane: PSNR nan"},
    };
    for (const case_t &c : cases) {
        // The line after a good one, so that the line number is checked too.
        const std::string line = report_text_line(1, c.y, c.u, c.v, c.py, c.pu, c.pv);
        SCOPED_TRACE(line);
        report_data r;
        parse_problem problem;
        if (!c.reason) {
            EXPECT_EQ(parse(numbered_lines(1) + line, &r, &problem), parse_ok) << problem.reason;
            continue;
        }
        EXPECT_EQ(parse(numbered_lines(1) + line, &r, &problem), parse_bad_line);
        EXPECT_EQ(problem.line_number, 2);
        EXPECT_NE(problem.reason.find(c.reason), std::string::npos) << problem.reason;
    }
}

} // namespace
