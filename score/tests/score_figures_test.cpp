// vqmeter-score's figures on real clips that ffmpeg makes, against
// independent computations: numpy (score_check.py) for every figure of every
// format the tool reads, raw and Y4M; ffmpeg's ssim filter (run with
// -cpuflags 0: its SIMD path for 8-bit SSIM is off by up to 1e-3 at some
// widths) to within 2e-6 per frame at 8, 10 and 12 bits; ffmpeg's psnr filter
// for the pooled PSNRs; vqmeter's report for 8-bit yuv420p. Skipped, with the
// reason, where ffmpeg or numpy is missing (scripts/test.sh installs both).
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

bool shell(const std::string &command) {
    run_setup setup;
    setup.host_program = true;
    setup.timeout_seconds = 300;
    const run_result r = run_program("/bin/sh", {"-c", command}, setup);
    if (r.status != 0)
        std::fprintf(stderr, "%s\n%s", command.c_str(), r.err.c_str());
    return r.status == 0;
}

std::string quoted(const std::string &text) {
    return "'" + text + "'";
}

// A clip of `source` at width x height with noise on every frame and the
// picture drifting, in `pix_fmt`, raw or Y4M; and a distorted copy of it,
// blurred and with more noise, as an encoder would leave it.
bool make_pair(const std::string &dir, const std::string &name, const std::string &source,
               int width, int height, int frames, const std::string &pix_fmt, bool y4m) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string container = y4m ? "-strict -1 -f yuv4mpegpipe" : "-f rawvideo";
    const std::string ref = dir + "/" + name + ".ref";
    const std::string dist = dir + "/" + name + ".dist";
    // The picture is made at an even size and scaled, so that every size works.
    const std::string made = "ffmpeg -nostdin -v error -y -f lavfi -i '" + source +
                             "=s=320x240:r=25' -vf 'scale=" + std::to_string(width) + ":" +
                             std::to_string(height) +
                             ",scroll=h=0.004:v=0.002,noise=alls=6:allf=t'";
    return shell(made + " -frames:v " + std::to_string(frames) + " -pix_fmt " + pix_fmt + " " +
                 container + " " + quoted(ref)) &&
           shell("ffmpeg -nostdin -v error -y " +
                 std::string(y4m ? "" : "-f rawvideo -pix_fmt " + pix_fmt + " -s " + size + " ") +
                 "-i " + quoted(ref) + " -vf 'gblur=sigma=0.7,noise=alls=12:allf=t' -pix_fmt " +
                 pix_fmt + " " + container + " " + quoted(dist));
}

// A python3 that has numpy, found without importing it, which takes a sixth
// of a second of processor time for every test that asks.
std::string python() {
    const std::string has_numpy =
        " -c 'import importlib.util, sys; sys.exit(not importlib.util.find_spec(\"numpy\"))'"
        " 2>/dev/null";
    return shell("/usr/bin/python3" + has_numpy) ? "/usr/bin/python3"
           : shell("python3" + has_numpy)        ? "python3"
                                                 : "";
}

class ScoreFigures : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!shell("command -v ffmpeg >/dev/null"))
            GTEST_SKIP() << "ffmpeg is not installed (scripts/test.sh installs it)";
        dir = make_scratch_dir();
    }
    void TearDown() override {
        std::error_code ignored;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ignored);
    }
    run_result score(const std::vector<std::string> &args) {
        return run_program(SCORE_EXE, args);
    }
    std::string dir;
};

struct format_case {
    const char *pix_fmt;
    int width, height;
    bool y4m; // a Y4M pair (formats with a Y4M colour only)
};

void PrintTo(const format_case &c, std::ostream *out) {
    *out << c.pix_fmt << " " << c.width << "x" << c.height;
}

class ScoreAgainstNumpy : public ScoreFigures, public ::testing::WithParamInterface<format_case> {};

// Every figure of every format, from the samples, by numpy.
TEST_P(ScoreAgainstNumpy, EveryFigure) {
    const format_case c = GetParam();
    const std::string py = python();
    if (py.empty())
        GTEST_SKIP() << "numpy is not installed (scripts/test.sh installs python3-numpy)";
    const std::string name = std::string(c.pix_fmt) + (c.y4m ? "_y4m" : "");
    ASSERT_TRUE(make_pair(dir, name, "testsrc2", c.width, c.height, 3, c.pix_fmt, c.y4m));
    const std::string ref = dir + "/" + name + ".ref", dist = dir + "/" + name + ".dist";
    std::vector<std::string> args = {"-m", "psnr,mse,ppe,ssim", "-o", dir + "/out.json", ref, dist,
                                     ref};
    if (!c.y4m) {
        const std::vector<std::string> raw = {
            "-s", std::to_string(c.width) + "x" + std::to_string(c.height), "-p", c.pix_fmt};
        args.insert(args.begin(), raw.begin(), raw.end());
    }
    const run_result r = score(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string check = py + " " + quoted(SCORE_CHECK) + " " + quoted(dir + "/out.json") +
                              " " + c.pix_fmt + " " + std::to_string(c.width) + " " +
                              std::to_string(c.height) + " " + quoted(ref) + " " + quoted(dist) +
                              " " + quoted(ref);
    EXPECT_TRUE(shell(check));
}

const format_case format_cases[] = {
    {"yuv420p", 176, 144, false},     {"yuv420p", 1000, 562, true},
    {"yuv420p", 33, 17, false},       {"yuv422p", 320, 240, true},
    {"yuv444p", 97, 61, false},       {"gray", 128, 96, true},
    {"yuv420p10le", 176, 144, true},  {"yuv420p10le", 321, 239, false},
    {"yuv420p12le", 200, 100, false}, {"yuv420p16le", 64, 64, false},
    {"yuv422p10le", 160, 90, true},   {"yuv422p12le", 50, 40, false},
    {"yuv444p10le", 64, 36, false},   {"yuv444p12le", 80, 45, true},
    {"yuv444p16le", 48, 48, false},   {"gray10le", 100, 60, false},
    {"gray12le", 90, 60, true},       {"gray16le", 64, 48, false},
    {"nv12", 176, 144, false},        {"nv12", 75, 45, false},
    {"nv21", 176, 144, false},        {"p010le", 176, 144, false},
    {"p010le", 65, 49, false},        {"p016le", 96, 54, false},
};

std::string format_name(const ::testing::TestParamInfo<format_case> &info) {
    return std::string(info.param.pix_fmt) + "_" + std::to_string(info.param.width) + "x" +
           std::to_string(info.param.height) + (info.param.y4m ? "_y4m" : "_raw");
}

INSTANTIATE_TEST_SUITE_P(Formats, ScoreAgainstNumpy, ::testing::ValuesIn(format_cases),
                         format_name);

// The per-frame lines of an ffmpeg stats file: "n:1 Y:0.9 U:... All:..." as
// a map per frame.
std::vector<std::map<std::string, double>> stats_lines(const std::string &path) {
    std::vector<std::map<std::string, double>> frames;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::map<std::string, double> values;
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            const std::size_t colon = word.find(':');
            if (colon != std::string::npos && colon + 1 < word.size())
                values[word.substr(0, colon)] = std::strtod(word.c_str() + colon + 1, nullptr);
        }
        frames.push_back(values);
    }
    return frames;
}

struct ssim_case {
    const char *pix_fmt;
    int width, height;
};

void PrintTo(const ssim_case &c, std::ostream *out) {
    *out << c.pix_fmt << " " << c.width << "x" << c.height;
}

class ScoreAgainstFfmpegSsim : public ScoreFigures,
                               public ::testing::WithParamInterface<ssim_case> {};

// ffmpeg's ssim filter prints six decimals per frame: within 2e-6 of them.
TEST_P(ScoreAgainstFfmpegSsim, PerFrameWithinTwoMillionths) {
    const ssim_case c = GetParam();
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    ASSERT_TRUE(make_pair(dir, "clip", "mandelbrot", c.width, c.height, 2, c.pix_fmt, false));
    const std::string ref = dir + "/clip.ref", dist = dir + "/clip.dist";
    const std::string raw =
        "-f rawvideo -pix_fmt " + std::string(c.pix_fmt) + " -s " + size + " -i ";
    ASSERT_TRUE(shell("ffmpeg -nostdin -v error -cpuflags 0 " + raw + quoted(ref) + " " + raw +
                      quoted(dist) + " -lavfi ssim=stats_file=" + quoted(dir + "/ssim.txt") +
                      " -f null -"));
    const run_result r = score({"-m", "ssim", "-s", size, "-p", c.pix_fmt, ref, dist});
    ASSERT_EQ(r.status, 0) << r.err;
    const json frames = json::parse(r.out)["distorted"][0]["frames"];
    const auto expected = stats_lines(dir + "/ssim.txt");
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t k = 0; k < frames.size(); ++k)
        for (const auto &[theirs, ours] :
             {std::pair{"Y", "ssim_y"}, {"U", "ssim_u"}, {"V", "ssim_v"}, {"All", "ssim_all"}})
            EXPECT_NEAR(frames[k][ours].get<double>(), expected[k].at(theirs), 2e-6)
                << "frame " << k << " " << ours;
}

const ssim_case ssim_cases[] = {
    {"yuv420p", 1920, 1080},   {"yuv420p", 1000, 562},    {"yuv420p", 683, 401},
    {"yuv420p", 176, 144},     {"yuv444p", 1000, 250},    {"yuv420p10le", 1000, 562},
    {"yuv420p10le", 683, 401}, {"yuv422p10le", 352, 288}, {"yuv420p12le", 1000, 562},
    {"yuv444p12le", 333, 111},
};

std::string ssim_name(const ::testing::TestParamInfo<ssim_case> &info) {
    return std::string(info.param.pix_fmt) + "_" + std::to_string(info.param.width) + "x" +
           std::to_string(info.param.height);
}

INSTANTIATE_TEST_SUITE_P(Clips, ScoreAgainstFfmpegSsim, ::testing::ValuesIn(ssim_cases), ssim_name);

// ffmpeg's psnr filter logs the pooled PSNR of each plane (from the mean MSE)
// and its "average" with six decimals.
TEST_F(ScoreFigures, PooledPsnrAsFfmpegLogsIt) {
    for (const char *pix_fmt : {"yuv420p", "yuv420p10le", "yuv444p12le"}) {
        SCOPED_TRACE(pix_fmt);
        ASSERT_TRUE(make_pair(dir, "clip", "testsrc2", 352, 288, 4, pix_fmt, false));
        const std::string ref = dir + "/clip.ref", dist = dir + "/clip.dist";
        const std::string raw = std::string("-f rawvideo -pix_fmt ") + pix_fmt + " -s 352x288 -i ";
        const std::string log = dir + "/psnr.log";
        std::string command = "ffmpeg -nostdin -hide_banner -loglevel info ";
        command.append(raw).append(quoted(ref)).append(" ").append(raw).append(quoted(dist));
        command.append(" -lavfi psnr -f null - 2>").append(quoted(log));
        ASSERT_TRUE(shell(command));
        const std::string text = read_file(log);
        const std::size_t at = text.find("PSNR y:");
        ASSERT_NE(at, std::string::npos) << text;
        std::map<std::string, double> theirs;
        std::istringstream words(text.substr(at + 5, text.find('\n', at) - at - 5));
        std::string word;
        while (words >> word)
            if (word.find(':') != std::string::npos)
                theirs[word.substr(0, word.find(':'))] =
                    std::strtod(word.c_str() + word.find(':') + 1, nullptr);
        const run_result r = score({"-m", "psnr", "-s", "352x288", "-p", pix_fmt, ref, dist});
        ASSERT_EQ(r.status, 0) << r.err;
        const json pooled = json::parse(r.out)["distorted"][0]["pooled"];
        EXPECT_NEAR(pooled["psnr_y_global"].get<double>(), theirs.at("y"), 1e-6);
        EXPECT_NEAR(pooled["psnr_u_global"].get<double>(), theirs.at("u"), 1e-6);
        EXPECT_NEAR(pooled["psnr_v_global"].get<double>(), theirs.at("v"), 1e-6);
        EXPECT_NEAR(pooled["psnr_avg"].get<double>(), theirs.at("average"), 1e-6);
    }
}

// For 8-bit yuv420p at even sizes the figures are vqmeter's: its report, byte
// for byte, from the same clip raw and as Y4M.
TEST_F(ScoreFigures, ReportIsVqmetersOnRealClips) {
    for (const auto &size : {std::pair{176, 144}, std::pair{1280, 720}, std::pair{1000, 562}}) {
        const std::string w = std::to_string(size.first), h = std::to_string(size.second);
        const std::string wxh = std::string(w).append("x").append(h);
        ASSERT_TRUE(
            make_pair(dir, "clip", "testsrc2", size.first, size.second, 3, "yuv420p", false));
        const std::string ref = dir + "/clip.ref", dist = dir + "/clip.dist";
        ASSERT_EQ(run_program(VQMETER_EXE, {w, h, ref, dist, dir + "/vq.txt"}).status, 0);
        const run_result r = score({"-f", "report", "-s", wxh, ref, dist});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, read_file(dir + "/vq.txt")) << wxh;
    }
}

} // namespace
