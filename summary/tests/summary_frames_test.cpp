// --frames (per-frame rows in CSV or JSON) and --expect-frames: the rows as a
// script reads them, all or nothing, from files, pipes and FIFOs, to files,
// pipes and devices. Every shell case runs under `timeout`, so a hang fails.
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using json = nlohmann::json;

run_result summary(const std::vector<std::string> &args) {
    return run_program(SUMMARY_EXE, args);
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Frame 1 identical in Y, V identical throughout, a PSNR of more than 100 dB.
const std::string mixed_text = report_text_line(0, "10.000000", "20.000000", "inf", 200, 30, 0) +
                               report_text_line(1, "inf", "40.000000", "inf", 0, 90, 0) +
                               report_text_line(2, "105.250000", "20.000001", "inf", 1, 30, 0) +
                               "\n\n";
// A frame 1 sample wide: chroma planes without samples.
const std::string thin_text = report_text_line(0, "30.000000", "-nan", "-nan", 9, 0, 0) +
                              report_text_line(1, "inf", "nan", "nan", 0, 0, 0) + "\n\n";

const char *const csv_header = "label,file,frame,psnr_y,psnr_u,psnr_v,ppe_y,ppe_u,ppe_v,psnr_avg";

class SummaryFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_scratch_dir();
        mixed = dir + "/mixed.txt";
        write_file(mixed, mixed_text);
        thin = dir + "/a,\"thin\".txt";
        write_file(thin, thin_text);
    }
    // bash -c SCRIPT with $1 the summariser, $2 the scratch directory, $3,
    // $4 and $5 the null, full and stdout devices; 124 is a hang.
    run_result shell(const std::string &script) {
        static const std::string program = shell_runnable(SUMMARY_EXE);
        run_setup setup;
        setup.host_program = true;
        return run_program("/usr/bin/timeout",
                           {"-k", "5", "30", "/bin/bash", "-c", script, "bash", program, dir,
                            device_path("null"), device_path("full"), device_path("stdout")},
                           setup);
    }
    std::string device_path(const std::string &name) {
        const std::string path = dir + "/dev-" + name;
        struct stat info;
        if (geteuid() == 0 && lstat(path.c_str(), &info) == 0)
            return path;
        return output_device(dir, name);
    }
    std::string dir, mixed, thin;
};

TEST_F(SummaryFrames, CsvHasOneRowPerFrameAsTheReportPrintedIt) {
    run_result r = summary({"--frames", "--format", "csv", mixed, thin});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string quoted_thin = "\"" + dir + "/a,\"\"thin\"\".txt\"";
    // psnr_avg, last: the planes' MSEs 65025 / 10^(PSNR / 10) weighted 4:1:1,
    // computed apart in Python: (4 * 6502.5 + 650.25 + 0) / 6 gives 11.653674;
    // Y alone where chroma has no samples; inf when every plane is identical.
    const std::vector<std::string> want = {
        csv_header,
        "mixed," + mixed + ",0,10.000000,20.000000,inf,200,30,0,11.653674",
        "mixed," + mixed + ",1,inf,40.000000,inf,0,90,0,47.781513",
        "mixed," + mixed + ",2,105.250000,20.000001,inf,1,30,0,27.781513",
        // Undefined (no samples): empty PSNR and PPE fields.
        "\"a,\"\"thin\"\"\"," + quoted_thin + ",0,30.000000,,,9,,,30.000000",
        "\"a,\"\"thin\"\"\"," + quoted_thin + ",1,inf,,,0,,,inf",
    };
    EXPECT_EQ(split_lines(r.out), want) << r.out;

    r = summary({"--frames", "--format", "csv", "--label", "x", mixed});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(split_lines(r.out).at(1),
              "x," + mixed + ",0,10.000000,20.000000,inf,200,30,0,11.653674");
}

// One JSON document, a row per line; null for both infinite and undefined
// PSNRs, with "infinite" and "empty" naming the planes that were which.
TEST_F(SummaryFrames, JsonKeepsInfiniteAndUndefinedApart) {
    run_result r = summary({"--frames", "--format", "json", mixed, thin});
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    const json &rows = doc.at("frames");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(split_lines(r.out).size(), 7u) << "a row per line";
    const json &first = rows[0];
    EXPECT_EQ(first["label"], "mixed");
    EXPECT_EQ(first["file"], mixed);
    EXPECT_EQ(first["frame"], 0);
    EXPECT_EQ(first["psnr_y"], 10.0);
    EXPECT_EQ(first["psnr_u"], 20.0);
    EXPECT_TRUE(first["psnr_v"].is_null());
    EXPECT_EQ(first["ppe_y"], 200);
    EXPECT_EQ(first["ppe_v"], 0);
    EXPECT_EQ(first["infinite"], "v");
    EXPECT_EQ(first["empty"], "");
    // psnr_avg: each plane's MSE is 65025 / 10^(PSNR / 10) (0 if identical),
    // pooled 4:1:1 by sample count: (4 * 6502.5 + 650.25 + 0) / 6 = 4443.375,
    // to 6 decimals; Y alone when chroma has no samples; null when identical.
    EXPECT_NEAR(first["psnr_avg"].get<double>(), 10 * std::log10(65025 / 4443.375), 5e-7);
    EXPECT_FALSE(rows[1]["psnr_avg"].is_null());
    EXPECT_EQ(rows[3]["psnr_avg"], 30.0);
    EXPECT_TRUE(rows[4]["psnr_avg"].is_null());
    EXPECT_EQ(rows[1]["infinite"], "yv");
    EXPECT_EQ(rows[2]["psnr_y"], 105.25);
    EXPECT_EQ(rows[2]["psnr_u"], 20.000001);
    const json &empty = rows[4];
    EXPECT_EQ(empty["label"], "a,\"thin\"");
    EXPECT_EQ(empty["frame"], 1);
    EXPECT_EQ(empty["infinite"], "y");
    EXPECT_EQ(empty["empty"], "uv");
    EXPECT_TRUE(empty["psnr_u"].is_null());
    EXPECT_TRUE(empty["ppe_u"].is_null());
    EXPECT_EQ(empty["ppe_y"], 0);

    // No frames at all: still one document, and a warning.
    const std::string none = dir + "/none.txt";
    write_file(none, "\n\n");
    r = summary({"--frames", "--format", "json", none});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["frames"].size(), 0u);
    EXPECT_NE(r.err.find("warning: " + none + ": no frame lines"), std::string::npos) << r.err;
}

// Every report is checked before the first row: a bad line anywhere, or a
// frame count --expect-frames refuses, writes no row and no plot.
TEST_F(SummaryFrames, ABadReportAnywhereWritesNothing) {
    std::string many;
    for (int i = 0; i < 30000; ++i)
        many += report_text_line(i, "40.000000", "41.000000", "42.000000", 3, 3, 3);
    const std::string big = dir + "/big.txt", bad = dir + "/bad.txt";
    write_file(big, many + "\n\n");
    write_file(bad, many + report_text_line(30000, "40.000000", "41.000000", "42.000000", 0, 3, 3));
    const std::string plot = dir + "/plot.svg";
    for (const char *format : {"csv", "json"}) {
        SCOPED_TRACE(format);
        run_result r = summary({"--frames", "--format", format, "--plot", plot, big, mixed, bad});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(bad + ":30001: not a vqmeter report line"), std::string::npos)
            << r.err;
        EXPECT_FALSE(file_exists(plot));
    }
}

TEST_F(SummaryFrames, WorksWithThePlotAndOnlyWithRows) {
    const std::string plot = dir + "/plot.svg", alone = dir + "/alone.svg";
    run_result r = summary({"--frames", "--format", "csv", "--plot", plot, mixed, thin});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(split_lines(r.out).size(), 6u);
    ASSERT_EQ(summary({"--plot", alone, mixed, thin}).status, 0);
    EXPECT_EQ(read_file(plot), read_file(alone));

    // Text has no rows: --frames asks for csv or json.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--frames", mixed},
          std::vector<std::string>{"--frames", "--format", "text", mixed}}) {
        r = summary(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("--frames"), std::string::npos) << r.err;
    }
}

// Reports from pipes and FIFOs give the rows a file gives: they are kept for
// the second pass. Outputs go to pipes and devices as they are, never over a
// report, and a failed write is a failure.
TEST_F(SummaryFrames, PipesFifosAndDevices) {
    if (device_path("null").empty() || device_path("full").empty() || device_path("stdout").empty())
        GTEST_SKIP() << "root cannot make device nodes here, and the real ones are not put at "
                        "risk";
    const std::string from_file = summary({"--frames", "--format", "csv", mixed}).out;
    ASSERT_NE(from_file, "");
    const std::string renamed = [&] {
        // The same rows under the label and file name the stream cases give.
        std::string text = from_file;
        for (std::size_t at = 0; (at = text.find("mixed," + mixed, at)) != std::string::npos;)
            text.replace(at, 6 + mixed.size(), "r,R");
        return text;
    }();
    struct case_t {
        const char *name;
        std::string script;
        int status;
        std::string out; // standard output, or the file `out` when it is written there
    } cases[] = {
        {"report on a pipe as /dev/stdin",
         R"(cat "$2/mixed.txt" | "$1" --frames --format csv --label r /dev/stdin | sed "s|,/dev/stdin,|,R,|")",
         0, renamed},
        {"report on a FIFO",
         R"(mkfifo "$2/fifo"; cat "$2/mixed.txt" > "$2/fifo" & "$1" --frames --format csv --label r "$2/fifo" | sed "s|,$2/fifo,|,R,|"; s=${PIPESTATUS[0]}; wait; exit $s)",
         0, renamed},
        {"report through a symlink",
         R"(ln -s mixed.txt "$2/link"; "$1" --frames --format csv --label r "$2/link" | sed "s|,$2/link,|,R,|")",
         0, renamed},
        {"rows to a pipe", R"(set -o pipefail; "$1" --frames --format csv "$2/mixed.txt" | cat)", 0,
         from_file},
        {"rows to /dev/stdout and the plot too",
         R"("$1" --frames --format csv --plot "$2/p.svg" "$2/mixed.txt" > "$5")", 0, from_file},
        {"rows to /dev/null", R"("$1" --frames --format json "$2/mixed.txt" > "$3")", 0, ""},
        {"rows to /dev/full", R"("$1" --frames --format csv "$2/mixed.txt" > "$4")", 1, ""},
        {"rows appended to the report",
         R"("$1" --frames --format csv "$2/mixed.txt" >> "$2/mixed.txt")", 1, ""},
        {"plot names the report",
         R"("$1" --frames --format csv --plot "$2/mixed.txt" "$2/mixed.txt")", 1, ""},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.name);
        unlink((dir + "/fifo").c_str());
        unlink((dir + "/link").c_str());
        run_result r = shell(c.script);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        if (c.status != 0) {
            EXPECT_NE(r.err.find("vqmeter-summary: "), std::string::npos) << r.err;
        }
        EXPECT_EQ(read_file(mixed), mixed_text);
    }
    // A reader that stops early is a failed write, not a success or a hang.
    std::string many;
    for (int i = 0; i < 50000; ++i)
        many += report_text_line(i, "40.000000", "41.000000", "42.000000", 3, 3, 3);
    write_file(dir + "/long.txt", many + "\n\n");
    run_result r = shell(R"("$1" --frames --format json "$2/long.txt" | head -1 > "$2/out";
                            echo "${PIPESTATUS[0]}" > "$2/status")");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir + "/out"), "{\"frames\":[\n");
    EXPECT_EQ(read_file(dir + "/status"), "1\n");
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}

// The rows come from a second reading: a report changed after the first is
// an error, not rows of another file. The FIFO report after it makes the
// change land between the two readings: its writer's open returns only once
// the first reading has finished the report before it.
TEST_F(SummaryFrames, AReportChangedBetweenTheReadingsIsAnError) {
    struct case_t {
        const char *name;
        const char *change;
    } cases[] = {
        {"a frame appended",
         R"(printf '  3: 40.000000 41.000000 42.000000  3 3 3\n' >> "$2/r.txt")"},
        {"replaced by a copy", R"(cp "$2/r.txt" "$2/copy"; mv "$2/copy" "$2/r.txt")"},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir + "/r.txt", mixed_text);
        unlink((dir + "/fifo").c_str());
        run_result r = shell(std::string(R"(mkfifo "$2/fifo"
            "$1" --frames --format csv "$2/r.txt" "$2/fifo" > "$2/out" & pid=$!
            exec 3> "$2/fifo"
            )") + c.change + R"(
            cat "$2/mixed.txt" >&3; exec 3>&-
            wait $pid)");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("vqmeter-summary: " + dir +
                             "/r.txt: changed after it was checked; the rows written are "
                             "incomplete"),
                  std::string::npos)
            << r.err;
    }
    // Unchanged, the same run succeeds.
    write_file(dir + "/r.txt", mixed_text);
    unlink((dir + "/fifo").c_str());
    run_result r = shell(R"(mkfifo "$2/fifo"
        "$1" --frames --format csv "$2/r.txt" "$2/fifo" & pid=$!
        exec 3> "$2/fifo"; cat "$2/mixed.txt" >&3; exec 3>&-
        wait $pid)");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(split_lines(r.out).size(), 7u) << r.out;
}

// --expect-frames names every report whose count differs and writes nothing.
TEST_F(SummaryFrames, ExpectFramesNamesEveryReportThatDiffers) {
    const std::string two = dir + "/two.txt", none = dir + "/none.txt";
    write_file(two, thin_text);
    write_file(none, "\n\n");
    const std::string plot = dir + "/plot.svg";
    struct case_t {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> named; // reports named as differing
    } cases[] = {
        {{"--expect-frames", "3", mixed}, 0, {}},
        {{"--expect-frames", "3", "--frames", "--format", "csv", mixed}, 0, {}},
        {{"--expect-frames", "3", mixed, two, none}, 1, {two + ": 2 frames", none + ": 0 frames"}},
        {{"--expect-frames", "2", "--format", "json", "--plot", plot, mixed, two},
         1,
         {mixed + ": 3 frames"}},
        {{"--expect-frames", "0", none}, 0, {}},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.args[1] + " " + std::to_string(c.args.size()));
        run_result r = summary(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out.empty(), c.status != 0) << r.out;
        for (const std::string &named : c.named)
            EXPECT_NE(r.err.find("vqmeter-summary: " + named + ", expected " + c.args[1]),
                      std::string::npos)
                << r.err;
        EXPECT_FALSE(file_exists(plot));
    }
    // A report without frames is worth a warning even when nothing is expected.
    run_result r = summary({none});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("warning: " + none + ": no frame lines"), std::string::npos) << r.err;

    // N is digits only, within a long long.
    for (const char *n : {"", "-1", "+3", " 3", "3 ", "3x", "0x3", "3.0", "9223372036854775808",
                          "18446744073709551619", "99999999999999999999999"}) {
        SCOPED_TRACE(n);
        r = summary({"--expect-frames", n, mixed});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("--expect-frames"), std::string::npos) << r.err;
    }
    r = summary({"--expect-frames", "9223372036854775807", mixed});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("3 frames, expected 9223372036854775807"), std::string::npos) << r.err;
}

} // namespace
