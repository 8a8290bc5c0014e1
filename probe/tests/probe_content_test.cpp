// vqmeter-probe on real content: clips that ffmpeg's test sources make at the
// sizes people encode, with noise and motion, and the mistakes the issue
// lists made on them. Each clip is three frames, so the whole table takes
// seconds to make.
#include "probe_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

const char *const sources[] = {"testsrc2", "mandelbrot", "smptehdbars", "cellauto", "life"};
const int sizes[][2] = {{176, 144},  {416, 240},  {832, 480},   {1024, 576},
                        {1280, 720}, {1000, 562}, {1920, 1080}, {2048, 1080}};

bool have_ffmpeg() {
    return shell("ffmpeg -version >/dev/null 2>&1");
}

// `source` at width x height with noise on every frame and the picture
// drifting, decoded to raw 8-bit 4:2:0 (or `pix_fmt`, or `format`).
bool make_clip(const std::string &path, const std::string &source, int width, int height,
               int frames = 3, const std::string &pix_fmt = "yuv420p",
               const std::string &format = "rawvideo") {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // The cellular sources start from a random state: seeded, they give the
    // same clips on every run (a different one at each size).
    const std::string seed = source == "life" || source == "cellauto"
                                 ? ":seed=" + std::to_string(width * 7 + height)
                                 : "";
    return shell("ffmpeg -nostdin -v error -y -f lavfi -i '" + source + "=s=" + size + seed +
                 ":r=25' -vf 'scroll=h=0.004:v=0.002,noise=alls=8:allf=t+u' -frames:v " +
                 std::to_string(frames) + " -pix_fmt " + pix_fmt + " -f " + format + " '" + path +
                 "'");
}

std::string size_text(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

class ProbeContent : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_ffmpeg())
            GTEST_SKIP() << "ffmpeg is not installed (scripts/test.sh installs it)";
        dir = make_scratch_dir();
    }
    void TearDown() override {
        std::error_code ignored;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
};

TEST_F(ProbeContent, GeometryOnEveryClip) {
    int clips = 0, first = 0, top_three = 0;
    for (const char *source : sources)
        for (const auto &size : sizes) {
            const int w = size[0], h = size[1];
            const std::string name = std::string(source) + "_" + size_text(w, h);
            SCOPED_TRACE(name);
            const std::string clip = dir + "/" + name + ".yuv";
            ASSERT_TRUE(make_clip(clip, source, w, h));
            ++clips;

            const run_result right = run_probe({std::to_string(w), std::to_string(h), clip});
            EXPECT_EQ(right.status, 0) << right.err << right.out;

            // A width off by a little (the file then divides by nothing) and
            // one that divides, the pair swapped, and a height that divides.
            const int wrong[][2] = {{w + 8, h}, {w * 3 / 2, h}, {h, w}, {w, h * 3 / 2}};
            for (const auto &bad : wrong) {
                const std::string given = size_text(bad[0], bad[1]);
                const run_result r =
                    run_probe({std::to_string(bad[0]), std::to_string(bad[1]), clip});
                EXPECT_EQ(r.status, 1) << given << "\n" << r.out;
                std::string named = clip;
                named += ": rows do not line up at ";
                named += given;
                EXPECT_NE(r.err.find(named), std::string::npos) << given << "\n" << r.err << r.out;
            }

            const run_result open = run_probe({"--format", "json", clip});
            const json candidates = json::parse(open.out)["files"][0]["candidates"];
            int rank = -1;
            for (std::size_t i = 0; i < candidates.size() && rank < 0; ++i)
                if (candidates[i]["width"] == w && candidates[i]["height"] == h)
                    rank = int(i);
            if (rank == 0)
                ++first;
            if (rank >= 0 && rank < 3)
                ++top_three;
            EXPECT_TRUE(rank >= 0 && rank < 3) << "ranked " << rank << ": " << candidates.dump();
        }
    std::cout << "geometry without a size: " << first << " of " << clips << " ranked first, "
              << top_three << " in the top three\n";
    RecordProperty("clips", clips);
    RecordProperty("ranked_first", first);
    EXPECT_GE(first * 100, clips * 95);
    EXPECT_EQ(top_three, clips);
}

// The other mistakes, each made the way a user makes it with ffmpeg.
TEST_F(ProbeContent, FormatAndLengthMistakesAreNamed) {
    const std::string full = dir + "/full.yuv";
    ASSERT_TRUE(make_clip(full, "testsrc2", 416, 240, 12));
    const std::string shorter = dir + "/shorter.yuv";
    ASSERT_TRUE(make_clip(shorter, "testsrc2", 416, 240, 10));
    const std::string y4m = dir + "/clip.y4m";
    ASSERT_TRUE(make_clip(y4m, "mandelbrot", 416, 240, 3, "yuv420p", "yuv4mpegpipe"));
    const std::string ten_bit = dir + "/ten.yuv";
    ASSERT_TRUE(make_clip(ten_bit, "mandelbrot", 416, 240, 3, "yuv420p10le"));
    const std::string cut = dir + "/cut.yuv";
    ASSERT_TRUE(shell("head -c 1000000 '" + full + "' > '" + cut + "'"));

    struct row {
        std::string name;
        std::vector<std::string> args;
        std::string problem;
    } rows[] = {
        {"Y4M given as raw", {"416", "240", y4m}, y4m + ": is a Y4M file (416x240, chroma 420"},
        {"Y4M, size not given", {y4m}, y4m + ": is a Y4M file (416x240"},
        {"10-bit decode", {"416", "240", ten_bit}, ten_bit + ": looks like 10-bit samples"},
        {"10-bit decode, size not given", {ten_bit}, ten_bit + ": looks like 10-bit samples"},
        {"truncated decode",
         {"416", "240", cut},
         cut + ": is not a whole number of 416x240 frames: 6 frames and 101440 bytes left over"},
        {"truncated decode, size not given",
         {cut},
         cut + ": no size whose frames divide the file "
               "fits its content, but 416x240 does"},
        {"pair of different lengths",
         {"416", "240", full, shorter},
         shorter + ": different number of frames: 10 frames of 416x240 here, 12 in " + full},
        {"pair of different lengths, size not given",
         {full, shorter},
         shorter + ": different number of frames: 10 frames of 416x240 here, 12 in " + full},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const run_result result = run_probe(r.args);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(r.problem), std::string::npos) << result.err;
    }
    // The ten-bit file's own geometry is still found, in 16-bit samples.
    const run_result ten = run_probe({"--format", "json", ten_bit});
    const json best = json::parse(ten.out)["files"][0]["candidates"][0];
    EXPECT_EQ(best["width"], 416);
    EXPECT_EQ(best["height"], 240);
    EXPECT_EQ(best["frames"], 3);
}

} // namespace
