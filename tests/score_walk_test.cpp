// The scoring walk (score_walk.h) against the figures' definitions computed
// here from the samples: every layout the walk reads (planar, interleaved
// chroma, samples above a shift, gray, 8 to 16 bits), odd sizes, raw and Y4M,
// files and pipes fed in ragged pieces, one thread and several; and every way
// a run can end: inputs of different lengths, a frame cut short, a missing
// FRAME header, words no sample can be, a content check that refuses, an
// output that stops the run.
#include <vqmeter/pixel_format.h>
#include <vqmeter/score_walk.h>
#include <vqmeter/ssim_plane.h>

#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using vqmeter::frame_score;
using vqmeter::pixel_format;

namespace {

const unsigned all_metrics =
    vqmeter::metric_psnr | vqmeter::metric_mse | vqmeter::metric_ppe | vqmeter::metric_ssim;

const pixel_format &format_named(const char *name) {
    const pixel_format *f = vqmeter::find_pixel_format(name);
    EXPECT_NE(f, nullptr) << name;
    return *f;
}

// A picture plane's samples, row after row.
struct picture_plane {
    int columns = 0, rows = 0;
    std::vector<long long> samples;
    long long at(int x, int y) const {
        return samples[static_cast<std::size_t>(y) * static_cast<std::size_t>(columns) +
                       static_cast<std::size_t>(x)];
    }
};

long long sample_at(const pixel_format &f, const unsigned char *bytes) {
    if (f.bytes_per_sample == 1)
        return bytes[0];
    return (bytes[0] | bytes[1] << 8) >> f.sample_shift;
}

// The Y, U and V planes (Y alone for gray) of one frame as the format lays it out.
std::vector<picture_plane> pictures(const pixel_format &f, int width, int height,
                                    const unsigned char *frame) {
    vqmeter::frame_layout layout{};
    EXPECT_TRUE(vqmeter::layout_frame(f, width, height, &layout));
    std::vector<picture_plane> planes(static_cast<std::size_t>(f.components));
    for (int p = 0; p < layout.planes; ++p) {
        const vqmeter::plane_layout &l = layout.plane[p];
        const bool pairs = f.layout == vqmeter::layout_semi_planar && p == 1;
        for (int half = 0; half < (pairs ? 2 : 1); ++half) {
            const int picture = !pairs ? p : (half == 0) != f.v_first ? 1 : 2;
            picture_plane &out = planes[static_cast<std::size_t>(picture)];
            out.columns = l.columns;
            out.rows = l.rows;
            for (int y = 0; y < l.rows; ++y)
                for (int x = 0; x < l.columns; ++x)
                    out.samples.push_back(sample_at(
                        f, frame + l.offset + static_cast<std::uint64_t>(y) * l.row_bytes +
                               static_cast<std::uint64_t>((pairs ? 2 * x + half : x) *
                                                          f.bytes_per_sample)));
        }
    }
    return planes;
}

// SSIM straight from its definition: each 8x8 window at a stride of 4 summed
// from its samples.
double ssim_by_definition(const picture_plane &a, const picture_plane &b, int bits) {
    const vqmeter::ssim_constants c = vqmeter::ssim_constants_for_bits(bits);
    long double total = 0;
    long long windows = 0;
    for (int wy = 0; 4 * wy + 8 <= a.rows / 4 * 4; ++wy)
        for (int wx = 0; 4 * wx + 8 <= a.columns / 4 * 4; ++wx) {
            long double s1 = 0, s2 = 0, ss = 0, s12 = 0;
            for (int y = 4 * wy; y < 4 * wy + 8; ++y)
                for (int x = 4 * wx; x < 4 * wx + 8; ++x) {
                    const long double va = a.at(x, y), vb = b.at(x, y);
                    s1 += va;
                    s2 += vb;
                    ss += va * va + vb * vb;
                    s12 += va * vb;
                }
            total += (2 * s1 * s2 + c.c1) * (2 * (64 * s12 - s1 * s2) + c.c2) /
                     ((s1 * s1 + s2 * s2 + c.c1) * (64 * ss - s1 * s1 - s2 * s2 + c.c2));
            ++windows;
        }
    return windows ? static_cast<double>(total / windows) : NAN;
}

// Checks one record against the definitions.
void expect_definition(const pixel_format &f, int width, int height, const unsigned char *ref,
                       const unsigned char *dist, const frame_score &got) {
    const std::vector<picture_plane> a = pictures(f, width, height, ref);
    const std::vector<picture_plane> b = pictures(f, width, height, dist);
    const double peak = static_cast<double>((1 << f.bit_depth) - 1);
    ASSERT_EQ(got.planes, f.components);
    double weighted = 0;
    long long all = 0;
    for (std::size_t q = 0; q < a.size(); ++q) {
        unsigned long long sse = 0;
        long long ppe = 0;
        for (std::size_t i = 0; i < a[q].samples.size(); ++i) {
            const long long d = a[q].samples[i] - b[q].samples[i];
            sse += static_cast<unsigned long long>(d * d);
            ppe = std::max(ppe, d < 0 ? -d : d);
        }
        const vqmeter::plane_score &s = got.plane[q];
        const auto samples = static_cast<long long>(a[q].samples.size());
        EXPECT_EQ(s.sum_squared, sse) << "plane " << q;
        EXPECT_EQ(s.samples, samples) << "plane " << q;
        EXPECT_EQ(s.ppe, ppe) << "plane " << q;
        const double mse = static_cast<double>(sse) / static_cast<double>(samples);
        EXPECT_DOUBLE_EQ(s.mse, mse);
        if (sse == 0)
            EXPECT_TRUE(std::isinf(s.psnr) && s.psnr > 0);
        else
            EXPECT_NEAR(s.psnr, 10 * std::log10(peak * peak / mse), 1e-9);
        const double ssim = ssim_by_definition(a[q], b[q], f.bit_depth);
        if (std::isnan(ssim))
            EXPECT_TRUE(std::isnan(s.ssim)) << "plane " << q;
        else
            EXPECT_NEAR(s.ssim, ssim, 1e-12) << "plane " << q;
        weighted += ssim * static_cast<double>(samples);
        all += samples;
    }
    if (std::isnan(weighted))
        EXPECT_TRUE(std::isnan(got.ssim_all));
    else
        EXPECT_NEAR(got.ssim_all, weighted / static_cast<double>(all), 1e-12);
}

std::uint64_t bits_of(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// Two records with the same figures, to the bit (NaN included).
bool same_bits(const frame_score &a, const frame_score &b) {
    bool same = a.frame == b.frame && a.distorted == b.distorted && a.planes == b.planes &&
                bits_of(a.ssim_all) == bits_of(b.ssim_all);
    for (int q = 0; q < 3; ++q) {
        const vqmeter::plane_score &x = a.plane[q], &y = b.plane[q];
        same = same && x.sum_squared == y.sum_squared && x.samples == y.samples &&
               bits_of(x.mse) == bits_of(y.mse) && bits_of(x.psnr) == bits_of(y.psnr) &&
               x.ppe == y.ppe && bits_of(x.ssim) == bits_of(y.ssim) &&
               x.ssim_windows == y.ssim_windows;
    }
    return same;
}

// Frames of a format: a smooth picture with noise, and a distorted copy a few
// levels off (more in some frames, so that peaks vary); words stay within
// the format's depth, above its shift.
struct sequence_pair {
    std::uint64_t frame_bytes = 0;
    std::string reference, distorted; // raw frames back to back
};

sequence_pair make_pair(const pixel_format &f, int width, int height, int frames, unsigned seed) {
    sequence_pair s;
    EXPECT_TRUE(vqmeter::frame_bytes(f, width, height, &s.frame_bytes));
    std::mt19937 rng(seed);
    const long long peak = (1LL << f.bit_depth) - 1;
    const std::size_t samples = static_cast<std::size_t>(s.frame_bytes) / f.bytes_per_sample;
    for (int k = 0; k < frames; ++k) {
        const long long spread = 1 + k % 3 * 20;
        for (std::size_t i = 0; i < samples; ++i) {
            const long long smooth = static_cast<long long>((i * 7 + k * 13) % 97) * peak / 96;
            long long a = smooth + static_cast<long long>(rng() % 9) - 4;
            a = a < 0 ? 0 : a > peak ? peak : a;
            long long b = a + static_cast<long long>(rng() % (2 * spread + 1)) - spread;
            b = b < 0 ? 0 : b > peak ? peak : b;
            for (const auto &[value, out] :
                 {std::pair{a, &s.reference}, std::pair{b, &s.distorted}}) {
                const long long stored = value << f.sample_shift;
                out->push_back(static_cast<char>(stored & 0xff));
                if (f.bytes_per_sample == 2)
                    out->push_back(static_cast<char>(stored >> 8));
            }
        }
    }
    return s;
}

// The same frames as a Y4M stream: its header, then each frame after a FRAME
// header (with parameters on some, as encoders may write).
std::string as_y4m(const pixel_format &f, int width, int height, const std::string &raw,
                   std::uint64_t frame_bytes, bool frame_parameters) {
    std::string out = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                      " F25:1 Ip A1:1 C" + f.y4m_colour + " XCOLORRANGE=LIMITED\n";
    for (std::uint64_t at = 0; at < raw.size(); at += frame_bytes) {
        out += frame_parameters && at / frame_bytes % 2 == 1
                   ? "FRAME Ip XLONG=" + std::string(300, 'x') + "\n"
                   : "FRAME\n";
        out.append(raw, static_cast<std::size_t>(at), static_cast<std::size_t>(frame_bytes));
    }
    return out;
}

// An input: the bytes of a file, or of a pipe its producer fills in pieces
// of random sizes (from a few bytes to a few blocks).
struct source {
    std::string bytes;
    bool pipe = false;
};

struct run_records {
    std::vector<frame_score> records;
    int stop_after = -1; // on_frame says stop at this frame
};

bool collect(void *context, const frame_score *scores, int count) {
    auto *r = static_cast<run_records *>(context);
    if (r->stop_after >= 0 && scores[0].frame == r->stop_after)
        return false;
    r->records.insert(r->records.end(), scores, scores + count);
    return true;
}

void feed(int fd, std::string bytes, unsigned seed) {
    std::mt19937 rng(seed);
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t piece = rng() % 4 == 0 ? 1 + rng() % 7 : 1 + rng() % 300000;
        piece = std::min(piece, bytes.size() - at);
        const ssize_t done = write(fd, bytes.data() + at, piece);
        if (done <= 0)
            break;
        at += static_cast<std::size_t>(done);
    }
    close(fd);
}

struct walk_result {
    std::vector<vqmeter::score_input_info> info;
    vqmeter::score_outcome outcome;
    run_records records;
};

// Opens the inputs (files in `dir`, or pipes with producers of their own),
// then walks them with `settings` (format, size and metrics filled by the caller).
walk_result walk_inputs(const std::vector<source> &inputs, vqmeter::score_settings settings,
                        const std::string &dir, int stop_after = -1) {
    walk_result result;
    std::vector<int> fds;
    std::vector<std::thread> producers;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].pipe) {
            int ends[2];
            EXPECT_EQ(pipe(ends), 0);
            fds.push_back(ends[0]);
            producers.emplace_back(feed, ends[1], inputs[i].bytes, static_cast<unsigned>(i + 1));
        } else {
            const std::string path = dir + "/input" + std::to_string(i);
            write_file(path, inputs[i].bytes);
            fds.push_back(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        }
    }
    result.info.resize(inputs.size());
    vqmeter::score_run *run =
        vqmeter::score_open(fds.data(), static_cast<int>(fds.size()), result.info.data());
    result.records.stop_after = stop_after;
    settings.on_frame = collect;
    settings.context = &result.records;
    vqmeter::score_walk(run, settings, &result.outcome);
    vqmeter::score_close(run);
    // A producer the walk left blocked is released by closing its pipe.
    for (int fd : fds)
        close(fd);
    for (std::thread &t : producers)
        t.join();
    return result;
}

vqmeter::score_settings settings_for(const pixel_format &f, int width, int height, int threads,
                                     unsigned metrics = all_metrics) {
    vqmeter::score_settings s{};
    s.format = &f;
    s.width = width;
    s.height = height;
    s.metrics = metrics;
    s.threads = threads;
    s.check_words = true;
    return s;
}

class ScoreWalk : public ::testing::Test {
  protected:
    void SetUp() override {
        // A producer whose pipe the walk stopped reading gets EPIPE, not a signal.
        std::signal(SIGPIPE, SIG_IGN);
        dir = make_scratch_dir();
    }
    std::string dir;
};

struct layout_case {
    const char *format;
    int width, height;
    bool y4m;
    bool pipes;
    int threads;
};

// Names the case in test listings rather than its bytes.
void PrintTo(const layout_case &c, std::ostream *out) {
    *out << c.format << " " << c.width << "x" << c.height;
}

class ScoreWalkLayouts : public ScoreWalk, public ::testing::WithParamInterface<layout_case> {};

// Every record against the definitions, and the same bits with one thread
// and with three, from files and from pipes.
TEST_P(ScoreWalkLayouts, FiguresFollowTheirDefinitions) {
    const layout_case c = GetParam();
    const pixel_format &f = format_named(c.format);
    const int frames = 4;
    const sequence_pair pair = make_pair(f, c.width, c.height, frames, 17);
    const std::string second_distorted = make_pair(f, c.width, c.height, frames, 18).distorted;
    auto wrap = [&](const std::string &raw, bool parameters) {
        return c.y4m ? as_y4m(f, c.width, c.height, raw, pair.frame_bytes, parameters) : raw;
    };
    const std::vector<source> inputs = {{wrap(pair.reference, false), c.pipes},
                                        {wrap(pair.distorted, true), c.pipes},
                                        {wrap(second_distorted, false), false}};
    const walk_result r = walk_inputs(inputs, settings_for(f, c.width, c.height, c.threads), dir);
    ASSERT_EQ(r.outcome.end, vqmeter::score_complete) << "input " << r.outcome.input;
    ASSERT_EQ(r.records.records.size(), 2u * frames);
    EXPECT_EQ(r.info[0].y4m, c.y4m ? vqmeter::y4m_ok : vqmeter::y4m_absent);
    for (int k = 0; k < frames; ++k) {
        const std::size_t at =
            static_cast<std::size_t>(pair.frame_bytes) * static_cast<std::size_t>(k);
        for (int d = 0; d < 2; ++d) {
            SCOPED_TRACE("frame " + std::to_string(k) + ", distorted " + std::to_string(d));
            const frame_score &got = r.records.records[static_cast<std::size_t>(2 * k + d)];
            EXPECT_EQ(got.frame, k);
            EXPECT_EQ(got.distorted, d);
            const std::string &dist = d == 0 ? pair.distorted : second_distorted;
            expect_definition(f, c.width, c.height,
                              reinterpret_cast<const unsigned char *>(pair.reference.data()) + at,
                              reinterpret_cast<const unsigned char *>(dist.data()) + at, got);
        }
    }
    // The same bits whatever the threads and whether the bytes came from files.
    const walk_result other = walk_inputs(
        {{inputs[0].bytes, !c.pipes}, {inputs[1].bytes, !c.pipes}, {inputs[2].bytes, true}},
        settings_for(f, c.width, c.height, c.threads == 1 ? 3 : 1), dir);
    ASSERT_EQ(other.records.records.size(), r.records.records.size());
    for (std::size_t i = 0; i < r.records.records.size(); ++i)
        EXPECT_TRUE(same_bits(other.records.records[i], r.records.records[i])) << "record " << i;
}

const layout_case layout_cases[] = {
    {"yuv420p", 64, 48, false, false, 1},    {"yuv420p", 33, 17, true, true, 2},
    {"yuv420p", 7, 5, false, true, 1},       {"yuv422p", 40, 24, true, false, 3},
    {"yuv444p", 21, 13, false, true, 2},     {"gray", 36, 20, true, true, 1},
    {"yuv420p10le", 50, 30, true, true, 1},  {"yuv420p12le", 17, 33, false, false, 2},
    {"yuv420p16le", 24, 16, false, true, 2}, {"yuv422p10le", 31, 9, true, false, 1},
    {"yuv444p16le", 16, 16, false, true, 3}, {"gray10le", 20, 12, false, false, 1},
    {"gray16le", 9, 40, true, true, 2},      {"nv12", 34, 26, false, true, 1},
    {"nv21", 35, 27, false, false, 2},       {"p010le", 38, 22, false, true, 2},
    {"p010le", 13, 11, false, true, 1},      {"p016le", 20, 20, false, false, 3},
};

std::string layout_name(const ::testing::TestParamInfo<layout_case> &info) {
    const layout_case &c = info.param;
    return std::string(c.format) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) +
           (c.y4m ? "_y4m" : "_raw") + (c.pipes ? "_pipes" : "_files") + "_j" +
           std::to_string(c.threads);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ScoreWalkLayouts, ::testing::ValuesIn(layout_cases), layout_name);

// How a run ends, from files and from pipes alike.
struct ending_case {
    const char *name;
    // Bytes of the reference and the distorted input, from a pair of 3 frames.
    int reference_frames, distorted_frames;
    long long cut_bytes; // bytes cut off the distorted input's end
    bool shortest;
    vqmeter::score_end end;
    int input; // the input the end names
    std::int64_t frames_scored;
};

void PrintTo(const ending_case &c, std::ostream *out) {
    *out << c.name;
}

class ScoreWalkEndings : public ScoreWalk, public ::testing::WithParamInterface<ending_case> {};

TEST_P(ScoreWalkEndings, EveryEndIsToldApart) {
    const ending_case c = GetParam();
    const pixel_format &f = format_named("yuv420p10le");
    const sequence_pair pair = make_pair(f, 24, 16, 3, 5);
    const auto frames = [&](const std::string &raw, int count) {
        return raw.substr(0, static_cast<std::size_t>(pair.frame_bytes) *
                                 static_cast<std::size_t>(count));
    };
    std::string distorted = frames(pair.distorted, c.distorted_frames);
    distorted.resize(distorted.size() - static_cast<std::size_t>(c.cut_bytes));
    for (bool pipes : {false, true}) {
        for (int threads : {1, 2}) {
            SCOPED_TRACE(std::string(pipes ? "pipes" : "files") + ", threads " +
                         std::to_string(threads));
            vqmeter::score_settings s = settings_for(f, 24, 16, threads);
            s.shortest = c.shortest;
            const walk_result r = walk_inputs(
                {{frames(pair.reference, c.reference_frames), pipes}, {distorted, pipes}}, s, dir);
            EXPECT_EQ(r.outcome.end, c.end);
            EXPECT_EQ(r.outcome.input, c.input);
            EXPECT_EQ(r.outcome.frames_scored, c.frames_scored);
            EXPECT_EQ(r.records.records.size(), static_cast<std::size_t>(c.frames_scored));
        }
    }
}

const ending_case ending_cases[] = {
    {"complete", 3, 3, 0, false, vqmeter::score_complete, 0, 3},
    {"distorted_shorter", 3, 2, 0, false, vqmeter::score_lengths_differ, 1, 2},
    {"reference_shorter", 1, 3, 0, false, vqmeter::score_lengths_differ, 0, 1},
    {"distorted_shorter_shortest", 3, 2, 0, true, vqmeter::score_cut_short, 1, 2},
    {"reference_shorter_shortest", 2, 3, 0, true, vqmeter::score_cut_short, 0, 2},
    {"cut_inside_the_last_frame", 3, 3, 1, false, vqmeter::score_truncated, 1, 2},
    {"cut_inside_the_last_frame_shortest", 3, 3, 100, true, vqmeter::score_truncated, 1, 2},
    {"both_empty", 0, 0, 0, false, vqmeter::score_complete, 0, 0},
};

std::string ending_name(const ::testing::TestParamInfo<ending_case> &info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Endings, ScoreWalkEndings, ::testing::ValuesIn(ending_cases), ending_name);

TEST_F(ScoreWalk, MissingFrameHeaderNamesItsInputAndFrame) {
    const pixel_format &f = format_named("yuv420p");
    const sequence_pair pair = make_pair(f, 16, 16, 3, 9);
    const std::string good = as_y4m(f, 16, 16, pair.reference, pair.frame_bytes, false);
    std::string bad = as_y4m(f, 16, 16, pair.distorted, pair.frame_bytes, false);
    // The second frame one byte longer than the header says: the third FRAME
    // header is not where it must be.
    const std::size_t second = bad.find("FRAME", bad.find("FRAME") + 1);
    bad.insert(second + 6, 1, '\x10');
    for (bool pipes : {false, true}) {
        const walk_result r =
            walk_inputs({{good, pipes}, {bad, pipes}}, settings_for(f, 16, 16, 1), dir);
        EXPECT_EQ(r.outcome.end, vqmeter::score_bad_frame_header);
        EXPECT_EQ(r.outcome.input, 1);
        EXPECT_EQ(r.outcome.frame, 2);
        EXPECT_EQ(r.outcome.frames_scored, 2);
    }
}

// A 10-bit word with bits above the tenth (16-bit video read as 10-bit) is
// refused where it is, unless the check is off.
TEST_F(ScoreWalk, WordsNoSampleCanBe) {
    const pixel_format &f = format_named("yuv420p10le");
    const sequence_pair pair = make_pair(f, 16, 16, 3, 11);
    std::string distorted = pair.distorted;
    distorted[static_cast<std::size_t>(pair.frame_bytes) + 301] = '\x04'; // frame 1: bit 10
    for (bool check : {true, false}) {
        vqmeter::score_settings s = settings_for(f, 16, 16, 1);
        s.check_words = check;
        const walk_result r = walk_inputs({{pair.reference, false}, {distorted, true}}, s, dir);
        if (!check) {
            EXPECT_EQ(r.outcome.end, vqmeter::score_complete);
            continue;
        }
        EXPECT_EQ(r.outcome.end, vqmeter::score_bad_words);
        EXPECT_EQ(r.outcome.input, 1);
        EXPECT_EQ(r.outcome.frame, 1);
        EXPECT_EQ(r.outcome.bad_bits, 0x0400u);
        EXPECT_EQ(r.outcome.frames_scored, 1);
    }
}

// The content check gets every input's first frames, whole and back to back,
// before any frame is scored; its refusal ends the run with its reason. A
// raw file's frames beyond the start held in memory are read on demand: the
// 1024x1024 nv12 frames exceed it.
TEST_F(ScoreWalk, ContentCheckSeesTheFirstFramesFirst) {
    struct context {
        run_records records;
        std::vector<std::string> seen;
        int refuse = -1;
        std::size_t records_at_check = 99;
    };
    const struct { int width, height; } sizes[] = {{20, 12}, {1024, 1024}};
    const pixel_format &f = format_named("nv12");
    for (const auto &size : sizes) {
        const sequence_pair pair = make_pair(f, size.width, size.height, 5, 13);
        for (int threads : {1, 2}) {
            for (int refuse : {-1, 0, 1}) {
                SCOPED_TRACE(std::to_string(size.width) + " wide, " + std::to_string(threads) +
                             " threads, refusing " + std::to_string(refuse));
                context ctx;
                ctx.refuse = refuse;
                vqmeter::score_settings s = settings_for(f, size.width, size.height, threads);
                s.check_content = [](void *c, int input, const vqmeter::content_source &first,
                                     std::string *why) {
                    auto *x = static_cast<context *>(c);
                    x->records_at_check = x->records.records.size();
                    std::string bytes(reinterpret_cast<const char *>(first.prefix),
                                      first.prefix_size);
                    if (first.size > first.prefix_size) {
                        std::string rest(first.size - first.prefix_size, '\0');
                        if (!first.read ||
                            !first.read(first.context, first.prefix_size, rest.size(),
                                        reinterpret_cast<unsigned char *>(&rest[0])))
                            rest = "unreadable";
                        bytes += rest;
                    }
                    x->seen.push_back(bytes);
                    *why = "refused on purpose";
                    return input != x->refuse;
                };
                std::vector<int> fds;
                for (const std::string *bytes : {&pair.reference, &pair.distorted}) {
                    const std::string path = dir + "/c" + std::to_string(fds.size());
                    write_file(path, *bytes);
                    fds.push_back(open(path.c_str(), O_RDONLY | O_CLOEXEC));
                }
                std::vector<vqmeter::score_input_info> info(2);
                vqmeter::score_run *run = vqmeter::score_open(fds.data(), 2, info.data());
                s.on_frame = [](void *c, const frame_score *scores, int count) {
                    auto *x = static_cast<context *>(c);
                    x->records.records.insert(x->records.records.end(), scores, scores + count);
                    return true;
                };
                s.context = &ctx;
                vqmeter::score_outcome outcome;
                vqmeter::score_walk(run, s, &outcome);
                vqmeter::score_close(run);
                for (int fd : fds)
                    close(fd);
                EXPECT_EQ(ctx.records_at_check, 0u);
                const std::size_t checked = 3 * static_cast<std::size_t>(pair.frame_bytes);
                if (refuse < 0) {
                    EXPECT_EQ(outcome.end, vqmeter::score_complete);
                    EXPECT_EQ(ctx.records.records.size(), 5u);
                    ASSERT_EQ(ctx.seen.size(), 2u);
                    EXPECT_TRUE(ctx.seen[0] == pair.reference.substr(0, checked));
                    EXPECT_TRUE(ctx.seen[1] == pair.distorted.substr(0, checked));
                } else {
                    EXPECT_EQ(outcome.end, vqmeter::score_content_refused);
                    EXPECT_EQ(outcome.input, refuse);
                    EXPECT_EQ(outcome.why, "refused on purpose");
                    EXPECT_TRUE(ctx.records.records.empty());
                }
            }
        }
    }
}

// An output that can no longer be written stops the walk at that frame.
TEST_F(ScoreWalk, OnFrameStopsTheRun) {
    const pixel_format &f = format_named("yuv420p");
    const sequence_pair pair = make_pair(f, 32, 32, 6, 3);
    for (int threads : {1, 2}) {
        const walk_result r = walk_inputs({{pair.reference, true}, {pair.distorted, true}},
                                          settings_for(f, 32, 32, threads), dir, 2);
        EXPECT_EQ(r.outcome.end, vqmeter::score_stopped);
        EXPECT_EQ(r.outcome.frame, 2);
        EXPECT_EQ(r.outcome.frames_scored, 2);
    }
}

// Many distorted sequences from pipes at once, each with a producer of its
// own that writes in pieces of its own sizes: the reference is read once and
// every sequence gets its own figures.
TEST_F(ScoreWalk, ManyPipesInLockstep) {
    const pixel_format &f = format_named("yuv420p");
    const int distorted = 7;
    const sequence_pair pair = make_pair(f, 96, 64, 4, 21);
    std::vector<source> inputs = {{pair.reference, true}};
    for (int d = 0; d < distorted; ++d)
        inputs.push_back({make_pair(f, 96, 64, 4, 100 + static_cast<unsigned>(d)).distorted, true});
    const walk_result r = walk_inputs(inputs, settings_for(f, 96, 64, 2), dir);
    ASSERT_EQ(r.outcome.end, vqmeter::score_complete);
    ASSERT_EQ(r.records.records.size(), 4u * distorted);
    for (int k = 0; k < 4; ++k)
        for (int d = 0; d < distorted; ++d) {
            const std::size_t at =
                static_cast<std::size_t>(pair.frame_bytes) * static_cast<std::size_t>(k);
            expect_definition(f, 96, 64,
                              reinterpret_cast<const unsigned char *>(pair.reference.data()) + at,
                              reinterpret_cast<const unsigned char *>(
                                  inputs[static_cast<std::size_t>(1 + d)].bytes.data()) +
                                  at,
                              r.records.records[static_cast<std::size_t>(k * distorted + d)]);
        }
}

// Frame counts of regular files, before anything is scored: raw by division,
// Y4M by following the FRAME headers, with what is left after the last whole
// frame.
TEST_F(ScoreWalk, CountsFramesOfFiles) {
    const pixel_format &f = format_named("yuv420p10le");
    const sequence_pair pair = make_pair(f, 10, 6, 4, 1);
    const std::string y4m = as_y4m(f, 10, 6, pair.reference, pair.frame_bytes, true);
    struct {
        std::string bytes;
        std::uint64_t frames, left;
    } cases[] = {
        {pair.reference, 4, 0},
        {pair.reference.substr(0, pair.reference.size() - 3), 3, pair.frame_bytes - 3},
        {y4m, 4, 0},
        {y4m.substr(0, y4m.size() - 1), 3, y4m.size() - 1 - y4m.rfind("FRAME")},
        {y4m + "FRAMX\n", 4, 6},
    };
    for (const auto &c : cases) {
        const std::string path = dir + "/count";
        write_file(path, c.bytes);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        vqmeter::score_input_info info{};
        vqmeter::score_run *run = vqmeter::score_open(&fd, 1, &info);
        vqmeter::frame_count count{};
        EXPECT_TRUE(vqmeter::score_count_frames(run, 0, f, 10, 6, &count));
        EXPECT_EQ(count.frames, c.frames);
        EXPECT_EQ(count.bytes_left_over, c.left);
        vqmeter::score_close(run);
        close(fd);
    }
}

} // namespace
