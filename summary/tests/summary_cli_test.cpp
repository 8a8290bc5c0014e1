// vqmeter-summary as a user meets it: outputs, refusals, the plot, and real reports.
#include "test_support.h"

#include <expat.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using json = nlohmann::json;

// Runs the summary program built for these tests with the given arguments; every test reads its
// exit status, standard output and standard error from the result.
run_result summary(const std::vector<std::string> &args) {
    return run_program(SUMMARY_EXE, args);
}

// Splits on every separator, but std::getline drops a final empty piece, so "a\nb\n" gives two
// parts, not three, while "a\n\nb" gives an empty middle one; the table tests count rows on this.
std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

// Splitting on any run of whitespace makes the comparisons blind to how the program pads its
// columns.
std::vector<std::string> words(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// Formats one value with the same printf rounding the program's output is expected to use ("%.3f"
// for text tables, "%.6f" for CSV), so expected and printed strings match exactly; output longer
// than 63 characters would be cut.
std::string fixed(const char *format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Lists every entry but "." and ".." in readdir order; if the directory cannot be opened, the loop
// never runs and the list is empty.
std::vector<std::string> list_dir(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    // The condition yields null once readdir is done, or at once when opendir failed, which ends
    // the loop.
    while (dirent *e = d ? readdir(d) : nullptr) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    if (d)
        closedir(d);
    return names;
}

// The mixed fixture, worked out by hand (MSE = 65025 / 10^(PSNR/10)):
//   Y 10, 20, inf, 30 dB: mean 20; MSEs 6502.5 * (1, 0.1, 0, 0.01), mean 6502.5 * 0.2775,
//     global 10 log10(10 / 0.2775); min 10 at 0; PPE 200 at 0; one infinite.
//   U 20, 20, 40, 20 dB: mean 25; MSEs 6502.5 * (0.1, 0.1, 0.001, 0.1), mean 6502.5 * 0.07525,
//     global 10 log10(10 / 0.07525); min 20 at 0 (ties go first); PPE 90 at 2.
//   V inf in every frame: no mean, global infinite, min infinite at 0, PPE 0 at 0.
// Every PPE fits its PSNR: a PSNR is at least 20 log10(255 / PPE).
const double mixed_y_global = 10.0 - 10.0 * std::log10(0.2775);
// Both globals reduce 10 log10(65025 / (6502.5 k)) to 10 - 10 log10(k): about 15.567 dB for Y with
// k = 0.2775, and about 21.235 dB for U with k = 0.07525.
const double mixed_u_global = 10.0 - 10.0 * std::log10(0.07525);
// The harmonic mean as libvmaf pools it, n / sum(1 / (x + 1)) - 1, over the
// finite PSNRs; the largest PSNR is infinite where a frame is identical.
const double mixed_y_hmean = 3.0 / (1.0 / 11 + 1.0 / 21 + 1.0 / 31) - 1;
// Y's infinite frame 2 is left out, so n is 3 there, about 16.566; U keeps all four frames, three
// at 20 dB and one at 40 dB: 4 / 0.167247 - 1, about 22.917.
const double mixed_u_hmean = 4.0 / (3.0 / 21 + 1.0 / 41) - 1;
// psnr_avg: the mean MSE of all samples, (4 Y + U + V) / 6 per frame, over the
// four frames: 6502.5 * (4 * 1.11 + 0.301 + 0) / 24.
const double mixed_avg = 10.0 - 10.0 * std::log10(4.741 / 24);
// The 4.741 above is the per-frame 4 Y + U sums in units of 6502.5 (4.1, 0.5, 0.001 and 0.14), V
// adding nothing since its MSE is 0 in every frame; these lines carry no trailer, so each test
// that needs one appends "\n\n" itself.
const std::string mixed_lines = report_text_line(0, "10.000000", "20.000000", "inf", 200, 30, 0) +
                                report_text_line(1, "20.000000", "20.000000", "inf", 60, 30, 0) +
                                report_text_line(2, "inf", "40.000000", "inf", 0, 90, 0) +
                                report_text_line(3, "30.000000", "20.000000", "inf", 20, 30, 0);

// 1001 frames: the four-digit frame 1000 holds the worst PSNR and the
// largest PPE, frame 999 a PSNR of more than 100 dB.
std::string long_report() {
    // Frames 0 to 998 all share one line shape, so the only extremes are the two frames written
    // after the loop.
    std::string text;
    for (int i = 0; i < 999; ++i)
        text += report_text_line(i, "40.000000", "41.000000", "42.000000", 3, 3, 3);
    // A PSNR with three integer digits and PPE 1; 105.25 dB stays under the 114.357403 dB that a
    // single difference of 1 can reach.
    text += report_text_line(999, "105.250000", "41.000000", "42.000000", 1, 3, 3);
    // 30 dB with PPE 9 fits, since the least PSNR such a PPE allows is 20 log10(255 / 9), about
    // 29.05 dB.
    text += report_text_line(1000, "30.000000", "41.000000", "42.000000", 9, 3, 3);
    // Ends with the empty-line trailer, so no missing-trailer warning reaches tests that compare
    // standard error exactly.
    return text + "\n\n";
}

// Each test gets a fresh scratch directory holding the two shared reports; tests that list the
// directory count on it holding only these and the files they write.
class SummaryCli : public ::testing::Test {
  protected:
    void SetUp() override {
        // The paths below are built from this directory, so it has to be set first.
        dir = make_scratch_dir();
        mixed = dir + "/mixed.txt";
        write_file(mixed, mixed_lines + "\n\n");
        longer = dir + "/long.txt";
        write_file(longer, long_report());
    }
    // mixed and longer are full paths; outputs echo them as given and tests compare against these
    // strings.
    std::string dir, mixed, longer;
};

// With --details the comparison table (a header, two rows, a blank line) is
// followed by one block per report.
TEST_F(SummaryCli, TextIsOneBlockPerReport) {
    // --details adds a block per report after the comparison table.
    run_result r = summary({"--details", mixed, longer});
    ASSERT_EQ(r.status, 0) << r.err;
    // Reports of different lengths are pooled, with a warning naming them.
    EXPECT_EQ(r.err, "vqmeter-summary: warning: reports of different lengths compared: " + mixed +
                         " (4 frames), " + longer + " (1001 frames)\n");
    // The four lines erased next are the table header, its two rows and the blank line, leaving
    // the mixed report's block at index 0.
    std::vector<std::string> lines = split(r.out, '\n');
    ASSERT_GE(lines.size(), 16u);
    lines.erase(lines.begin(), lines.begin() + 4);
    EXPECT_NE(lines[0].find(mixed + ": 4 frames"), std::string::npos) << lines[0];
    // Columns follow the CSV order: mean, global, min, min frame, PPE max, its frame, infinite
    // frames, empty frames, max, max frame, harmonic mean; Y's max is the infinite frame 2.
    const std::vector<std::string> y = {
        "Y",   "20.000", fixed("%.3f", mixed_y_global), "10.000", "0", "200", "0", "1", "0",
        "inf", "2",      fixed("%.3f", mixed_y_hmean)};
    // U's max, 40 dB in frame 2, is also where its largest PPE, 90, sits.
    const std::vector<std::string> u = {
        "U",      "25.000", fixed("%.3f", mixed_u_global), "20.000", "0", "90", "2", "0", "0",
        "40.000", "2",      fixed("%.3f", mixed_u_hmean)};
    // With no finite frame V has no mean and no harmonic mean ("-"), while its global, min and max
    // are all "inf" and all four frames count as infinite.
    const std::vector<std::string> v = {"V", "-", "inf", "inf", "0", "0",
                                        "0", "4", "0",   "inf", "0", "-"};
    EXPECT_EQ(words(lines[2]), y);
    EXPECT_EQ(words(lines[3]), u);
    EXPECT_EQ(words(lines[4]), v);
    // The row after V holds the combined figures.
    EXPECT_EQ(words(lines[5]).at(1), "-") << "Y finite, V infinite: no combined PSNR";
    EXPECT_NE(r.out.find(longer + ": 1001 frames"), std::string::npos);
}

// Two or more reports read as one table, a row per report; one report keeps
// its block.
TEST_F(SummaryCli, TextComparesReportsInOneTable) {
    // The largest PPE of any plane, 9, first comes in frame 1 (Y), then 2 (V).
    const std::string tie = dir + "/tie.txt";
    // Frame 2 also holds the lowest Y PSNR, 39 dB, so min frame and PPE frame differ for this
    // report.
    write_file(tie, report_text_line(0, "40.000000", "41.000000", "42.000000", 3, 7, 3) +
                        report_text_line(1, "40.000000", "41.000000", "42.000000", 9, 3, 3) +
                        report_text_line(2, "39.000000", "41.000000", "42.000000", 3, 3, 9) +
                        "\n\n");
    // Three reports give the table form only; without --details no per-report blocks follow.
    run_result r = summary({mixed, longer, tie});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = split(r.out, '\n');
    // Header plus one row per report and nothing after: a trailing blank line would add an element
    // here.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    // Headings of two or three words ("Y min frame", "PPE max frame") split apart, so the header
    // has 16 words while each row below has 11.
    EXPECT_EQ(words(lines[0]),
              (std::vector<std::string>{"report", "frames", "Y", "global", "U", "global", "V",
                                        "global", "psnr_yuv", "psnr_avg", "Y", "min", "frame",
                                        "PPE", "max", "frame"}));
    // psnr_yuv is "-" for mixed since Y is finite and V infinite, while psnr_avg still has a value
    // because it pools MSEs rather than PSNRs.
    const std::vector<std::string> m = {"mixed",
                                        "4",
                                        fixed("%.3f", mixed_y_global),
                                        fixed("%.3f", mixed_u_global),
                                        "inf",
                                        "-",
                                        fixed("%.3f", mixed_avg),
                                        "10.000",
                                        "0",
                                        "200",
                                        "0"};
    EXPECT_EQ(words(lines[1]), m);
    // 999 frames of 40 dB, one of 105.25 and one of 30: MSE = 65025 / 10^(PSNR / 10).
    const double long_mse = (999 * 6.5025 + 65025 / std::pow(10.0, 10.525) + 65.025) / 1001;
    // 40 dB gives an MSE of 6.5025 and 30 dB gives 65.025; the 105.25 dB frame adds almost nothing
    // to the mean.
    const double long_y = 10 * std::log10(65025 / long_mse);
    // psnr_avg pools the MSEs of all samples, Y weighing four times U or V.
    const double long_avg =
        10 * std::log10(
                 65025 /
                 ((4 * long_mse + 65025 / std::pow(10.0, 4.1) + 65025 / std::pow(10.0, 4.2)) / 6));
    // psnr_yuv is expected as (6 Y + U + V) / 8 over the global PSNRs; U and V are 41 and 42 dB in
    // every frame, hence the 83.
    const std::vector<std::string> l = {"long",
                                        "1001",
                                        fixed("%.3f", long_y),
                                        "41.000",
                                        "42.000",
                                        fixed("%.3f", (6 * long_y + 83) / 8),
                                        fixed("%.3f", long_avg),
                                        "30.000",
                                        "1000",
                                        "9",
                                        "1000"};
    // The 30 dB frame 1000 is both the minimum and the first frame with the largest PPE, 9.
    EXPECT_EQ(words(lines[2]), l);
    // 40, 40 and 39 dB.
    const double tie_mse = (2 * 6.5025 + 65025 / std::pow(10.0, 3.9)) / 3;
    // Two frames at 40 dB and one at 39 dB, whose MSE is 65025 / 10^3.9.
    const double tie_y = 10 * std::log10(65025 / tie_mse);
    const double tie_avg =
        10 *
        std::log10(65025 /
                   ((4 * tie_mse + 65025 / std::pow(10.0, 4.1) + 65025 / std::pow(10.0, 4.2)) / 6));
    // The minimum is frame 2's 39 dB, while the PPE of 9 is reported at frame 1, the first frame
    // to reach it.
    EXPECT_EQ(words(lines[3]),
              (std::vector<std::string>{"tie", "3", fixed("%.3f", tie_y), "41.000", "42.000",
                                        fixed("%.3f", (6 * tie_y + 83) / 8), fixed("%.3f", tie_avg),
                                        "39.000", "2", "9", "1"}));
    // The label column is as wide as the longest label.
    EXPECT_EQ(lines[1].find(" 4 ") + 1, lines[0].find("frames") + 5);

    // A single report keeps the per-report block, which has a psnr_mean heading, and has no
    // comparison table, whose header pads psnr_yuv with spaces.
    r = summary({mixed});
    EXPECT_NE(r.out.find("psnr_mean"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("psnr_yuv  "), std::string::npos) << r.out;
}

TEST_F(SummaryCli, CsvHasOneRowPerReportAndPlane) {
    // A comma and double quotes in the name force CSV quoting of both the file and the label taken
    // from it.
    const std::string odd_name = dir + "/a,\"b\".txt";
    write_file(odd_name, mixed_lines + "\n\n");
    run_result r = summary({"--format", "csv", mixed, odd_name});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> rows = split(r.out, '\n');
    // A header and three plane rows for each of the two reports; the final newline adds no
    // element.
    ASSERT_EQ(rows.size(), 7u);
    // Columns added later are appended: these keep their place and meaning.
    const std::string appended = ",config,clip,bitrate_kbps,psnr_max,psnr_max_frame,psnr_hmean,"
                                 "source,psnr_decimals,ssim_mean,ssim_min,ssim_min_frame,"
                                 "ssim_all_mean,ssim_all_min";
    // config, clip and bitrate_kbps stay empty for plain reports; psnr_max, psnr_max_frame and
    // psnr_hmean follow them in each row.
    const std::string appended_empty = ",,,";
    // source and psnr_decimals, then the five ssim columns left empty.
    const std::string appended_source = ",vqmeter,6,,,,,";
    EXPECT_EQ(rows[0], "file,label,plane,frames,psnr_mean,psnr_global,psnr_min,psnr_min_frame,"
                       "ppe_max,ppe_max_frame,infinite_frames,empty_frames,psnr_yuv,psnr_avg" +
                           appended);
    const std::string avg = fixed("%.6f", mixed_avg);
    // psnr_yuv is empty (",,") while psnr_avg repeats on each plane row of the report.
    EXPECT_EQ(rows[1], mixed + ",mixed,y,4,20.000000," + fixed("%.6f", mixed_y_global) +
                           ",10.000000,0,200,0,1,0,," + avg + appended_empty + ",inf,2," +
                           fixed("%.6f", mixed_y_hmean) + appended_source);
    EXPECT_EQ(rows[2], mixed + ",mixed,u,4,25.000000," + fixed("%.6f", mixed_u_global) +
                           ",20.000000,0,90,2,0,0,," + avg + appended_empty + ",40.000000,2," +
                           fixed("%.6f", mixed_u_hmean) + appended_source);
    // V has no mean and no harmonic mean, so both fields stay empty, while min and max read "inf".
    EXPECT_EQ(rows[3], mixed + ",mixed,v,4,,inf,inf,0,0,0,4,0,," + avg + appended_empty +
                           ",inf,0," + appended_source);
    // The label, too, is quoted.
    EXPECT_EQ(rows[4].rfind("\"" + dir + "/a,\"\"b\"\".txt\",\"a,\"\"b\"\"\",y,", 0), 0u)
        << rows[4];
}

// JSON has no number for infinity or an undefined value, so both appear as null, with counts and
// flags beside them telling which applies.
TEST_F(SummaryCli, JsonWritesUndefinedAndInfiniteAsNull) {
    // A frame 1 sample wide: its chroma planes are empty in every frame.
    const std::string thin = dir + "/thin.txt";
    write_file(thin, report_text_line(0, "30.000000", "-nan", "-nan", 9, 0, 0) +
                         report_text_line(1, "inf", "-nan", "-nan", 0, 0, 0) + "\n\n");
    run_result r = summary({"--format", "json", mixed, longer, thin});
    ASSERT_EQ(r.status, 0) << r.err;
    json doc = json::parse(r.out);
    ASSERT_EQ(doc["reports"].size(), 3u);
    const json &m = doc["reports"][0];
    EXPECT_EQ(m["file"], mixed);
    EXPECT_EQ(m["frames"], 4);
    // Undefined here because Y is finite and V infinite.
    EXPECT_TRUE(m["psnr_yuv"].is_null());
    EXPECT_EQ(m["psnr_yuv_infinite"], false) << "Y finite, V infinite: undefined";
    EXPECT_NEAR(m["psnr_avg"].get<double>(), mixed_avg, 1e-9);
    EXPECT_EQ(m["psnr_avg_infinite"], false);
    const json &y = m["planes"]["y"];
    EXPECT_DOUBLE_EQ(y["psnr_mean"].get<double>(), 20.0);
    EXPECT_NEAR(y["psnr_global"].get<double>(), mixed_y_global, 1e-9);
    EXPECT_EQ(y["psnr_min"], 10.0);
    EXPECT_EQ(y["psnr_min_frame"], 0);
    EXPECT_EQ(y["ppe_max"], 200);
    EXPECT_EQ(y["infinite_frames"], 1);
    EXPECT_NEAR(m["planes"]["u"]["psnr_global"].get<double>(), mixed_u_global, 1e-9);
    EXPECT_EQ(m["planes"]["u"]["ppe_max_frame"], 2);
    const json &v = m["planes"]["v"];
    // V's figures are null, yet its frame indices and PPE stay numbers: every frame had samples,
    // and all were identical.
    EXPECT_TRUE(v["psnr_mean"].is_null());
    EXPECT_TRUE(v["psnr_global"].is_null());
    EXPECT_TRUE(v["psnr_min"].is_null());
    EXPECT_EQ(v["psnr_min_frame"], 0);
    EXPECT_EQ(v["ppe_max"], 0);
    EXPECT_EQ(v["infinite_frames"], 4);
    EXPECT_EQ(v["empty_frames"], 0);

    const json &l = doc["reports"][1];
    EXPECT_EQ(l["frames"], 1001);
    EXPECT_EQ(l["planes"]["y"]["psnr_min"], 30.0);
    EXPECT_EQ(l["planes"]["y"]["psnr_min_frame"], 1000);
    EXPECT_EQ(l["planes"]["y"]["ppe_max_frame"], 1000);
    EXPECT_NEAR(l["planes"]["y"]["psnr_mean"].get<double>(), (999 * 40.0 + 105.25 + 30) / 1001,
                1e-9);
    EXPECT_DOUBLE_EQ(l["planes"]["u"]["psnr_global"].get<double>(), 41.0);

    // The thin report's chroma planes are empty in both frames, so even ppe_max is null for them,
    // unlike V in mixed.
    const json &t = doc["reports"][2];
    EXPECT_EQ(t["frames"], 2);
    EXPECT_TRUE(t["psnr_yuv"].is_null());
    EXPECT_EQ(t["psnr_yuv_infinite"], false);
    // Empty chroma planes weigh nothing: Y's MSEs (65.025 and 0) alone.
    EXPECT_NEAR(t["psnr_avg"].get<double>(), 10 * std::log10(65025 / (65.025 / 2)), 1e-9);
    EXPECT_EQ(t["planes"]["y"]["psnr_mean"], 30.0);
    EXPECT_EQ(t["planes"]["y"]["infinite_frames"], 1);
    EXPECT_EQ(t["planes"]["y"]["empty_frames"], 0);
    for (const char *plane : {"u", "v"}) {
        const json &e = t["planes"][plane];
        EXPECT_TRUE(e["psnr_mean"].is_null()) << plane;
        EXPECT_TRUE(e["psnr_global"].is_null()) << plane;
        EXPECT_TRUE(e["psnr_min"].is_null()) << plane;
        EXPECT_TRUE(e["ppe_max"].is_null()) << plane;
        EXPECT_EQ(e["infinite_frames"], 0) << plane;
        EXPECT_EQ(e["empty_frames"], 2) << plane;
    }
}

// psnr_yuv and psnr_avg are null both when infinite and when undefined; the
// flag beside each tells which.
TEST_F(SummaryCli, JsonTellsInfiniteCombinedFiguresFromUndefined) {
    // same is identical in every plane; none holds only a trailer and no frame.
    const std::string same = dir + "/same.txt", none = dir + "/none.txt";
    write_file(same, report_text_line(0, "inf", "inf", "inf", 0, 0, 0) +
                         report_text_line(1, "inf", "inf", "inf", 0, 0, 0) + "\n\n");
    // A report of zero frames is still accepted, which makes its combined figures undefined rather
    // than infinite.
    write_file(none, "\n\n");
    run_result r = summary({"--format", "json", same, none, mixed});
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    // avg_null is separate from avg_infinite because psnr_avg is null both for the identical
    // report and for the one without frames.
    struct case_t {
        const char *name;
        bool yuv_infinite, avg_infinite, avg_null;
    } cases[] = {{"identical", true, true, true},
                 {"no frames", false, false, true},
                 {"mixed (Y finite, V identical)", false, false, false}};
    // doc["reports"] is indexed by position, so this relies on the output keeping the argument
    // order of same, none, mixed.
    for (std::size_t i = 0; i < 3; ++i) {
        const case_t &c = cases[i];
        const json &report = doc["reports"][i];
        EXPECT_TRUE(report["psnr_yuv"].is_null()) << c.name;
        EXPECT_EQ(report["psnr_yuv_infinite"], c.yuv_infinite) << c.name;
        EXPECT_EQ(report["psnr_avg"].is_null(), c.avg_null) << c.name;
        EXPECT_EQ(report["psnr_avg_infinite"], c.avg_infinite) << c.name;
    }
}

TEST_F(SummaryCli, BadReportsAreRefusedNamingFileAndLine) {
    const std::string bad = dir + "/bad.txt";
    // The third line stops after the U PSNR, and the extra empty lines follow it.
    write_file(bad, report_text_line(0, "40.000000", "41.000000", "42.000000", 3, 3, 3) +
                        report_text_line(1, "40.000000", "41.000000", "42.000000", 3, 3, 3) +
                        "  2: 40.000000 41.000000\n\n\n");
    // Reports of several megabytes are read in pieces; line numbers and the
    // check for an unfinished last line must hold across them.
    std::string many;
    // 60,000 frames make the file several megabytes, so the error below lands far from the file's
    // start.
    for (int i = 0; i < 60000; ++i)
        many += report_text_line(i, "40.000000", "41.000000", "42.000000", 3, 3, 3);
    const std::string spliced = dir + "/spliced.txt";
    write_file(spliced,
               many + report_text_line(0, "40.000000", "41.000000", "42.000000", 3, 3, 3) + "\n\n");
    const std::string cut = dir + "/cut.txt";
    // No newline at the end: the last line is unfinished.
    write_file(cut, many + "60000: 40.000000 41.0");
    // Once summed into an infinite global PSNR and, 9,224 times over, into a
    // negative mean.
    const std::string impossible = dir + "/impossible.txt";
    // 3083 dB passes the syntax checks and is refused only by the bounds on what a plane can give.
    write_file(impossible,
               report_text_line(0, "40.000000", "41.000000", "42.000000", 3, 3, 3) +
                   report_text_line(1, "3083.000000", "41.000000", "42.000000", 3, 3, 3) + "\n\n");
    struct case_t {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{dir + "/missing.txt"}, dir + "/missing.txt: cannot open"},
        {{dir}, dir + ": cannot read"},
        {{mixed, bad}, bad + ":3: not a vqmeter report line"},
        {{spliced}, spliced + ":60001: not a vqmeter report line (frame number 0 where 60000"},
        {{cut}, cut + ":60001: not a vqmeter report line (line cut short"},
        {{impossible},
         impossible + ":2: not a vqmeter report line (impossible Y plane: PSNR above"},
    };
    // Every failure must give status 1 and no output at all, not a partial table.
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.message);
        run_result r = summary(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// A report too large to hold in memory once ended in "stopped:
// std::bad_alloc" without its name; the reader holds neither text nor frames.
TEST_F(SummaryCli, HugeFileIsRefusedByName) {
    // truncate extends the empty file to 1 TiB of zero bytes, sparse where the file system allows,
    // so it uses almost no disk space.
    const std::string huge = dir + "/huge.txt";
    write_file(huge, "");
    // The skip covers file systems that cannot hold a file of that size.
    if (truncate(huge.c_str(), 1LL << 40) != 0)
        GTEST_SKIP() << "no sparse 1 TiB file here";
        // A cap on memory makes a large allocation fail even where the system
        // would promise it; AddressSanitizer needs more address space than that.
#if defined(__SANITIZE_ADDRESS__)
    const std::uint64_t limit = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    const std::uint64_t limit = 0;
#else
    // 1ULL << 30 is 1 GiB, passed to run_program as its third argument.
    const std::uint64_t limit = 1ULL << 30;
#endif
#else
    const std::uint64_t limit = 1ULL << 30;
#endif
    // --plot is included so the plot path also runs on this input.
    run_result r = run_program(SUMMARY_EXE, {"--plot", dir + "/p.svg", huge}, limit);
    // Removed at once, before any check, so a failing expectation still leaves no 1 TiB file
    // behind.
    unlink(huge.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(huge + ":1: not a vqmeter report line (line too long)"), std::string::npos)
        << r.err;
}

// JSON strings are Unicode; file names are bytes. Names that differ only in
// bytes that are not UTF-8 once came out as the same string.
TEST_F(SummaryCli, JsonKeepsEveryFileNameApart) {
    // Each invalid byte and each backslash would read the same if written raw or escaped
    // carelessly; the third and sixth names hold literal backslashes to test exactly that.
    const std::vector<std::string> names = {"a\xff.txt",    "a\xfe.txt", "a\\xff.txt",
                                            "\xc3\xbc.txt", "a\xc3.txt", "a\\\\.txt"};
    // Bytes that are not valid UTF-8, including a lone lead byte, become a backslash, "x" and two
    // hex digits, and a literal backslash is doubled, so no two names collide; the one valid UTF-8
    // name stays as written.
    const std::vector<std::string> shown = {"a\\xff.txt",   "a\\xfe.txt", "a\\\\xff.txt",
                                            "\xc3\xbc.txt", "a\\xc3.txt", "a\\\\\\\\.txt"};
    std::vector<std::string> args = {"--format", "json"};
    for (const std::string &name : names) {
        write_file(dir + "/" + name, mixed_lines + "\n\n");
        args.push_back(dir + "/" + name);
    }
    run_result r = summary(args);
    ASSERT_EQ(r.status, 0) << r.err;
    json doc = json::parse(r.out);
    ASSERT_EQ(doc["reports"].size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(doc["reports"][i]["file"], dir + "/" + shown[i]);
}

// Status 0 with the lines still counted: a missing trailer only warns.
TEST_F(SummaryCli, MissingTrailerIsAcceptedWithAWarning) {
    const std::string cut = dir + "/cut.txt";
    write_file(cut, mixed_lines);
    run_result r = summary({"--format", "json", cut});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("warning: " + cut + ": no trailer"), std::string::npos) << r.err;
    json doc = json::parse(r.out);
    EXPECT_EQ(doc["reports"][0]["frames"], 4);
    EXPECT_EQ(doc["reports"][0]["trailer"], false);
}

// No arguments, an unknown format, an unknown option and --plot without its value are usage
// errors, status 2, unlike the status 1 of unreadable reports.
TEST_F(SummaryCli, CommandLine) {
    const std::vector<std::vector<std::string>> wrong = {
        {}, {"--format", "xml", mixed}, {"--bogus", mixed}, {mixed, "--plot"}};
    for (const auto &args : wrong) {
        run_result r = summary(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
    }
    run_result help = summary({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--plot"), std::string::npos);
    // Only the prefix is checked, so the version number itself can change freely.
    run_result version = summary({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("vqmeter-summary ", 0), 0u) << version.out;
}

// A failed run must leave any existing plot untouched and must not leave a partial file in the
// target directory.
TEST_F(SummaryCli, PlotIsWrittenWholeOrNotAtAll) {
    const std::string plot = dir + "/plot.svg";
    // A known content, checked after the failed run to prove the target was not written.
    write_file(plot, "old plot");
    const std::string bad = dir + "/bad.txt";
    write_file(bad, "not a report\n");
    // mixed is valid but bad is not, so the run fails after at least one report was read.
    run_result r = summary({"--plot", plot, mixed, bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(plot), "old plot");

    // The error must name the plot path, since that path and not a report is what failed.
    r = summary({"--plot", dir + "/no/such/dir/plot.svg", mixed});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(dir + "/no/such/dir/plot.svg"), std::string::npos) << r.err;

    // The target is a directory: the finished file cannot be renamed over it.
    mkdir((dir + "/taken.svg").c_str(), 0700);
    r = summary({"--plot", dir + "/taken.svg", mixed});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(dir + "/taken.svg"), std::string::npos) << r.err;

    // Every failed run above wrote into dir; any file left behind next to a target would show up
    // here.
    std::set<std::string> names;
    for (const std::string &name : list_dir(dir))
        names.insert(name);
    EXPECT_EQ(names,
              (std::set<std::string>{"mixed.txt", "long.txt", "bad.txt", "plot.svg", "taken.svg"}));
}

// What the test needs to know of an SVG, gathered by expat. A series is a
// <g class="series"> holding a polyline for each run of frames with finite
// values and a circle for a frame alone between gaps; its "points" here are
// all of theirs, its "runs" how many there are.
struct svg_scan {
    // Name of the first element opened, which for an SVG should be "svg".
    std::string root;
    // One entry per series: its g attributes plus the gathered "points" and "runs".
    std::vector<std::map<std::string, std::string>> series;
    // Set on a series' start and cleared by the end of any g, so the scan relies on a series
    // holding no nested g.
    bool in_series = false;
    // Parallel to element_names: index i of both describe the same element.
    std::vector<std::map<std::string, std::string>> elements; // every element's attributes
    std::vector<std::string> element_names;
    std::vector<std::string> texts; // each <text> element's content
    bool in_text = false;
    // Counts path elements of class "infinite", one count per element, not per frame.
    int infinite_markers = 0;
    int references = 0; // href attributes: anything not inside the file
    // All character data of the file, used to find file names and labels anywhere in it.
    std::string text;
};

// expat passes attributes as one null-ended array of alternating names and values, hence the step
// of 2.
void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char **attributes) {
    svg_scan *scan = static_cast<svg_scan *>(data);
    std::map<std::string, std::string> attrs;
    for (int i = 0; attributes[i]; i += 2)
        attrs[attributes[i]] = attributes[i + 1];
    const std::string element = name;
    // Only the first start tag reaches here with root empty.
    if (scan->root.empty())
        scan->root = element;
    // Both the plain and the xlink spelling are counted; the plot test expects none.
    if (attrs.count("href") || attrs.count("xlink:href"))
        ++scan->references;
    scan->elements.push_back(attrs);
    scan->element_names.push_back(element);
    // The two extra keys start empty so the branch below can append to them.
    if (element == "g" && attrs["class"] == "series") {
        attrs["points"] = "";
        attrs["runs"] = "0";
        scan->series.push_back(attrs);
        scan->in_series = true;
    }
    // A polyline adds its whole points list, a circle one "cx,cy" pair, so after splitting on
    // whitespace each plotted frame is one word either way.
    if (scan->in_series && (element == "polyline" || element == "circle")) {
        std::map<std::string, std::string> &series = scan->series.back();
        series["points"] +=
            (element == "polyline" ? attrs["points"] : attrs["cx"] + "," + attrs["cy"]) + " ";
        // runs is kept as a string in the same map, so it is parsed, incremented and stored back.
        series["runs"] = std::to_string(std::stoi(series["runs"]) + 1);
    }
    // A new empty entry that on_text fills until the element ends.
    if (element == "text") {
        scan->texts.emplace_back();
        scan->in_text = true;
    }
    if (element == "path" && attrs["class"] == "infinite")
        ++scan->infinite_markers;
}

// Closing any g ends a series, as noted on in_series.
void XMLCALL on_end(void *data, const XML_Char *name) {
    svg_scan *scan = static_cast<svg_scan *>(data);
    if (std::string(name) == "g")
        scan->in_series = false;
    if (std::string(name) == "text")
        scan->in_text = false;
}

// expat may hand one text node over in several chunks, so text is appended rather than assigned.
void XMLCALL on_text(void *data, const XML_Char *text, int length) {
    svg_scan *scan = static_cast<svg_scan *>(data);
    scan->text.append(text, static_cast<std::size_t>(length));
    if (scan->in_text)
        scan->texts.back().append(text, static_cast<std::size_t>(length));
}

// The whole file goes to expat in one call marked final; a parse error is recorded as a test
// failure, yet the scan gathered so far is still returned.
svg_scan scan_svg(const std::string &svg) {
    svg_scan scan;
    // A null encoding lets the document's own declaration, or UTF-8 by default, decide.
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &scan);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);
    const bool parsed =
        XML_Parse(parser, svg.data(), static_cast<int>(svg.size()), 1) == XML_STATUS_OK;
    EXPECT_TRUE(parsed) << XML_ErrorString(XML_GetErrorCode(parser)) << " at line "
                        << XML_GetCurrentLineNumber(parser);
    XML_ParserFree(parser);
    return scan;
}

// Returns the first series matching panel, plane and report index.
const std::map<std::string, std::string> &series_of(const svg_scan &scan, const std::string &panel,
                                                    const std::string &plane,
                                                    const std::string &report) {
    // A static empty series to return on a miss, so the caller sees zero points instead of failing
    // on a dangling reference.
    static const std::map<std::string, std::string> none = {{"points", ""}, {"runs", "0"}};
    for (const auto &p : scan.series) {
        if (p.at("data-panel") == panel && p.at("data-plane") == plane &&
            p.at("data-report") == report)
            return p;
    }
    // The miss is reported as a failure, but the test goes on.
    ADD_FAILURE() << "no series " << panel << " " << plane << " " << report;
    return none;
}

std::vector<std::string> points_of(const svg_scan &scan, const std::string &panel,
                                   const std::string &plane, const std::string &report) {
    // Each word is one "x,y" pair, so the count is the number of plotted frames.
    return words(series_of(scan, panel, plane, report).at("points"));
}

TEST_F(SummaryCli, PlotHasOneSeriesPerReportAndPlane) {
    // A name that XML must escape still reaches the legend intact.
    const std::string odd = dir + "/a&b<c>.txt";
    write_file(odd, long_report());
    const std::string plot = dir + "/plot.svg";
    // --ppe-planes yuv puts all three planes in the PPE panel, giving 2 panels × 3 planes × 2
    // reports = 12 series.
    run_result r = summary({"--plot", plot, "--ppe-planes", "yuv", mixed, odd});
    ASSERT_EQ(r.status, 0) << r.err;
    svg_scan scan = scan_svg(read_file(plot));
    EXPECT_EQ(scan.root, "svg");
    EXPECT_EQ(scan.references, 0);
    std::set<std::string> seen;
    for (const auto &p : scan.series)
        seen.insert(p.at("data-panel") + " " + p.at("data-plane") + " " + p.at("data-report"));
    // Twelve series and twelve distinct keys: no series appears twice.
    EXPECT_EQ(scan.series.size(), 12u);
    EXPECT_EQ(seen.size(), 12u);
    for (const char *panel : {"psnr", "ppe"})
        for (const char *plane : {"y", "u", "v"})
            for (const char *report : {"0", "1"})
                EXPECT_TRUE(seen.count(std::string(panel) + " " + plane + " " + report))
                    << panel << " " << plane << " " << report;
    // Mixed: Y has 3 finite frames of 4, V none; the infinite ones of Y and V
    // are markers, and V's PPE is 0 in all four frames.
    EXPECT_EQ(points_of(scan, "psnr", "y", "0").size(), 3u);
    EXPECT_EQ(points_of(scan, "psnr", "v", "0").size(), 0u);
    EXPECT_EQ(points_of(scan, "ppe", "v", "0").size(), 4u);
    // Two markers cover five infinite frames, Y's frame 2 and all four of V, so markers are not
    // drawn one per frame.
    EXPECT_EQ(scan.infinite_markers, 2);
    EXPECT_NE(scan.text.find(mixed), std::string::npos);
    EXPECT_NE(scan.text.find(odd), std::string::npos);

    // A frame 1 sample wide: empty chroma planes are nothing, in both panels.
    const std::string thin = dir + "/thin.txt";
    write_file(thin, report_text_line(0, "30.000000", "-nan", "-nan", 9, 0, 0) +
                         report_text_line(1, "inf", "-nan", "-nan", 0, 0, 0) + "\n\n");
    r = summary({"--plot", plot, "--ppe-planes", "yuv", thin});
    ASSERT_EQ(r.status, 0) << r.err;
    scan = scan_svg(read_file(plot));
    // The empty chroma planes still get their series, 2 panels × 3 planes = 6, only with nothing
    // in them.
    EXPECT_EQ(scan.series.size(), 6u);
    // Frame 1's infinite PSNR leaves one point for Y, while both its PPEs, 9 and 0, are plotted.
    EXPECT_EQ(points_of(scan, "psnr", "y", "0").size(), 1u);
    EXPECT_EQ(points_of(scan, "ppe", "y", "0").size(), 2u);
    for (const char *panel : {"psnr", "ppe"})
        for (const char *plane : {"u", "v"})
            EXPECT_EQ(points_of(scan, panel, plane, "0").size(), 0u) << panel << " " << plane;
    // The one marker comes from Y's infinite frame 1; the nan chroma frames add none.
    EXPECT_EQ(scan.infinite_markers, 1);
}

TEST_F(SummaryCli, LongReportsAreThinnedWithoutLosingPeaks) {
    // 100,000 frames at 40 dB with one frame at 20 dB.
    std::string text;
    // Reserved up front so 100,000 appends do not reallocate as the text grows.
    text.reserve(100000 * 46);
    // Frame 54321 is the Y outlier, 20 dB with PPE 30; frame 77777 is the V outlier with PPE 200.
    for (int i = 0; i < 100000; ++i)
        text += report_text_line(i, i == 54321 ? "20.000000" : "40.000000", "41.000000",
                                 "42.000000", i == 54321 ? 30 : 3, 3, i == 77777 ? 200 : 3);
    const std::string report = dir + "/100k.txt";
    write_file(report, text + "\n\n");
    const std::string plot = dir + "/plot.svg";
    run_result r = summary({"--plot", plot, "--ppe-planes", "yuv", report});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = read_file(plot);
    // Far below one point per frame, so the plot is thinned rather than drawn frame by frame.
    EXPECT_LT(svg.size(), 400000u);
    svg_scan scan = scan_svg(svg);
    for (const char *panel : {"psnr", "ppe"}) {
        // "psnr" has 's' at index 1, giving Y, the plane of the PSNR outlier; "ppe" gives V, the
        // plane of the PPE outlier.
        const char *plane = panel[1] == 's' ? "y" : "v";
        // The line runs through each pixel column's median: one height.
        const std::vector<std::string> points = points_of(scan, panel, plane, "0");
        // Between 200 and 4000 points for 100,000 frames: one per pixel column rather than one per
        // frame.
        EXPECT_GT(points.size(), 200u);
        EXPECT_LT(points.size(), 4000u);
        std::set<std::string> heights;
        for (const std::string &p : points)
            heights.insert(p.substr(p.find(',') + 1));
        // A single outlier never moves a column's median, so the line stays flat.
        EXPECT_EQ(heights.size(), 1u) << panel;
        // The single outlier survives in the band from lowest to highest.
        const std::string band_key = std::string("<path class=\"band\" data-panel=\"") + panel +
                                     "\" data-plane=\"" + plane + "\" data-report=\"0\"";
        const std::size_t band = svg.find(band_key);
        ASSERT_NE(band, std::string::npos) << panel;
        // The 4 skips past the ` d="` just found, to the start of the path data.
        const std::size_t d = svg.find(" d=\"", band) + 4;
        std::istringstream in(svg.substr(d, svg.find('"', d) - d));
        std::set<std::string> band_heights;
        // Each step split at 'L' is an "x,y" pair, possibly followed by an 'M' or 'Z'; the y part
        // runs from the comma to that letter or the step's end.
        for (std::string step; std::getline(in, step, 'L');) {
            const std::size_t comma = step.find(',');
            if (comma != std::string::npos)
                band_heights.insert(
                    step.substr(comma + 1, step.find_first_of("MZ", comma) - comma - 1));
        }
        // Two heights, the common value and the outlier's, show the band kept the peak that the
        // median line drops.
        EXPECT_EQ(band_heights.size(), 2u) << panel;
    }
}

// Real reports from the generator and vqmeter, checked against a plain
// reading of the same report.
TEST_F(SummaryCli, SummarisesRealReports) {
    // The last run, 1x4, gives a report whose chroma planes are empty in every frame.
    const std::string ref = dir + "/ref.yuv", dist = dir + "/dist.yuv";
    const std::string report = dir + "/report.txt";
    struct run_t {
        std::vector<std::string> yuvgen;
        std::string width, height;
    } runs[] = {
        {{"--distortion", "noise", "--strength", "6", "64", "48", "5"}, "64", "48"},
        {{"--distortion", "none", "32", "16", "3"}, "32", "16"},
        {{"1", "4", "3"}, "1", "4"},
    };
    for (const run_t &run : runs) {
        SCOPED_TRACE(run.width + "x" + run.height);
        std::vector<std::string> gen_args = run.yuvgen;
        gen_args.push_back(ref);
        gen_args.push_back(dist);
        // The generator writes the pair, then vqmeter writes the report that is summarised.
        ASSERT_EQ(run_program(YUVGEN_EXE, gen_args).status, 0);
        ASSERT_EQ(run_program(VQMETER_EXE, {run.width, run.height, ref, dist, report}).status, 0);
        run_result r = summary({"--format", "json", report});
        ASSERT_EQ(r.status, 0) << r.err;
        // Real reports have a trailer and frames, so no warning is expected.
        ASSERT_EQ(r.err, "");
        json doc = json::parse(r.out);

        // An independent reading of the report to compare with the JSON, one pass per plane.
        std::vector<std::string> lines = split(read_file(report), '\n');
        long long frames = 0;
        for (int plane = 0; plane < 3; ++plane) {
            const json &f = doc["reports"][0]["planes"][std::string(1, "yuv"[plane])];
            double sum = 0, low = HUGE_VAL;
            long long finite = 0, infinite = 0, empty = 0;
            int peak = -1;
            frames = 0;
            for (const std::string &l : lines) {
                double psnr[3];
                int ppe[3];
                long long frame = 0;
                char text[3][32];
                // Lines without all seven fields, such as the trailer's empty lines, are skipped;
                // %31s keeps each field within its 32-byte buffer.
                if (std::sscanf(l.c_str(), "%lld: %31s %31s %31s %d %d %d", &frame, text[0],
                                text[1], text[2], &ppe[0], &ppe[1], &ppe[2]) != 7)
                    continue;
                ++frames;
                // strtod accepts "inf", "nan" and "-nan", the spellings reports hold.
                psnr[plane] = std::strtod(text[plane], nullptr);
                // A nan frame is an empty plane: it counts only as empty and takes no part in the
                // minimum or the peak PPE.
                if (std::isnan(psnr[plane])) {
                    ++empty;
                    continue;
                }
                if (std::isinf(psnr[plane]))
                    ++infinite;
                else
                    sum += psnr[plane], ++finite;
                // An infinite frame can be the minimum only when no frame is finite, and the
                // minimum is compared only when one is.
                low = std::min(low, psnr[plane]);
                peak = std::max(peak, ppe[plane]);
            }
            EXPECT_EQ(f["frames"], frames);
            EXPECT_EQ(f["infinite_frames"], infinite);
            EXPECT_EQ(f["empty_frames"], empty);
            if (finite > 0) {
                EXPECT_NEAR(f["psnr_mean"].get<double>(), sum / finite, 1e-9);
                EXPECT_EQ(f["psnr_min"].get<double>(), low);
            } else {
                EXPECT_TRUE(f["psnr_mean"].is_null());
            }
            // ppe_max is null only when every frame of the plane is empty.
            if (empty == frames)
                EXPECT_TRUE(f["ppe_max"].is_null());
            else
                EXPECT_EQ(f["ppe_max"], peak);
        }
        // frames from the last plane's pass is the same count every pass gives.
        EXPECT_EQ(doc["reports"][0]["frames"], frames);
    }
}

// Every report a vqmeter run writes is read back: the reader's bounds are
// exactly at the edges real frames reach. Pairs from the generator at many
// sizes (1-wide and 1-high ones with empty chroma, odd ones, ones too small
// for a frame), and flat pairs written here: every sample off by 1 or by 255,
// or a single sample per plane off by 1 or by 255 at the largest size.
TEST_F(SummaryCli, AcceptsEveryRealReport) {
    const std::string ref = dir + "/ref.yuv", dist = dir + "/dist.yuv";
    const std::string report = dir + "/report.txt";
    // generated pairs come from the generator; the other two are written here with flat content.
    enum pair_kind { generated, every_sample, one_sample };
    struct run_t {
        int width, height, frames;
        pair_kind kind;
        std::vector<std::string> yuvgen; // generated: the options
        int difference;                  // every_sample, one_sample: by how much
        // 0 only for 2x1 and 1x3, whose luma has fewer than 4 samples, so luma / 4 gives no chroma
        // bytes.
        long long want_frames;
    } runs[] = {
        {1, 4, 3, generated, {"--distortion", "noise", "--strength", "3"}, 0, 3},
        {4, 1, 3, generated, {"--distortion", "noise", "--strength", "40"}, 0, 3},
        {1, 2048, 2, generated, {"--distortion", "noise", "--strength", "255"}, 0, 2},
        {2048, 1, 2, generated, {"--distortion", "none"}, 0, 2},
        {2, 1, 3, generated, {}, 0, 0},
        {1, 3, 3, generated, {}, 0, 0},
        {2, 2, 4, generated, {"--distortion", "noise", "--strength", "1"}, 0, 4},
        {3, 3, 4, generated, {"--distortion", "noise", "--strength", "9"}, 0, 4},
        {5, 7, 4, generated, {"--distortion", "quant", "--strength", "64"}, 0, 4},
        {17, 9, 4, generated, {"--distortion", "blur", "--strength", "3"}, 0, 4},
        {64, 48, 3, generated, {"--distortion", "noise", "--strength", "1"}, 0, 3},
        {176, 144, 3, generated, {"--distortion", "noise", "--strength", "128"}, 0, 3},
        {177, 145, 3, generated, {"--distortion", "none"}, 0, 3},
        {352, 288, 2, generated, {"--distortion", "noise", "--strength", "255"}, 0, 2},
        {2048, 2048, 1, generated, {"--distortion", "noise", "--strength", "2"}, 0, 1},
        {1, 4, 2, every_sample, {}, 255, 2},
        {2048, 1, 1, every_sample, {}, 255, 1},
        {3, 5, 2, every_sample, {}, 255, 2},
        {64, 48, 2, every_sample, {}, 1, 2},
        {2048, 2048, 1, every_sample, {}, 255, 1},
        {2048, 2048, 1, one_sample, {}, 1, 1},
        {2048, 2048, 1, one_sample, {}, 255, 1},
        {2048, 1, 1, one_sample, {}, 1, 1},
        {1, 2048, 1, one_sample, {}, 255, 1},
        {2047, 2047, 1, one_sample, {}, 1, 1},
    };
    for (const run_t &run : runs) {
        SCOPED_TRACE(std::to_string(run.width) + "x" + std::to_string(run.height) + " kind " +
                     std::to_string(run.kind) + " by " + std::to_string(run.difference));
        if (run.kind == generated) {
            std::vector<std::string> gen_args = run.yuvgen;
            for (int n : {run.width, run.height, run.frames})
                gen_args.push_back(std::to_string(n));
            gen_args.push_back(ref);
            gen_args.push_back(dist);
            ASSERT_EQ(run_program(YUVGEN_EXE, gen_args).status, 0);
        } else {
            // A frame is luma plus two chroma planes of luma / 4 bytes each, rounded down: 3x5
            // gives 15 + 3 + 3 = 21 bytes.
            const std::size_t luma = static_cast<std::size_t>(run.width) * run.height;
            const std::size_t frame = luma + 2 * (luma / 4);
            // The first file is all zero bytes, so each sample of the second is its difference.
            std::string first(frame * run.frames, '\0');
            std::string second = first;
            for (int f = 0; f < run.frames; ++f) {
                const std::size_t at = frame * f;
                // Every byte of the frame, chroma included, differs by the same amount.
                if (run.kind == every_sample) {
                    std::fill(second.begin() + static_cast<std::ptrdiff_t>(at),
                              second.begin() + static_cast<std::ptrdiff_t>(at + frame),
                              static_cast<char>(run.difference));
                } else {
                    // The first sample of each plane, compared whenever the plane has samples.
                    for (std::size_t start : {std::size_t{0}, luma, luma + luma / 4})
                        second[at + start] = static_cast<char>(run.difference);
                }
            }
            write_file(ref, first);
            write_file(dist, second);
        }
        // vqmeter takes width, height, the two files and the report path.
        ASSERT_EQ(run_program(VQMETER_EXE, {std::to_string(run.width), std::to_string(run.height),
                                            ref, dist, report})
                      .status,
                  0);
        run_result r = summary({"--format", "json", report});
        // The report's text is printed on failure, showing which line was refused.
        ASSERT_EQ(r.status, 0) << r.err << read_file(report);
        // A frame too small for chroma bytes gives a report without frames,
        // which is worth a warning.
        EXPECT_EQ(r.err, run.want_frames > 0
                             ? ""
                             : "vqmeter-summary: warning: " + report + ": no frame lines\n");
        // Reports without frames still parse to a JSON document with a frame count of 0.
        json doc = json::parse(r.out);
        EXPECT_EQ(doc["reports"][0]["frames"], run.want_frames) << read_file(report);
    }
}

// Reports are named by labels in every output: by default the shortest names
// that tell them apart, or as given with --label, in report order.
TEST_F(SummaryCli, LabelsNameReportsInEveryOutput) {
    // Three levels of directories make all three file paths share a long prefix, which labels must
    // drop.
    const std::string deep = dir + "/results/2026-12/clipA";
    for (const std::string &d : {dir + "/results", dir + "/results/2026-12", deep})
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
    // Names that differ only in their stem; the default labels are expected to be exactly these
    // stems.
    const std::vector<std::string> names = {"x264_crf18", "x264_crf28", "x265_crf28"};
    std::vector<std::string> files;
    for (const std::string &n : names) {
        files.push_back(deep);
        // The .psnr extension is not part of the expected labels.
        files.back().append("/").append(n).append(".psnr");
        write_file(files.back(), mixed_lines + "\n\n");
    }
    struct case_t {
        std::vector<std::string> labels;
        std::vector<std::string> want;
    } cases[] = {
        {{}, names},
        {{"--label", "fast", "--label", "a<b"}, {"fast", "a<b", "x265_crf28"}},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.want[0]);
        std::vector<std::string> args = c.labels;
        // The last five arguments are "--format", "json" and the three files, so the index
        // arithmetic below counts back from the end.
        args.insert(args.end(), {"--plot", dir + "/p.svg", "--format", "json"});
        args.insert(args.end(), files.begin(), files.end());
        run_result r = summary(args);
        ASSERT_EQ(r.status, 0) << r.err;
        json doc = json::parse(r.out);
        // size - 4 is the "json" just before the three files.
        args[args.size() - 4] = "csv";
        const std::vector<std::string> csv = split(summary(args).out, '\n');
        // Removes "--format" and "csv", leaving --plot in place, so this run rewrites the SVG
        // scanned below.
        args.erase(args.end() - 5, args.end() - 3); // no --format: text
        // --details gives each report a block headed "[label] file: 4 frames".
        args.insert(args.begin(), "--details");
        const std::string text = summary(args).out;
        svg_scan scan = scan_svg(read_file(dir + "/p.svg"));
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(doc["reports"][i]["file"], files[i]);
            EXPECT_EQ(doc["reports"][i]["label"], c.want[i]);
            // Row 1 + 3 i is the Y row of report i, since each report takes three rows after the
            // header.
            EXPECT_EQ(csv.at(1 + 3 * i).rfind(files[i] + "," + c.want[i] + ",y,", 0), 0u)
                << csv.at(1 + 3 * i);
            EXPECT_NE(text.find("[" + c.want[i] + "] " + files[i] + ": 4 frames"),
                      std::string::npos)
                << text;
            EXPECT_NE(scan.text.find(c.want[i]), std::string::npos) << c.want[i];
        }
    }
    // More labels than reports is a usage error, status 2, naming the option.
    run_result r = summary({"--label", "a", "--label", "b", mixed});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--label"), std::string::npos) << r.err;
}

} // namespace
