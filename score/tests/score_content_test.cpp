// vqmeter-score's content check on clips ffmpeg makes: every kind of file that
// is not what the run reads it as is refused before anything is scored (status
// 1, the file and the reason on standard error), every true file of every
// format the tool reads is scored, at odd and tiny sizes, of one frame, flat
// and black too, and --no-content-check scores anyway. Skipped where ffmpeg is
// missing (scripts/test.sh installs it).
#include "available_cores.h"
#include "input_setup.h"
#include "test_support.h"
#include "walk_steps.h"

#include <vqmeter/pixel_format.h>
#include <vqmeter/score_walk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool shell(const std::string &command) {
    run_setup setup;
    setup.host_program = true;
    setup.timeout_seconds = 300;
    const run_result r = run_program("/bin/sh", {"-c", command}, setup);
    if (r.status != 0)
        std::fprintf(stderr, "%s\n%s", command.c_str(), r.err.c_str());
    return r.status == 0;
}

// The tool on two inputs read through pipes, so that no file size speaks
// before the content check does.
run_result score_through_pipes(const std::vector<std::string> &options, const std::string &file) {
    std::string script = "\"$0\" -m psnr -f csv";
    for (std::size_t i = 0; i < options.size(); ++i)
        script += " \"${" + std::to_string(i + 2) + "}\"";
    script += " <(cat \"$1\") <(cat \"$1\")";
    std::vector<std::string> words = {"-c", script, shell_runnable(SCORE_EXE), file};
    words.insert(words.end(), options.begin(), options.end());
    run_setup setup;
    setup.host_program = true;
    setup.timeout_seconds = 60;
    return run_program("/bin/bash", words, setup);
}

const char *const scored_formats[] = {"yuv420p",     "yuv422p",     "yuv444p",     "gray",
                                      "yuv420p10le", "yuv420p12le", "yuv420p16le", "yuv422p10le",
                                      "yuv422p12le", "yuv422p16le", "yuv444p10le", "yuv444p12le",
                                      "yuv444p16le", "gray10le",    "gray12le",    "gray16le",
                                      "nv12",        "nv21",        "p010le",      "p016le"};

// lavfi sources; each is made at an even size and scaled to the one asked.
struct source {
    const char *name;
    const char *graph; // "{s}" is the even size
};

const source sources[] = {
    {"testsrc2", "testsrc2=s={s}:r=25"},
    {"smptebars", "smptebars=s={s}:r=25"},
    {"mandelbrot", "mandelbrot=s={s}:r=25"},
    {"noisy", "testsrc2=s={s}:r=25,noise=alls=30:allf=t+u"},
    {"black", "color=c=black:s={s}:r=25"},
    {"flat", "color=c=0x808080:s={s}:r=25"},
    {"x264", nullptr}, // mandelbrot through x264 at a low rate, decoded
};

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    const std::size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

class ScoreContent : public ::testing::Test {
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
    std::string clip_path(const source &s, int width, int height, int frames,
                          const std::string &pix_fmt) const {
        return dir + "/" + s.name + "_" + std::to_string(width) + "x" + std::to_string(height) +
               "_" + std::to_string(frames) + "_" + pix_fmt + ".raw";
    }
    // One ffmpeg run writes the clips of every source asked in every format
    // asked (and one more encodes the x264 source first): starting ffmpeg
    // costs more processor time than these clips.
    bool make_clips(const std::vector<const source *> &of, int width, int height, int frames,
                    const std::vector<std::string> &formats) const {
        const std::string even =
            std::to_string((width + 1) / 2 * 2) + "x" + std::to_string((height + 1) / 2 * 2);
        std::string inputs;
        for (const source *s : of) {
            if (s->graph) {
                inputs += " -f lavfi -i '" + replaced(s->graph, "{s}", even) + "'";
                continue;
            }
            const std::string encoded = dir + "/" + s->name + even + ".mkv";
            std::string encode = "ffmpeg -nostdin -v error -y -f lavfi -i 'mandelbrot=s=";
            encode.append(even).append(":r=25,scroll=h=0.01' -frames:v ");
            encode.append(std::to_string(frames));
            encode.append(" -c:v libx264 -preset ultrafast -crf 32 -pix_fmt yuv420p '");
            encode.append(encoded).append("'");
            if (!shell(encode))
                return false;
            inputs += " -i '" + encoded + "'";
        }
        std::string command = "ffmpeg -nostdin -v error -y" + inputs;
        for (std::size_t i = 0; i < of.size(); ++i)
            for (const std::string &f : formats)
                command += " -map " + std::to_string(i) + ":v -vf scale=" + std::to_string(width) +
                           ":" + std::to_string(height) + " -frames:v " + std::to_string(frames) +
                           " -f rawvideo -pix_fmt " + f + " '" +
                           clip_path(*of[i], width, height, frames, f) + "'";
        return shell(command);
    }
    std::string dir;
};

struct mismatch {
    const char *name;
    const char *source; // of sources[]
    const char *written;
    int width, height;
    std::vector<std::string> given; // the options the run is given
    const char *reason;             // a part of the message
};

void PrintTo(const mismatch &m, std::ostream *out) {
    *out << m.name;
}

class ScoreContentMismatch : public ScoreContent, public ::testing::WithParamInterface<mismatch> {};

// Each kind of mistake, refused with its reason before anything is scored,
// and scored anyway with --no-content-check.
TEST_P(ScoreContentMismatch, RefusedWithItsReason) {
    const mismatch &m = GetParam();
    const source *s = nullptr;
    for (const source &one : sources)
        if (std::string(one.name) == m.source)
            s = &one;
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(make_clips({s}, m.width, m.height, 3, {m.written}));
    const std::string clip = clip_path(*s, m.width, m.height, 3, m.written);
    const run_result r = score_through_pipes(m.given, clip);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("vqmeter-score: /dev/fd/"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(m.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(--no-content-check scores it anyway)"), std::string::npos) << r.err;

    // Without the check the frames are scored, up to the end of the bytes
    // when they hold no whole number of frames of the reading.
    std::vector<std::string> unchecked = m.given;
    unchecked.insert(unchecked.begin(), "--no-content-check");
    const run_result u = score_through_pipes(unchecked, clip);
    EXPECT_TRUE(u.status == 0 || u.err.find(": ends inside frame ") != std::string::npos) << u.err;
    EXPECT_EQ(u.err.find("--no-content-check"), std::string::npos) << u.err;
}

const mismatch mismatches[] = {
    {"width_16_over",
     "testsrc2",
     "yuv420p",
     320,
     240,
     {"-s", "336x240"},
     "rows do not line up at yuv420p at 336x240"},
    {"width_16_under",
     "x264",
     "yuv420p",
     640,
     360,
     {"-s", "624x360"},
     "the content fits yuv420p at 640x360"},
    {"width_1_under",
     "mandelbrot",
     "yuv420p",
     320,
     240,
     {"-s", "319x240"},
     "the content fits yuv420p at 320x240"},
    {"width_2_over_10_bit",
     "testsrc2",
     "yuv420p10le",
     320,
     240,
     {"-s", "322x240", "-p", "yuv420p10le"},
     "the content fits yuv420p10le at 320x240"},
    {"size_swapped",
     "testsrc2",
     "yuv420p",
     320,
     240,
     {"-s", "240x320"},
     "rows do not line up at yuv420p at 240x320"},
    {"size_swapped_4_4_4",
     "smptebars",
     "yuv444p",
     352,
     288,
     {"-s", "288x352", "-p", "yuv444p"},
     "rows do not line up at yuv444p at 288x352"},
    {"10_bit_read_as_8_bit",
     "testsrc2",
     "yuv420p10le",
     320,
     240,
     {"-s", "320x240"},
     "the bytes hold 10-bit samples in little-endian 16-bit words, not yuv420p's"},
    {"12_bit_read_as_10_bit",
     "testsrc2",
     "yuv422p12le",
     320,
     240,
     {"-s", "320x240", "-p", "yuv422p10le"},
     "16-bit words with bits no yuv422p10le sample has"},
    {"16_bit_read_as_8_bit",
     "mandelbrot",
     "yuv420p16le",
     320,
     240,
     {"-s", "320x240"},
     "the bytes hold 16-bit samples, not yuv420p's"},
    {"8_bit_read_as_10_bit",
     "testsrc2",
     "yuv420p",
     320,
     240,
     {"-s", "320x240", "-p", "yuv420p10le"},
     "16-bit words with bits no yuv420p10le sample has"},
    {"nv12_read_as_planar",
     "testsrc2",
     "nv12",
     320,
     240,
     {"-s", "320x240"},
     "the content fits nv12 at 320x240"},
    {"p010le_read_as_planar",
     "x264",
     "p010le",
     320,
     240,
     {"-s", "320x240", "-p", "yuv420p10le"},
     "16-bit words with bits no yuv420p10le sample has"},
    {"planar_read_as_nv12",
     "smptebars",
     "yuv420p",
     320,
     240,
     {"-s", "320x240", "-p", "nv12"},
     "the content fits yuv420p at 320x240"},
    {"4_2_2_read_as_4_2_0",
     "testsrc2",
     "yuv422p",
     320,
     240,
     {"-s", "320x240"},
     "rows do not line up at yuv420p at 320x240"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, ScoreContentMismatch, ::testing::ValuesIn(mismatches),
                         [](const ::testing::TestParamInfo<mismatch> &info) {
                             return std::string(info.param.name);
                         });

struct truth {
    int width, height, frames;
};

void PrintTo(const truth &t, std::ostream *out) {
    *out << t.width << "x" << t.height << ", " << t.frames << " frames";
}

const truth truths[] = {
    {320, 240, 3}, {320, 240, 1}, {641, 359, 3}, {97, 55, 1}, {33, 17, 3}, {8, 8, 1}, {1, 1, 1},
};

// How a walk in this process ended.
struct walked {
    std::string problem; // what vqmeter-score would say; empty when every frame was scored
    std::int64_t frames_scored = 0;
    std::int64_t frames_handed_on = 0; // records that reached on_frame
};

bool count_frame(void *context, const vqmeter::frame_score *, int count) {
    *static_cast<std::int64_t *>(context) += count;
    return true;
}

// The steps of the tool's run() once its inputs are open: what it would say
// when one of them refuses, empty when every frame is scored.
std::string walk_opened(vqmeter::score_run *run, const std::vector<std::string> &files,
                        const std::vector<vqmeter::score_input_info> &info,
                        const raw_geometry &given, walked *w) {
    for (std::size_t i = 0; i < info.size(); ++i)
        if (info[i].read_failed)
            return shown(files[i]) + ": cannot be read";
    run_geometry geometry;
    std::string message;
    if (settle_geometry(files, info, given, &geometry, &message) != setup_ok)
        return message;
    std::int64_t reference_frames = -1;
    if (!frame_counts_agree(run, files, info, geometry, false, &reference_frames, &message))
        return message;
    walk_hooks hooks;
    hooks.geometry = geometry;
    hooks.on_frame = count_frame;
    hooks.frame_context = &w->frames_handed_on;
    const vqmeter::score_settings settings =
        walk_settings(&hooks, vqmeter::metric_psnr, available_cores(), false, true);
    vqmeter::score_outcome outcome;
    vqmeter::score_walk(run, settings, &outcome);
    w->frames_scored = outcome.frames_scored;
    if (outcome.end == vqmeter::score_complete)
        return "";
    message = walk_problem(files, "standard output", outcome, geometry, false);
    return message.empty() ? "the walk ended before the inputs did" : message;
}

// The walk `vqmeter-score -s WxH -p FMT -m psnr CLIP CLIP` runs, driven in this
// process through the tool's own steps: the clip opened twice, the geometry
// settled from the size and format given, the frames counted, then the walk
// with the tool's settings, content check on.
walked walk_in_process(const std::string &clip, int width, int height, const std::string &pix_fmt) {
    walked w;
    raw_geometry given;
    given.has_size = true;
    given.width = width;
    given.height = height;
    given.format = vqmeter::find_pixel_format(pix_fmt);
    if (!given.format || !given.format->scored) {
        w.problem = pix_fmt + " is not a format vqmeter-score reads";
        return w;
    }
    const std::vector<std::string> files = {clip, clip};
    std::vector<int> fds;
    for (const std::string &file : files) {
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            w.problem = shown(file) + ": cannot be opened: " + std::strerror(errno);
        else
            fds.push_back(fd);
    }
    std::vector<vqmeter::score_input_info> info(files.size());
    vqmeter::score_run *run = nullptr;
    if (w.problem.empty())
        run = vqmeter::score_open(fds.data(), static_cast<int>(fds.size()), info.data());
    if (run) {
        w.problem = walk_opened(run, files, info, given, &w);
        vqmeter::score_close(run);
    } else if (w.problem.empty()) {
        w.problem = "not enough memory to start";
    }
    for (const int fd : fds)
        close(fd);
    return w;
}

class ScoreContentTruth : public ScoreContent, public ::testing::WithParamInterface<truth> {};

// Every source in every format the tool reads, at its true size and format, is
// scored: never a false refusal, whatever the picture (flat, black, noise, an
// encode), the size (odd, tiny) or the number of frames. Every clip goes
// through the tool's walk in this process; the tool itself runs once for each
// format, on a source that turns with the format and the size, so that at
// every size each source and each format go through the command line, and
// each pair of them does at one size or another.
TEST_P(ScoreContentTruth, EveryTrueFileIsScored) {
    const truth &t = GetParam();
    const std::vector<std::string> formats(std::begin(scored_formats), std::end(scored_formats));
    const std::string size = std::to_string(t.width) + "x" + std::to_string(t.height);
    std::vector<const source *> every_source;
    for (const source &s : sources)
        every_source.push_back(&s);
    std::size_t turn = 0;
    while (turn < std::size(truths) &&
           (truths[turn].width != t.width || truths[turn].height != t.height ||
            truths[turn].frames != t.frames))
        ++turn;
    ASSERT_TRUE(make_clips(every_source, t.width, t.height, t.frames, formats));
    for (std::size_t s = 0; s < std::size(sources); ++s) {
        for (std::size_t f = 0; f < formats.size(); ++f) {
            SCOPED_TRACE(std::string(sources[s].name) + " " + formats[f]);
            const std::string clip = clip_path(sources[s], t.width, t.height, t.frames, formats[f]);
            const walked w = walk_in_process(clip, t.width, t.height, formats[f]);
            EXPECT_TRUE(w.problem.empty()) << "vqmeter-score: " << w.problem;
            EXPECT_EQ(w.frames_scored, t.frames);
            EXPECT_EQ(w.frames_handed_on, t.frames);
            if ((f + turn) % std::size(sources) == s) {
                const run_result r = run_program(SCORE_EXE, {"-s", size, "-p", formats[f], "-m",
                                                             "psnr", "-f", "csv", clip, clip});
                EXPECT_EQ(r.status, 0) << r.err;
                // A header, then a row per frame.
                EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + t.frames) << r.out;
            }
            std::filesystem::remove(clip);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScoreContentTruth, ::testing::ValuesIn(truths),
                         [](const ::testing::TestParamInfo<truth> &info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height) + "_" +
                                    std::to_string(info.param.frames);
                         });

// Y4M as ffmpeg writes it is scored at 8 bits whatever the size, and at 10 to
// 16 bits at even widths; at odd widths ffmpeg 5.1 writes each chroma row of
// 10 to 16-bit Y4M one byte short, and such a file, which does not fit its own
// header, is refused, never scored, from a file or a pipe.
TEST_F(ScoreContent, Y4mAsFfmpegWritesIt) {
    struct row {
        const char *pix_fmt;
        int width, height;
        bool scored;
    } rows[] = {
        {"yuv420p", 320, 240, true},      {"yuv420p", 97, 55, true},
        {"yuv444p", 97, 55, true},        {"gray", 33, 17, true},
        {"yuv420p10le", 320, 240, true},  {"yuv422p12le", 320, 240, true},
        {"yuv444p16le", 176, 144, true},  {"gray10le", 176, 144, true},
        {"yuv420p10le", 321, 241, false}, {"yuv422p12le", 97, 55, false},
        {"yuv420p16le", 641, 359, false},
    };
    for (const row &r : rows) {
        const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
        SCOPED_TRACE(std::string(r.pix_fmt) + " " + size);
        const std::string clip = dir + "/clip.y4m";
        const std::string even =
            std::to_string((r.width + 1) / 2 * 2) + "x" + std::to_string((r.height + 1) / 2 * 2);
        std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i 'testsrc2=s=" + even;
        command += ":r=25,scale=" + std::to_string(r.width) + ":" + std::to_string(r.height);
        command += std::string("' -frames:v 3 -pix_fmt ") + r.pix_fmt;
        command += " -strict -1 -f yuv4mpegpipe '" + clip + "'";
        ASSERT_TRUE(shell(command));
        const run_result file = run_program(SCORE_EXE, {"-f", "csv", clip, clip});
        const run_result pipe = score_through_pipes({}, clip);
        for (const run_result *result : {&file, &pipe}) {
            EXPECT_EQ(result->status, r.scored ? 0 : 1) << result->err;
            if (!r.scored) {
                EXPECT_EQ(result->out, "");
                EXPECT_NE(result->err.find("vqmeter-score: "), std::string::npos);
            }
        }
    }
}

} // namespace
