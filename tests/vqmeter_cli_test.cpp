// The executable on generated sequences, against the library's own figures.
// Messages, exit statuses and the report's state in every failure are covered
// row by row in fault_matrix_test.cpp.
#include "plane_metric.h"
#include "sequence_gen.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

run_result vqmeter(const std::vector<std::string> &args) {
    return run_program(VQMETER_EXE, args);
}

class VqmeterCli : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_scratch_dir();
        report = dir + "/report.txt";
    }
    std::string dir, report;
};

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
