// vqmeter-score run as a user runs it: what the command line accepts, every
// refusal (status 1, the file and the reason on standard error) and usage
// error (status 2), the three outputs, and the guards around them: an output
// that is an input, a failed run that must leave no complete-looking file, a
// reader that goes away, inputs that are pipes and FIFOs.
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using json = nlohmann::ordered_json;

run_result run_score(const std::vector<std::string> &args, const run_setup &setup = {}) {
    return run_program(SCORE_EXE, args, setup);
}

// A shell command line (pipelines, redirections) with the tool as "$0".
run_result run_shell(const std::string &script, const std::vector<std::string> &args = {}) {
    std::vector<std::string> words = {"-c", script, shell_runnable(SCORE_EXE)};
    words.insert(words.end(), args.begin(), args.end());
    run_setup setup;
    setup.host_program = true;
    setup.timeout_seconds = 60;
    return run_program("/bin/bash", words, setup);
}

// Frames of 8-bit (or 16-bit little-endian) samples: the same noise whatever
// the seed (content the content check cannot judge, so it passes at any size),
// and with `spread`, a copy a few levels off.
std::string frames_of(std::size_t frame_bytes, int frames, unsigned seed, int spread = 0,
                      bool words = false, int bits = 8) {
    std::mt19937 rng(seed);
    std::mt19937 picture(7);
    std::string out;
    const std::size_t samples = frame_bytes / (words ? 2 : 1);
    const int peak = (1 << bits) - 1;
    for (int k = 0; k < frames; ++k)
        for (std::size_t i = 0; i < samples; ++i) {
            int v = static_cast<int>(picture() % static_cast<unsigned>(peak + 1));
            if (spread > 0)
                v += static_cast<int>(rng() % static_cast<unsigned>(2 * spread + 1)) - spread;
            v = v < 0 ? 0 : v > peak ? peak : v;
            out.push_back(static_cast<char>(v & 0xff));
            if (words)
                out.push_back(static_cast<char>(v >> 8));
        }
    return out;
}

std::size_t yuv420_bytes(int w, int h) {
    return static_cast<std::size_t>(w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2));
}

std::string y4m(int w, int h, const std::string &colour, const std::string &frames,
                std::size_t frame_bytes) {
    std::string out =
        "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 C" + colour + "\n";
    for (std::size_t at = 0; at < frames.size(); at += frame_bytes)
        out += "FRAME\n" + frames.substr(at, frame_bytes);
    return out;
}

// The CSV rows without their file names.
std::string figures_of(const std::string &csv) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t nl; (nl = csv.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = csv.substr(at, nl - at);
        out += line.substr(line.find(',')) + "\n";
    }
    return out;
}

class ScoreCli : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_scratch_dir();
        const std::size_t qcif = yuv420_bytes(176, 144);
        write_file(path("ref.yuv"), frames_of(qcif, 3, 1));
        write_file(path("a.yuv"), frames_of(qcif, 3, 2, 3));
        write_file(path("b.yuv"), frames_of(qcif, 3, 3, 9));
        write_file(path("two.yuv"), frames_of(qcif, 2, 4, 3));
        write_file(path("ref.y4m"), y4m(176, 144, "420jpeg", frames_of(qcif, 3, 1), qcif));
        write_file(path("a.y4m"), y4m(176, 144, "420mpeg2", frames_of(qcif, 3, 2, 3), qcif));
        write_file(path("cif.y4m"),
                   y4m(352, 288, "420jpeg", frames_of(yuv420_bytes(352, 288), 1, 5),
                       yuv420_bytes(352, 288)));
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string path(const std::string &name) const {
        return dir + "/" + name;
    }
    std::string dir;
};

struct refusal_case {
    const char *name;
    std::vector<std::string> args; // "@x" is the scratch file x
    int status;
    const char *message; // on standard error
};

// Names the case in test listings rather than its bytes.
void PrintTo(const refusal_case &c, std::ostream *out) {
    *out << c.name;
}

class ScoreCliRefusals : public ScoreCli, public ::testing::WithParamInterface<refusal_case> {};

// Every refusal and usage error: its status, a message naming what is wrong,
// and nothing on standard output.
TEST_P(ScoreCliRefusals, StatusAndMessage) {
    const refusal_case &c = GetParam();
    const std::size_t qcif = yuv420_bytes(176, 144);
    write_file(path("cut.yuv"), frames_of(qcif, 2, 1) + "xyz");
    write_file(path("ten.yuv"), frames_of(qcif * 2, 1, 1, 0, true, 10));
    std::string sixteen = frames_of(qcif * 2, 1, 1, 0, true, 10);
    sixteen[1001] = '\x7f'; // a word far above 1023
    write_file(path("sixteen.yuv"), sixteen);
    // The same word in a frame after those the content check reads.
    write_file(path("ten4.yuv"), frames_of(qcif * 2, 4, 1, 0, true, 10));
    std::string late = frames_of(qcif * 2, 4, 1, 0, true, 10);
    late[3 * qcif * 2 + 1001] = '\x7f';
    write_file(path("late_sixteen.yuv"), late);
    write_file(path("bad.y4m"), "YUV4MPEG2 W176 H0 C420jpeg\nFRAME\n");
    write_file(path("c411.y4m"), y4m(176, 144, "411", "", 1));
    // ffmpeg's odd-width 10-bit Y4M: every chroma row one byte short.
    const std::size_t odd = static_cast<std::size_t>(2 * (33 * 17 + 2 * 17 * 9));
    write_file(path("short_rows.y4m"),
               y4m(33, 17, "420p10", frames_of(odd - 2 * 18, 2, 1, 0, true, 10), odd - 2 * 18));
    std::filesystem::create_directory(path("dir"));
    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(!a.empty() && a[0] == '@' ? path(a.substr(1)) : a);
    const run_result r = run_score(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

const refusal_case refusal_cases[] = {
    {"no_operands", {}, 2, "files is required"},
    {"one_file", {"@ref.yuv"}, 2, "a REFERENCE and at least one DISTORTED"},
    {"size_without_x", {"-s", "176", "@ref.yuv", "@a.yuv"}, 2, "--size must be WxH"},
    {"size_zero", {"-s", "0x144", "@ref.yuv", "@a.yuv"}, 2, "--size must be WxH"},
    {"size_too_large", {"-s", "16385x16", "@ref.yuv", "@a.yuv"}, 2, "from 1 to 16384"},
    {"size_with_sign", {"-s", "+176x144", "@ref.yuv", "@a.yuv"}, 2, "--size must be WxH"},
    {"format_unknown",
     {"-s", "176x144", "-p", "yuv420", "@ref.yuv", "@a.yuv"},
     2,
     "--pix-fmt yuv420 is not one of"},
    {"format_not_scored",
     {"-s", "176x144", "-p", "rgb24", "@ref.yuv", "@a.yuv"},
     2,
     "--pix-fmt rgb24 is not one of"},
    {"metric_unknown",
     {"-s", "176x144", "-m", "psnr,vmaf", "@ref.yuv", "@a.yuv"},
     2,
     "--metrics takes psnr, mse, ppe and ssim"},
    {"metric_empty", {"-s", "176x144", "-m", "psnr,", "@ref.yuv", "@a.yuv"}, 2, "--metrics takes"},
    {"output_format_unknown", {"-s", "176x144", "-f", "xml", "@ref.yuv", "@a.yuv"}, 2, "xml"},
    {"report_with_mse",
     {"-s", "176x144", "-f", "report", "-m", "psnr,mse,ppe", "@ref.yuv", "@a.yuv"},
     2,
     "--format report is vqmeter's report"},
    {"report_of_two",
     {"-s", "176x144", "-f", "report", "@ref.yuv", "@a.yuv", "@b.yuv"},
     2,
     "--format report is vqmeter's report"},
    {"report_of_10_bits",
     {"-s", "176x144", "-p", "yuv420p10le", "-f", "report", "@ten.yuv", "@ten.yuv"},
     2,
     "not yuv420p10le"},
    {"threads_zero", {"-s", "176x144", "-j", "0", "@ref.yuv", "@a.yuv"}, 2, "--threads"},
    {"stdin_twice", {"-s", "176x144", "-", "-"}, 2, "- (standard input) names one input at most"},
    {"empty_name", {"-s", "176x144", "", "@a.yuv"}, 2, "an empty file name"},
    {"raw_without_size", {"@ref.yuv", "@a.yuv"}, 2, "raw inputs need --size"},
    {"size_contradicts_y4m",
     {"-s", "352x288", "@ref.y4m", "@a.y4m"},
     2,
     "--size says 352x288 yuv420p, but"},
    {"format_contradicts_y4m", {"-p", "yuv444p", "@ref.y4m", "@a.y4m"}, 2, "--pix-fmt says"},
    {"raw_reference_contradicts_y4m", {"-s", "352x288", "@ref.yuv", "@a.y4m"}, 2, "--size says"},
    {"missing_input",
     {"-s", "176x144", "@ref.yuv", "@nope.yuv"},
     1,
     "nope.yuv: cannot be opened: No such file or directory"},
    {"directory_input", {"-s", "176x144", "@ref.yuv", "@dir"}, 1, "dir: is a directory"},
    {"not_whole_frames",
     {"-s", "176x144", "@ref.yuv", "@cut.yuv"},
     1,
     "cut.yuv: 76035 bytes are not a whole number of 176x144 yuv420p frames (38016 bytes "
     "each): 2 frames and 3 bytes left over"},
    {"lengths_differ", {"-s", "176x144", "@ref.yuv", "@two.yuv"}, 1, "two.yuv: holds 2 frames, "},
    {"y4m_sizes_differ",
     {"@ref.y4m", "@cif.y4m"},
     1,
     "cif.y4m: 352x288 yuv420p (its Y4M header), but "},
    {"raw_distorted_against_y4m_reference",
     {"-s", "352x288", "@ref.y4m", "@a.yuv"},
     1,
     "a.yuv: read as 352x288 yuv420p (--size and --pix-fmt), but the reference "},
    {"y4m_header_malformed",
     {"@bad.y4m", "@a.y4m"},
     1,
     "bad.y4m: a Y4M header that cannot be read"},
    {"y4m_colour_not_read",
     {"@c411.y4m", "@c411.y4m"},
     1,
     "c411.y4m: Y4M colour C411 is not a format vqmeter-score reads"},
    {"y4m_rows_short",
     {"@short_rows.y4m", "@short_rows.y4m"},
     1,
     "short_rows.y4m: its Y4M frames stop lining up after 1 frame of 33x17 yuv420p10le"},
    {"words_above_ten_bits",
     {"-s", "176x144", "-p", "yuv420p10le", "@ten4.yuv", "@late_sixteen.yuv"},
     1,
     "holds 16-bit words with bits no yuv420p10le sample has (0x7c00)"},
    {"words_above_ten_bits_in_the_checked_frames",
     {"-s", "176x144", "-p", "yuv420p10le", "@ten.yuv", "@sixteen.yuv"},
     1,
     "sixteen.yuv: its start holds 16-bit words with bits no yuv420p10le sample has "
     "(a high byte of 0x7f)"},
    {"output_is_reference",
     {"-s", "176x144", "-o", "@ref.yuv", "@ref.yuv", "@a.yuv"},
     1,
     "ref.yuv: is one of the inputs"},
    {"output_is_a_directory",
     {"-s", "176x144", "-o", "@dir", "@ref.yuv", "@a.yuv"},
     1,
     "dir: is a directory"},
};

std::string refusal_name(const ::testing::TestParamInfo<refusal_case> &info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScoreCliRefusals, ::testing::ValuesIn(refusal_cases), refusal_name);

// The JSON document: what it measured and how, every frame, pooled figures,
// keys only for the metrics asked and the planes that exist.
TEST_F(ScoreCli, JsonSaysWhatItMeasured) {
    const run_result r = run_score(
        {"-s", "176x144", "-m", "ssim,psnr", path("ref.yuv"), path("a.yuv"), path("ref.yuv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["tool"], "vqmeter-score");
    EXPECT_EQ(doc["metrics"], json::array({"psnr", "ssim"}));
    EXPECT_EQ(doc["shortest"], false);
    EXPECT_EQ(doc["cut_by_shortest"], false);
    const json &ref = doc["reference"];
    EXPECT_EQ(ref["file"], path("ref.yuv"));
    EXPECT_EQ(ref["width"], 176);
    EXPECT_EQ(ref["height"], 144);
    EXPECT_EQ(ref["pix_fmt"], "yuv420p");
    EXPECT_EQ(ref["bit_depth"], 8);
    EXPECT_EQ(ref["peak"], 255);
    EXPECT_EQ(ref["frames"], 3);
    ASSERT_EQ(doc["distorted"].size(), 2u);
    const json &a = doc["distorted"][0];
    EXPECT_EQ(a["frames_scored"], 3);
    ASSERT_EQ(a["frames"].size(), 3u);
    std::vector<std::string> keys;
    for (const auto &item : a["frames"][1].items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"frame", "psnr_y", "psnr_u", "psnr_v", "ssim_y",
                                              "ssim_u", "ssim_v", "ssim_all"}));
    EXPECT_EQ(a["frames"][1]["frame"], 1);
    EXPECT_GT(a["frames"][1]["psnr_y"].get<double>(), 30);
    EXPECT_TRUE(a["pooled"].contains("psnr_avg"));
    EXPECT_TRUE(a["pooled"].contains("ssim_all_min_frame"));
    EXPECT_FALSE(a["pooled"].contains("mse_y_mean"));
    EXPECT_FALSE(a["pooled"].contains("ppe_y_max"));
    // The reference against itself: infinite PSNR is null, SSIM exactly 1.
    const json &same = doc["distorted"][1];
    EXPECT_TRUE(same["frames"][0]["psnr_y"].is_null());
    EXPECT_EQ(same["frames"][0]["ssim_all"], 1.0);
    EXPECT_TRUE(same["pooled"]["psnr_y_global"].is_null());
    EXPECT_TRUE(same["pooled"]["psnr_y_mean"].is_null());
}

// Numbers read back exactly: MSE times the samples is the integer sum the
// figure came from, and PSNR follows from MSE to the last bit.
TEST_F(ScoreCli, JsonNumbersReadBackExactly) {
    const run_result r = run_score({"-s", "176x144", path("ref.yuv"), path("b.yuv")});
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    for (const json &f : doc["distorted"][0]["frames"]) {
        for (const char *plane : {"y", "u", "v"}) {
            const double mse = f[std::string("mse_") + plane].get<double>();
            const double samples = plane[0] == 'y' ? 176 * 144 : 88 * 72;
            const double sum = mse * samples;
            EXPECT_EQ(sum, std::round(sum)) << plane;
            EXPECT_EQ(f[std::string("psnr_") + plane].get<double>(),
                      10.0 * std::log10(65025.0 / mse));
        }
    }
}

TEST_F(ScoreCli, CsvRowsAndNames) {
    const std::string formula = path("=a.yuv");
    const std::string comma = path("x,y.yuv");
    std::filesystem::copy_file(path("a.yuv"), formula);
    std::filesystem::copy_file(path("ref.yuv"), comma);
    run_setup in_dir;
    const run_result r = run_shell(
        "cd \"$1\" && \"$0\" -f csv -s 176x144 -m psnr,ppe ref.yuv =a.yuv x,y.yuv", {dir});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(r.out.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "file,frame,psnr_y,psnr_u,psnr_v,ppe_y,ppe_u,ppe_v");
    // Rows frame by frame, each distorted sequence in turn; a name a
    // spreadsheet would run as a formula shows as text.
    EXPECT_EQ(lines[1].rfind("\"'=a.yuv\",0,", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("\"x,y.yuv\",0,inf,inf,inf,0,0,0", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("\"'=a.yuv\",1,", 0), 0u) << lines[3];
}

// A name that is no UTF-8 is written as \xHH in JSON, as vqmeter-summary does.
TEST_F(ScoreCli, NamesThatAreNotUtf8) {
    const std::string odd = path(std::string("a\xff\\b.yuv"));
    std::filesystem::copy_file(path("a.yuv"), odd);
    const run_result r = run_score({"-s", "176x144", path("ref.yuv"), odd});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["distorted"][0]["file"], path("a\\xff\\\\b.yuv"));
}

// An operand or option value is exactly the name given, whatever CLI11 makes
// of brackets and commas (it would read "[a.yuv]" as a.yuv), after "--" too.
TEST_F(ScoreCli, OperandsNameExactlyTheFileGiven) {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::filesystem::copy_file("a.yuv", "[a.yuv]");
    std::filesystem::copy_file("ref.yuv", "[ref.yuv,a.yuv]");
    struct row {
        std::vector<std::string> args;
        int status;
        std::string err; // a part of it
        std::string distorted;
    } rows[] = {
        {{"-s", "176x144", "ref.yuv", "[a.yuv]"}, 0, "", "[a.yuv]"},
        {{"-s", "176x144", "--", "ref.yuv", "[a.yuv]"}, 0, "", "[a.yuv]"},
        {{"-s", "176x144", "[ref.yuv,a.yuv]", "a.yuv"}, 0, "", "a.yuv"},
        {{"-s", "176x144", "ref.yuv", "[b.yuv]"}, 1, "[b.yuv]: cannot be opened", ""},
        {{"-s", "176x144", "ref.yuv", "[a.yuv,b.yuv]"}, 1, "[a.yuv,b.yuv]: cannot be opened", ""},
        {{"-s", "176x144", "-o", "[ref.yuv,a.yuv]", "[ref.yuv,a.yuv]", "a.yuv"},
         1,
         "[ref.yuv,a.yuv]: is one of the inputs",
         ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.args));
        const run_result result = run_score(r.args);
        EXPECT_EQ(result.status, r.status) << result.err;
        EXPECT_NE(result.err.find(r.err), std::string::npos) << result.err;
        if (r.status == 0) {
            const json doc = json::parse(result.out);
            EXPECT_EQ(doc["reference"]["file"], r.args[r.args.size() - 2]);
            ASSERT_EQ(doc["distorted"].size(), 1u);
            EXPECT_EQ(doc["distorted"][0]["file"], r.distorted);
        }
    }
    std::filesystem::current_path(before);
}

// --format report is vqmeter's report, byte for byte.
TEST_F(ScoreCli, ReportIsVqmetersReport) {
    const run_result vq =
        run_program(VQMETER_EXE, {"176", "144", path("ref.yuv"), path("a.yuv"), path("vq.txt")});
    ASSERT_EQ(vq.status, 0);
    for (const std::vector<std::string> &extra :
         {std::vector<std::string>{}, std::vector<std::string>{"-m", "ppe,psnr"}}) {
        std::vector<std::string> args = {"-f",      "report",        "-s",
                                         "176x144", path("ref.yuv"), path("a.yuv")};
        args.insert(args.end(), extra.begin(), extra.end());
        const run_result r = run_score(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, read_file(path("vq.txt")));
    }
    // From Y4M too: the samples are the same.
    const run_result r = run_score({"-f", "report", path("ref.y4m"), path("a.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, read_file(path("vq.txt")));
}

// One reference against two distorted sequences: each gets what a run of its
// own gives; any number of threads gives the same bytes.
TEST_F(ScoreCli, LadderAndThreadsChangeNothing) {
    const std::vector<std::string> common = {"-f",      "csv", "-s",
                                             "176x144", "-m",  "psnr,mse,ppe,ssim"};
    auto run_with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        const run_result r = run_score(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    const std::string both = run_with({"-j", "1", path("ref.yuv"), path("a.yuv"), path("b.yuv")});
    EXPECT_EQ(run_with({"-j", "2", path("ref.yuv"), path("a.yuv"), path("b.yuv")}), both);
    EXPECT_EQ(run_with({"-j", "5", path("ref.yuv"), path("a.yuv"), path("b.yuv")}), both);
    const std::string a = run_with({path("ref.yuv"), path("a.yuv")});
    const std::string b = run_with({path("ref.yuv"), path("b.yuv")});
    std::string separate = a.substr(0, a.find('\n') + 1);
    std::size_t ia = a.find('\n') + 1, ib = b.find('\n') + 1;
    for (int k = 0; k < 3; ++k) {
        const std::size_t ea = a.find('\n', ia) + 1, eb = b.find('\n', ib) + 1;
        separate += a.substr(ia, ea - ia) + b.substr(ib, eb - ib);
        ia = ea;
        ib = eb;
    }
    EXPECT_EQ(both, separate);
}

TEST_F(ScoreCli, ShortestScoresTheCommonFramesAndSaysSo) {
    const run_result r =
        run_score({"--shortest", "-s", "176x144", path("ref.yuv"), path("two.yuv")});
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["shortest"], true);
    EXPECT_EQ(doc["cut_by_shortest"], true);
    EXPECT_EQ(doc["reference"]["frames"], 3);
    EXPECT_EQ(doc["distorted"][0]["frames_scored"], 2);
    // From a pipe the cut is found as it happens.
    const run_result piped = run_shell("\"$0\" --shortest -s 176x144 \"$1\" <(cat \"$2\")",
                                       {path("ref.yuv"), path("two.yuv")});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(json::parse(piped.out)["cut_by_shortest"], true);
    EXPECT_EQ(json::parse(piped.out)["distorted"][0]["frames_scored"], 2);
    // Without --shortest the pipe's early end is a refusal.
    const run_result refused =
        run_shell("\"$0\" -s 176x144 \"$1\" <(cat \"$2\")", {path("ref.yuv"), path("two.yuv")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(": ends after 2 frames while another input goes on"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out, "");
}

// Standard input, pipes and FIFOs: read once, in lockstep, never waited on in
// a way that could hang; one producer feeding two FIFOs frame by frame too.
TEST_F(ScoreCli, StreamsOfEveryKind) {
    const run_result direct =
        run_score({"-f", "csv", "-s", "176x144", path("ref.yuv"), path("a.yuv")});
    ASSERT_EQ(direct.status, 0);
    const std::string stdin_bytes = read_file(path("ref.yuv"));
    run_setup setup;
    setup.stdin_bytes = &stdin_bytes;
    const run_result from_stdin =
        run_score({"-f", "csv", "-s", "176x144", "-", path("a.yuv")}, setup);
    ASSERT_EQ(from_stdin.status, 0) << from_stdin.err;
    EXPECT_EQ(figures_of(from_stdin.out), figures_of(direct.out));
    // Two FIFOs fed by one program, a frame to one and then to the other.
    const std::string script = R"(
        mkfifo "$1/r" "$1/d"
        frame=38016
        ( for k in 0 1 2; do
            tail -c +$((k * frame + 1)) "$2" | head -c $frame
            tail -c +$((k * frame + 1)) "$3" | head -c $frame >&3
          done ) >"$1/r" 3>"$1/d" &
        "$0" -f csv -s 176x144 "$1/r" "$1/d"
        status=$?
        wait
        exit $status)";
    const run_result fifos = run_shell(script, {dir, path("ref.yuv"), path("a.yuv")});
    ASSERT_EQ(fifos.status, 0) << fifos.err;
    EXPECT_FALSE(fifos.timed_out);
    EXPECT_EQ(figures_of(fifos.out), figures_of(direct.out));
}

// An output the run cannot complete is never left looking complete: a failed
// run leaves an existing file as it was and no temporary file behind; a run
// that succeeds replaces it whole, with its mode.
TEST_F(ScoreCli, OutputsAreReplacedOnlyWhole) {
    const std::string out = path("out.json");
    write_file(out, "earlier\n");
    chmod(out.c_str(), 0640);
    const run_result failed =
        run_score({"-s", "176x144", "-o", out, path("ref.yuv"), path("two.yuv")});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(read_file(out), "earlier\n");
    const run_result piped_failure = run_shell("\"$0\" -s 176x144 -o \"$1\" \"$2\" <(cat \"$3\")",
                                               {out, path("ref.yuv"), path("two.yuv")});
    EXPECT_EQ(piped_failure.status, 1);
    EXPECT_EQ(read_file(out), "earlier\n");
    // Standard output redirected to a file: nothing reaches it on failure.
    const run_result redirected = run_shell("\"$0\" -s 176x144 \"$1\" <(cat \"$2\") >\"$3\"",
                                            {path("ref.yuv"), path("two.yuv"), path("redirected")});
    EXPECT_EQ(redirected.status, 1);
    EXPECT_EQ(read_file(path("redirected")), "");
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().rfind(".vqmeter-score", 0), std::string::npos)
            << entry.path();
    const run_result good = run_score({"-s", "176x144", "-o", out, path("ref.yuv"), path("a.yuv")});
    ASSERT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, "");
    EXPECT_EQ(json::parse(read_file(out))["distorted"][0]["frames_scored"], 3);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Through a link, the file it leads to is replaced and the link stays.
    std::filesystem::create_symlink(out, path("link.json"));
    ASSERT_EQ(run_score({"-s", "176x144", "-o", path("link.json"), path("ref.yuv"), path("b.yuv")})
                  .status,
              0);
    EXPECT_TRUE(std::filesystem::is_symlink(path("link.json")));
    EXPECT_EQ(json::parse(read_file(out))["distorted"][0]["file"], path("b.yuv"));
}

// The output is never one of the inputs, however it is named; the input is
// left untouched.
TEST_F(ScoreCli, OutputThatIsAnInput) {
    const std::string before = read_file(path("a.yuv"));
    std::filesystem::create_symlink(path("a.yuv"), path("link.yuv"));
    std::filesystem::create_hard_link(path("a.yuv"), path("hard.yuv"));
    for (const std::string &output : {path("a.yuv"), path("link.yuv"), path("hard.yuv")}) {
        const run_result r =
            run_score({"-s", "176x144", "-o", output, path("ref.yuv"), path("a.yuv")});
        EXPECT_EQ(r.status, 1) << output;
        EXPECT_NE(r.err.find("is one of the inputs"), std::string::npos) << r.err;
    }
    const run_result redirected =
        run_shell("\"$0\" -s 176x144 \"$1\" \"$2\" >>\"$2\"", {path("ref.yuv"), path("a.yuv")});
    EXPECT_EQ(redirected.status, 1);
    EXPECT_NE(redirected.err.find("standard output: is one of the inputs"), std::string::npos)
        << redirected.err;
    EXPECT_EQ(read_file(path("a.yuv")), before);
}

// A reader that goes away ends the run at once with status 1, even on inputs
// that would never end; a full disk is a failure too.
TEST_F(ScoreCli, ClosedPipesAndFullDisks) {
    for (const char *format : {"csv", "json"}) {
        const run_result r =
            run_shell("\"$0\" -f " + std::string(format) +
                      " -s 64x64 /dev/zero <(cat /dev/zero) | true; exit ${PIPESTATUS[0]}");
        EXPECT_EQ(r.status, 1) << format;
        EXPECT_FALSE(r.timed_out) << format;
        EXPECT_NE(r.err.find("standard output: "), std::string::npos) << r.err;
    }
    const std::string full = output_device(dir, "full");
    if (full.empty())
        GTEST_SKIP() << "no /dev/full to write to";
    const run_result r =
        run_score({"-s", "176x144", "-f", "csv", "-o", full, path("ref.yuv"), path("a.yuv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot be written"), std::string::npos) << r.err;
}

// A run refused at its first frame leaves a pipe's reader nothing, not even a
// CSV header that could pass for a run of no frames; a run of no frames is
// the header alone.
TEST_F(ScoreCli, RefusedAtTheFirstFrameWritesNothingToAPipe) {
    std::string sixteen = frames_of(yuv420_bytes(176, 144) * 2, 1, 1, 0, true, 10);
    sixteen[1001] = '\x7f';
    write_file(path("sixteen.yuv"), sixteen);
    write_file(path("ten.yuv"), frames_of(yuv420_bytes(176, 144) * 2, 1, 1, 0, true, 10));
    for (const char *format : {"csv", "json"}) {
        SCOPED_TRACE(format);
        const run_result r =
            run_shell("\"$0\" -f \"$1\" -s 176x144 -p yuv420p10le \"$2\" <(cat \"$3\") | cat; "
                      "exit ${PIPESTATUS[0]}",
                      {format, path("ten.yuv"), path("sixteen.yuv")});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("holds 16-bit words"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    write_file(path("empty.yuv"), "");
    const run_result none = run_shell("\"$0\" -f csv -s 176x144 -m ppe \"$1\" <(cat \"$1\") | cat",
                                      {path("empty.yuv")});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "file,frame,ppe_y,ppe_u,ppe_v\n");
}

TEST_F(ScoreCli, WordsAboveTheDepthPassWithoutTheCheck) {
    std::string sixteen = frames_of(yuv420_bytes(176, 144) * 2, 1, 1, 0, true, 10);
    sixteen[1001] = '\x7f';
    write_file(path("sixteen.yuv"), sixteen);
    write_file(path("ten.yuv"), frames_of(yuv420_bytes(176, 144) * 2, 1, 1, 0, true, 10));
    const run_result r = run_score({"--no-content-check", "-s", "176x144", "-p", "yuv420p10le",
                                    "-m", "ppe", path("ten.yuv"), path("sixteen.yuv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(json::parse(r.out)["distorted"][0]["frames"][0]["ppe_y"].get<int>(), 1023);
}

TEST_F(ScoreCli, HelpAndVersion) {
    const run_result help = run_score({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--pix-fmt"), std::string::npos);
    const run_result version = run_score({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("vqmeter-score ", 0), 0u);
}

} // namespace
