// psnr_avg and the planes' global PSNRs against ffmpeg's psnr filter on real
// encodes: ffmpeg's whole-run "average:" is the PSNR of the mean, over the
// frames, of each frame's MSE over all its samples (planes weighted by their
// sample counts, 4:1:1 in 4:2:0), and its y, u and v are the planes' global
// PSNRs. ffmpeg works from exact sums, the summary from the report's PSNRs
// rounded to millionths of a dB, so the two agree to about a millionth.
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using json = nlohmann::json;

const char *const ffmpeg = "/usr/bin/ffmpeg";

run_result host(const std::vector<std::string> &args) {
    run_setup setup;
    setup.host_program = true;
    setup.timeout_seconds = 120;
    return run_program(ffmpeg, args, setup);
}

// The number after `key` in ffmpeg's closing "PSNR y:... average:..." line.
double figure_after(const std::string &log, const std::string &key) {
    const std::size_t line = log.find("PSNR y:");
    EXPECT_NE(line, std::string::npos) << log;
    if (line == std::string::npos)
        return 0;
    const std::size_t at = log.find(key, line);
    EXPECT_NE(at, std::string::npos) << key << " in " << log;
    return at == std::string::npos ? 0 : std::strtod(log.c_str() + at + key.size(), nullptr);
}

TEST(PsnrAvgAgainstFfmpeg, MatchesThePsnrFilter) {
    if (access(ffmpeg, X_OK) != 0)
        GTEST_SKIP() << "ffmpeg is not installed (scripts/test.sh installs it)";
    const std::string dir = make_scratch_dir();
    struct case_t {
        const char *size;
        const char *width, *height;
        const char *quantiser; // mpeg4's -q:v: 2 is nearly lossless, 31 the coarsest
    } cases[] = {{"176x144", "176", "144", "12"}, {"352x288", "352", "288", "3"}};
    for (const case_t &c : cases) {
        SCOPED_TRACE(std::string(c.size) + " q " + c.quantiser);
        const std::string ref = dir + "/ref.yuv", enc = dir + "/enc.avi", dist = dir + "/dist.yuv";
        const std::string report = dir + "/report.txt";
        ASSERT_EQ(host({"-v", "error", "-y", "-f", "lavfi", "-i",
                        std::string("testsrc2=size=") + c.size + ":rate=25", "-frames:v", "12",
                        "-pix_fmt", "yuv420p", "-f", "rawvideo", ref})
                      .status,
                  0);
        ASSERT_EQ(host({"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", c.size,
                        "-i", ref, "-c:v", "mpeg4", "-q:v", c.quantiser, "-f", "avi", enc})
                      .status,
                  0);
        ASSERT_EQ(
            host({"-v", "error", "-y", "-i", enc, "-pix_fmt", "yuv420p", "-f", "rawvideo", dist})
                .status,
            0);
        run_result filter = host({"-hide_banner",
                                  "-f",
                                  "rawvideo",
                                  "-pix_fmt",
                                  "yuv420p",
                                  "-s",
                                  c.size,
                                  "-i",
                                  dist,
                                  "-f",
                                  "rawvideo",
                                  "-pix_fmt",
                                  "yuv420p",
                                  "-s",
                                  c.size,
                                  "-i",
                                  ref,
                                  "-lavfi",
                                  "psnr=stats_file=" + dir + "/stats.log",
                                  "-f",
                                  "null",
                                  "-"});
        ASSERT_EQ(filter.status, 0) << filter.err;

        ASSERT_EQ(run_program(VQMETER_EXE, {c.width, c.height, dist, ref, report}).status, 0);
        run_result r = run_program(SUMMARY_EXE, {"--format", "json", report});
        ASSERT_EQ(r.status, 0) << r.err;
        const json doc = json::parse(r.out);
        const json &figures = doc["reports"][0];
        ASSERT_EQ(figures["frames"], 12);
        // The encode must leave errors, or the case would compare infinities.
        ASSERT_LT(figures["psnr_avg"].get<double>(), 60.0);
        EXPECT_NEAR(figures["psnr_avg"].get<double>(), figure_after(filter.err, " average:"), 2e-6);
        EXPECT_NEAR(figures["planes"]["y"]["psnr_global"].get<double>(),
                    figure_after(filter.err, "PSNR y:"), 2e-6);
        EXPECT_NEAR(figures["planes"]["u"]["psnr_global"].get<double>(),
                    figure_after(filter.err, " u:"), 2e-6);
        EXPECT_NEAR(figures["planes"]["v"]["psnr_global"].get<double>(),
                    figure_after(filter.err, " v:"), 2e-6);
        // Each frame's psnr_avg in --frames is the filter's per-frame
        // psnr_avg, which its stats file prints to 2 decimals.
        r = run_program(SUMMARY_EXE, {"--frames", "--format", "json", report});
        ASSERT_EQ(r.status, 0) << r.err;
        const json rows = json::parse(r.out)["frames"];
        std::istringstream stats(read_file(dir + "/stats.log"));
        std::string line;
        int compared = 0;
        for (const json &row : rows) {
            ASSERT_TRUE(std::getline(stats, line));
            const std::size_t at = line.find(" psnr_avg:");
            ASSERT_NE(at, std::string::npos) << line;
            const double ffmpeg_avg = std::strtod(line.c_str() + at + 10, nullptr);
            EXPECT_NEAR(row["psnr_avg"].get<double>(), ffmpeg_avg, 0.005 + 1e-6) << line;
            ++compared;
        }
        EXPECT_EQ(compared, 12);
        // The stats file read as a report itself: its 2-decimal PSNRs give
        // the same figures to about their rounding, and say so.
        r = run_program(SUMMARY_EXE, {"--format", "json", dir + "/stats.log"});
        ASSERT_EQ(r.status, 0) << r.err;
        const json log = json::parse(r.out)["reports"][0];
        EXPECT_EQ(log["source"], "ffmpeg psnr log");
        EXPECT_EQ(log["psnr_decimals"], 2);
        EXPECT_EQ(log["frames"], 12);
        for (const char *plane : {"y", "u", "v"})
            EXPECT_NEAR(log["planes"][plane]["psnr_global"].get<double>(),
                        figures["planes"][plane]["psnr_global"].get<double>(), 0.006)
                << plane;
        EXPECT_NEAR(log["psnr_avg"].get<double>(), figures["psnr_avg"].get<double>(), 0.006);
        // psnr_yuv, the 6:1:1 mean of the planes' PSNRs, is another figure.
        EXPECT_GT(std::abs(figures["psnr_yuv"].get<double>() - figures["psnr_avg"].get<double>()),
                  1e-3);
    }
}

} // namespace
