// vqmeter-probe on real content: clips that ffmpeg's test sources make at the
// sizes people encode, with noise and motion, and the usual mistakes of size,
// format and length made on them. Each clip is three frames, so the whole
// table takes seconds to make.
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
    return shell("command -v ffmpeg >/dev/null");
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

// Each size with two of the sources, each source at three or four sizes:
// every size and every kind of content is seen, at half the clips of all
// pairs.
TEST_F(ProbeContent, GeometryOnEveryClip) {
    int clips = 0, first = 0, top_three = 0;
    const int source_count = int(sizeof sources / sizeof sources[0]);
    int pick = 0;
    for (const auto &size : sizes)
        for (int k = 0; k < 2; ++k, ++pick) {
            const char *const source = sources[pick % source_count];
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
    // 16-bit words of fine detail: the low bytes are noise, the high ones
    // range as 8-bit samples do.
    const std::string sixteen = dir + "/sixteen.yuv";
    ASSERT_TRUE(shell("ffmpeg -nostdin -v error -y -f lavfi -i mandelbrot=s=560x320 -frames:v 3 "
                      "-pix_fmt p016le -f rawvideo '" +
                      sixteen + "'"));
    // An 8-bit picture widened to 16-bit words, as ffmpeg writes it without
    // noise: low bytes mostly 0, which no reading as 8-bit samples lines up.
    // A cellular picture packed as RGB, grey (its components equal): the
    // format is told. At 200x200 its rows line up at many sizes, at none
    // clearly; without a size that is never "no problems".
    const std::string cells = dir + "/cells.rgb";
    ASSERT_TRUE(shell("ffmpeg -nostdin -v error -y -f lavfi -i "
                      "cellauto=s=352x288:r=25:rule=110:random_fill_ratio=0.5:seed=1 -frames:v 3 "
                      "-pix_fmt rgb24 -f rawvideo '" +
                      cells + "'"));
    const std::string square_cells = dir + "/square_cells.rgb";
    ASSERT_TRUE(shell("ffmpeg -nostdin -v error -y -f lavfi -i "
                      "cellauto=s=200x200:r=25:rule=110:random_fill_ratio=0.5:seed=1 -frames:v 3 "
                      "-pix_fmt rgb24 -f rawvideo '" +
                      square_cells + "'"));
    // ffmpeg's yuv420p at an odd size: chroma planes of 101x76.
    const std::string odd = dir + "/odd.yuv";
    ASSERT_TRUE(shell("ffmpeg -nostdin -v error -y -f lavfi -i "
                      "'testsrc2=s=202x152,scale=201:151' -frames:v 3 -pix_fmt yuv420p "
                      "-f rawvideo '" +
                      odd + "'"));
    const std::string widened = dir + "/widened.yuv";
    ASSERT_TRUE(shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=416x240 -frames:v 3 "
                      "-pix_fmt yuv422p16le -f rawvideo '" +
                      widened + "'"));

    struct row {
        std::string name;
        std::vector<std::string> args;
        std::string problem;
    } rows[] = {
        {"Y4M given as raw",
         {"416", "240", y4m},
         y4m + ": is a Y4M file (416x240, yuv420p, chroma 420"},
        {"Y4M, size not given", {y4m}, y4m + ": is a Y4M file (416x240"},
        {"10-bit decode",
         {"416", "240", ten_bit},
         ten_bit + ": holds yuv420p10le (10-bit 4:2:0, in little-endian 16-bit words, planar)"},
        {"10-bit decode, size not given", {ten_bit}, ten_bit + ": holds yuv420p10le ("},
        {"16-bit p016le, size not given", {sixteen}, sixteen + ": holds "},
        {"grey cells in RGB, size not given", {cells}, cells + ": holds rgb24 (8-bit RGB"},
        {"no size stands out, size not given",
         {square_cells},
         square_cells + ": no size stands out"},
        {"odd size in the common layout",
         {"201", "151", odd},
         odd + ": holds whole 201x151 frames in the common layout of odd sizes"},
        {"8-bit picture in 16-bit words",
         {"416", "240", widened},
         widened + ": holds yuv422p16le (16-bit 4:2:2"},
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

// Odd widths and heights, whose chroma ffmpeg rounds up: without a size,
// that size and format come first.
TEST_F(ProbeContent, OddSizesAreFound) {
    const struct {
        const char *source, *pix_fmt;
        int width, height;
    } rows[] = {
        {"testsrc2", "yuv420p", 201, 151},
        {"mandelbrot", "nv12", 333, 185},
        {"testsrc2", "yuv422p", 245, 140},
        {"mandelbrot", "yuv420p10le", 200, 117},
    };
    for (const auto &r : rows) {
        const std::string name = std::string(r.pix_fmt) + "_" + size_text(r.width, r.height);
        SCOPED_TRACE(name);
        const std::string clip = dir + "/" + name + ".raw";
        // The sources keep to even sizes; scaled, the picture takes the odd one.
        ASSERT_TRUE(shell("ffmpeg -nostdin -v error -y -f lavfi -i '" + std::string(r.source) +
                          "=s=" + size_text(r.width + r.width % 2, r.height + r.height % 2) +
                          ":r=25,scale=" + std::to_string(r.width) + ":" +
                          std::to_string(r.height) + "' -frames:v 3 -pix_fmt " + r.pix_fmt +
                          " -f rawvideo '" + clip + "'"));
        const run_result open = run_probe({"--format", "json", clip});
        const json best = json::parse(open.out)["files"][0]["candidates"][0];
        EXPECT_EQ(best["pix_fmt"], r.pix_fmt) << best;
        EXPECT_EQ(best["width"], r.width) << best;
        EXPECT_EQ(best["height"], r.height) << best;
    }
}

// Every format the probe names, as ffmpeg writes it, at a size none of the
// other tests use: with the size given its format comes first (or one the
// content cannot tell from it), without it its size and format; and nothing
// but yuv420p passes.
TEST_F(ProbeContent, FormatsOfFfmpegClips) {
    const char *const formats[] = {
        "yuv420p",     "yuv422p",     "yuv444p", "gray",        "nv12",        "nv21",
        "yuyv422",     "uyvy422",     "rgb24",   "yuv420p10le", "yuv420p10be", "yuv420p12le",
        "yuv422p10le", "yuv444p10le", "p010le",  "p016le",      "gray10le"};
    const int w = 368, h = 208;
    const std::string size = size_text(w, h);
    std::string outputs;
    for (const char *f : formats)
        outputs +=
            std::string(" -frames:v 4 -f rawvideo -pix_fmt ") + f + " '" + dir + "/" + f + ".raw'";
    ASSERT_TRUE(shell("ffmpeg -nostdin -v error -y -f lavfi -i 'testsrc2=s=" + size +
                      ":r=25' -vf 'scroll=h=0.004:v=0.002,noise=alls=8:allf=t+u'" + outputs));
    auto same = [](const std::string &found, const std::string &truth) {
        const std::string pair[][2] = {{"nv12", "nv21"}, {"p010le", "p016le"}};
        if (found == truth)
            return true;
        for (const auto &p : pair)
            if ((found == p[0] && truth == p[1]) || (found == p[1] && truth == p[0]))
                return true;
        return false;
    };
    for (const char *f : formats) {
        SCOPED_TRACE(f);
        const std::string clip = dir + "/" + f + ".raw";
        const run_result given = run_probe({"--format", "json", size, clip});
        const json at_size = json::parse(given.out)["files"][0];
        EXPECT_TRUE(same(at_size["candidates"][0]["pix_fmt"], f)) << at_size["candidates"][0];
        const run_result open = run_probe({"--format", "json", clip});
        const json best = json::parse(open.out)["files"][0]["candidates"][0];
        EXPECT_TRUE(same(best["pix_fmt"], f)) << best;
        EXPECT_EQ(best["width"], w);
        EXPECT_EQ(best["height"], h);
        const int status = std::string(f) == "yuv420p" ? 0 : 1;
        EXPECT_EQ(given.status, status) << given.err;
        EXPECT_EQ(open.status, status) << open.err;
    }
}

// A yuv420p file of tiny frames under fixed noise: its even and odd bytes
// spread unlike, as 16-bit words' do, but frames too small to judge pass.
TEST_F(ProbeContent, TinyFramesOfFixedNoisePass) {
    const std::string clip = dir + "/tiny.yuv";
    ASSERT_TRUE(shell("ffmpeg -nostdin -v error -y -f lavfi -i 'testsrc2=s=16x16:r=25' -vf "
                      "noise=alls=20 -frames:v 2000 -pix_fmt yuv420p -f rawvideo '" +
                      clip + "'"));
    const run_result given = run_probe({"16x16", clip});
    EXPECT_EQ(given.status, 0) << given.err;
}

// yuv420p clips whose first frames are black or fade in from black: a frame
// of little contrast before the pictures is the start of a video, not another
// plane read as a frame, and such a file at its size has no problems.
TEST_F(ProbeContent, StartsFromBlackPass) {
    const struct {
        const char *name;
        const char *graph;
    } starts[] = {
        {"black_first", "color=black:s=352x288:r=25:d=0.08[b];testsrc2=s=352x288:r=25[t];"
                        "[b][t]concat=n=2:v=1"},
        {"fade_in", "testsrc2=s=352x288:r=25,fade=in:0:4"},
        {"fade_out", "testsrc2=s=352x288:r=25,fade=out:1:4"},
    };
    for (const auto &start : starts) {
        SCOPED_TRACE(start.name);
        const std::string clip = dir + "/" + start.name + ".yuv";
        ASSERT_TRUE(shell("ffmpeg -nostdin -v error -y -filter_complex '" +
                          std::string(start.graph) +
                          "' -frames:v 5 -pix_fmt yuv420p -f rawvideo '" + clip + "'"));
        const run_result given = run_probe({"352x288", clip});
        EXPECT_EQ(given.status, 0) << given.out << given.err;
    }
}

// Bars flat between their edges, planar, without a size: the next sample in
// memory is as alike as a component's own neighbour there, which a packed
// reading must not take for the nearly equal components of a pixel.
TEST_F(ProbeContent, FlatBarsKeepTheirPlanarReading) {
    const int sizes[][2] = {{272, 160}, {1024, 768}};
    for (const auto &size : sizes) {
        const std::string name = "smptebars_" + size_text(size[0], size[1]);
        SCOPED_TRACE(name);
        const std::string clip = dir + "/" + name + ".raw";
        ASSERT_TRUE(shell(
            "ffmpeg -nostdin -v error -y -f lavfi -i 'smptebars=s=" + size_text(size[0], size[1]) +
            ":r=25' -frames:v 3 -pix_fmt nv12 -f rawvideo '" + clip + "'"));
        const run_result open = run_probe({"--format", "json", clip});
        const json best = json::parse(open.out)["files"][0]["candidates"][0];
        EXPECT_EQ(best["pix_fmt"], "nv12") << best;
        EXPECT_EQ(best["width"], size[0]) << best;
        EXPECT_EQ(best["height"], size[1]) << best;
    }
}

// yuv420p clips of ffmpeg's cellular sources at their size, whose first frame
// is nearly noise: other readings ranked ahead of the given one by chance
// must not refuse it. Gray or 4:4:4 at the given width reads the same rows
// (and the flat chroma between them as rows of more coherence); frames of a
// few dozen samples line up in some reading of noise; and a reading whose
// rows line up worse than the given ones shows nothing against them.
TEST_F(ProbeContent, NoiseLikeYuv420pPassesAtItsSize) {
    const struct {
        const char *source;
        int seed, width, height;
    } rows[] = {
        {"cellauto", 19, 426, 240}, // gray three frames tall
        {"cellauto", 14, 426, 240}, // gray of 216 rows
        {"life", 5, 352, 288},      // 4:4:4 half as tall, its alignment a little lower
        {"life", 54, 352, 288},     // packed 4:2:2 frames of 36x33
        {"life", 118, 352, 288},    // gray frames of 66x32 that line up worse
    };
    for (const auto &r : rows) {
        const std::string size = size_text(r.width, r.height);
        const std::string name = std::string(r.source) + "_" + std::to_string(r.seed) + "_" + size;
        SCOPED_TRACE(name);
        const std::string clip = dir + "/" + name + ".yuv";
        std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i '";
        command += r.source;
        command += "=s=" + size + ":seed=" + std::to_string(r.seed);
        command += std::string(r.source) == "life"
                       ? ":mold=10:ratio=0.3:death_color=#202020:life_color=#e0c040"
                       : ":rule=110:random_fill_ratio=0.5";
        command += ":r=25' -frames:v 3 -pix_fmt yuv420p -f rawvideo '" + clip + "'";
        ASSERT_TRUE(shell(command));
        const run_result given = run_probe({size, clip});
        EXPECT_EQ(given.status, 0) << given.out << given.err;
    }
}

// Content that hardly tells formats apart, with the size given: ffmpeg's
// cellular sources (noise-like cells, flat chroma where the picture is grey)
// in the formats whose readings they confused. The right format (or one whose
// bytes are the same) comes first where a twin is listed, and none passes as
// yuv420p.
TEST_F(ProbeContent, FormatsOfNoiseLikeContent) {
    const struct {
        const char *source, *pix_fmt, *twin;
        int width, height;
    } rows[] = {
        // 16-bit words converted from RGB: low bytes the fractions of two
        // colours, as smooth as the high ones; read as 8-bit they misalign.
        {"life", "p016le", "p010le", 240, 176},
        // 10 bits at the top of the words under flat chroma: the planar
        // 16-bit reading is the same bytes, p010le the likelier.
        {"cellauto", "p010le", "p016le", 240, 176},
        // 4:4:4 with flat chroma: read as 4:2:0, every other frame's luma is
        // flat, a frame unlike the one before.
        {"cellauto", "yuv444p", "yuv444p", 256, 160},
        // Gray frames of cells read as 4:4:4 give chroma as contrasted as
        // the luma: gray is the likelier.
        {"life", "gray", "gray", 240, 176},
        {"life", "gray10le", "gray10le", 256, 160},
        // Packed RGB of noise-like cells, grey or of a pale colour: a
        // pixel's components are more alike than its neighbours, which was
        // taken for a planar picture read as packed.
        {"cellauto", "rgb24", "bgr24", 240, 176},
        {"life", "rgb24", "bgr24", 256, 160},
        // Cells too fine at this size for rows to line up at any reading:
        // packed 4:2:2's bytes, and 4:4:4's flat chroma read as frames of
        // 4:2:0, still show the file is not yuv420p.
        {"cellauto", "uyvy422", nullptr, 1280, 720},
        {"cellauto", "yuv444p", nullptr, 1280, 720},
    };
    for (const auto &r : rows) {
        const std::string size = size_text(r.width, r.height);
        const std::string name = std::string(r.source) + "_" + r.pix_fmt + "_" + size;
        SCOPED_TRACE(name);
        const std::string clip = dir + "/" + name + ".raw";
        std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i '";
        command += r.source;
        command += "=s=" + size;
        command += std::string(r.source) == "life"
                       ? ":seed=3:mold=10:ratio=0.3:death_color=#202020:life_color=#e0c040"
                       : ":seed=3:rule=110:random_fill_ratio=0.5";
        command += ":r=25' -frames:v 3 -pix_fmt ";
        command += r.pix_fmt;
        command += " -f rawvideo '" + clip + "'";
        ASSERT_TRUE(shell(command));
        const run_result given = run_probe({"--format", "json", size, clip});
        const std::string first =
            json::parse(given.out)["files"][0]["candidates"][0]["pix_fmt"].get<std::string>();
        if (r.twin) {
            EXPECT_TRUE(first == r.pix_fmt || first == r.twin) << first;
        }
        EXPECT_EQ(given.status, 1) << given.err;
    }
}

} // namespace
