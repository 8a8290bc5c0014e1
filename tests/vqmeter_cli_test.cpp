// The executable as a user meets it: messages, exit statuses and the report file.
#include "plane_metric.h"
#include "sequence_gen.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const std::string usage_text = "\nCalculates PSNR and PPE of two YUV files:\nUsage:\n"
                               " vqmeter width height imgfile1 imgfile2 outfile\n";

run_result vqmeter(const std::vector<std::string> &args) {
    return run_program(VQMETER_EXE, args);
}

class VqmeterCli : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_scratch_dir();
        // Two frames of 4 x 4 whose luma differs by 1 everywhere.
        one = dir + "/one.yuv";
        two = dir + "/two.yuv";
        std::string a = std::string(16, '\x10') + std::string(8, '\x80');
        std::string b = std::string(16, '\x11') + std::string(8, '\x80');
        write_file(one, a + a);
        write_file(two, b + b);
        report = dir + "/report.txt";
    }
    std::string dir, one, two, report;
};

TEST_F(VqmeterCli, SuccessPrintsNothingAndWritesTheReport) {
    write_file(report, "old contents that must go away\n");
    run_result r = vqmeter({"4", "4", one, two, report});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(report), "  0: 48.130804       inf       inf  1 0 0\n"
                                 "  1: 48.130804       inf       inf  1 0 0\n\n\n");
}

TEST_F(VqmeterCli, OperandsThatGiveNoFrameStillSucceed) {
    for (const char *width : {"0", "abc"}) {
        SCOPED_TRACE(width);
        run_result r = vqmeter({width, "4", one, two, report});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(report), "\n\n");
    }
    // Leading blanks, a sign and trailing letters: " +4px" is 4.
    run_result r = vqmeter({" +4px", "4rows", one, two, report});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(report).substr(0, 5), "  0: ");
}

TEST_F(VqmeterCli, BadCommandLinePrintsUsageAndOpensNothing) {
    const std::vector<std::vector<std::string>> command_lines = {
        {},
        {"4", "4", one, two},
        {"4", "4", one, two, report, "extra"},
        {"2049", "4", one, two, report},
        {"4", "2049", one, two, report},
        {"-1", "4", one, two, report},
        {"4", "-1", one, two, report},
        {"4294967312", "4", one, two, report},
        {"4", "-4294967295", one, two, report},
    };
    for (const auto &args : command_lines) {
        run_result r = vqmeter(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, usage_text);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(file_exists(report));
    }
    // The largest size is accepted.
    EXPECT_EQ(vqmeter({"2048", "2048", one, two, report}).status, 0);
}

TEST_F(VqmeterCli, FailuresPrintTheirMessage) {
    mkdir((dir + "/sub").c_str(), 0700);
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {"missing first input", {"4", "4", dir + "/none", two, report}, "Input file not found.\n"},
        {"missing second input", {"4", "4", one, dir + "/none", report}, "Input file not found.\n"},
        {"report in a missing directory",
         {"4", "4", one, two, dir + "/no/such/report"},
         "Couldn't create output file.\n"},
        {"directory as report",
         {"4", "4", one, two, dir + "/sub"},
         "Couldn't create output file.\n"},
        {"directory as first input",
         {"4", "4", dir + "/sub", two, report},
         "Couldn't read input file.\n"},
        {"directory as second input",
         {"4", "4", one, dir + "/sub", report},
         "Couldn't read input file.\n"},
        {"full disk", {"4", "4", one, two, "/dev/full"}, "Couldn't write output file.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = vqmeter(c.args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, c.message);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(VqmeterCli, MissingInputLeavesExistingReportUntouched) {
    write_file(report, "a report from an earlier run\n");
    run_result r = vqmeter({"4", "4", one, dir + "/none", report});
    EXPECT_EQ(r.out, "Input file not found.\n");
    EXPECT_EQ(read_file(report), "a report from an earlier run\n");
}

// The generator's pair, scored by the tool, against the same figures computed
// here frame by frame with the library; swapping the inputs changes nothing.
TEST_F(VqmeterCli, GeneratedPairMatchesPerFrameFigures) {
    const int w = 48, h = 32, frames = 5;
    const std::string ref = dir + "/ref.yuv", dist = dir + "/dist.yuv";
    run_result gen =
        run_program(YUVGEN_EXE, {"--distortion", "blur", "--truncate",
                                 std::to_string(4 * frame_bytes(w, h) + 100), std::to_string(w),
                                 std::to_string(h), std::to_string(frames), ref, dist});
    ASSERT_EQ(gen.status, 0) << gen.err;
    ASSERT_EQ(vqmeter({"48", "32", ref, dist, report}).status, 0);
    std::string expected;
    std::string a = read_file(ref), b = read_file(dist);
    const std::size_t fb = frame_bytes(w, h);
    for (int f = 0; f < 4; ++f) { // the fifth frame was truncated
        const unsigned char *pa = reinterpret_cast<const unsigned char *>(a.data()) + f * fb;
        const unsigned char *pb = reinterpret_cast<const unsigned char *>(b.data()) + f * fb;
        plane_stats s[3];
        compare_plane(pa, pb, w, h, &s[0]);
        compare_plane(pa + w * h, pb + w * h, w / 2, h / 2, &s[1]);
        compare_plane(pa + w * h * 5 / 4, pb + w * h * 5 / 4, w / 2, h / 2, &s[2]);
        char line[128];
        std::snprintf(line, sizeof line, "%3d: %9.6f %9.6f %9.6f  %d %d %d\n", f, s[0].psnr,
                      s[1].psnr, s[2].psnr, s[0].ppe, s[1].ppe, s[2].ppe);
        expected += line;
    }
    expected += "\n\n";
    EXPECT_EQ(read_file(report), expected);
    ASSERT_EQ(vqmeter({"48", "32", dist, ref, report}).status, 0);
    EXPECT_EQ(read_file(report), expected);
}

} // namespace
