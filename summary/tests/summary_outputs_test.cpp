// Where vqmeter-summary's outputs go: never over a report, never over what a
// path only points to, never replaced before the whole run has succeeded, and
// streams (pipes, FIFOs, devices, standard output) written as they are.
// Every case runs under `timeout`, so a hang fails instead of stalling.
#include "test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string report_text = report_text_line(0, "40.000000", "inf", "inf", 3, 0, 0) +
                                report_text_line(1, "38.500000", "inf", "inf", 5, 0, 0) + "\n\n";

// Runs `script` with bash, $1 being vqmeter-summary, $2 the scratch
// directory, and $3, $4, $5 the null, full and stdout devices; the script's
// status is the case's status, 124 a hang.
std::string devices[3];

run_result shell(const std::string &script, const std::string &dir) {
    static const std::string summary = shell_runnable(SUMMARY_EXE);
    run_setup setup;
    setup.host_program = true;
    return run_program("/usr/bin/timeout",
                       {"-k", "5", "30", "/bin/bash", "-c", script, "bash", summary, dir,
                        devices[0], devices[1], devices[2]},
                       setup);
}

struct stat_result {
    bool exists = false;
    struct stat info = {};
};

stat_result lstat_of(const std::string &path) {
    stat_result s;
    s.exists = lstat(path.c_str(), &s.info) == 0;
    return s;
}

// Files the tool left behind: a temporary file of a failed run would show here.
std::vector<std::string> leftovers(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = d ? readdir(d) : nullptr) {
        const std::string name = e->d_name;
        if (name.rfind(".vqmeter-", 0) == 0)
            names.push_back(name);
    }
    if (d)
        closedir(d);
    return names;
}

bool is_svg(const std::string &text) {
    return text.rfind("<?xml", 0) == 0 && text.find("</svg>\n") != std::string::npos;
}

class SummaryOutputs : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_scratch_dir();
        devices[0] = devices[1] = devices[2] = "";
        report = dir + "/r.txt";
        write_file(report, report_text);
        dev_null = output_device(dir, "null");
        dev_full = output_device(dir, "full");
        dev_stdout = output_device(dir, "stdout");
        devices[0] = dev_null;
        devices[1] = dev_full;
        devices[2] = dev_stdout;
        if (dev_null.empty() || dev_full.empty() || dev_stdout.empty())
            GTEST_SKIP() << "root cannot make device nodes here, and the real ones are not "
                            "put at risk";
    }
    void TearDown() override {
        EXPECT_EQ(leftovers(dir), std::vector<std::string>());
    }
    std::string dir, report, dev_null, dev_full, dev_stdout;
};

// An output that is one of the reports, by whatever name, is refused before
// anything is written; once `--plot r.txt r.txt` replaced the report.
TEST_F(SummaryOutputs, NoOutputOverwritesAReport) {
    struct case_t {
        const char *name;
        std::string script;
        std::string named; // the output as the message must name it
        const char *report = "r.txt";
    } cases[] = {
        {"plot is the report", R"("$1" --plot "$2/r.txt" "$2/r.txt")", dir + "/r.txt"},
        {"plot by another path", R"("$1" --plot "$2/../${2##*/}/r.txt" "$2/r.txt")", "r.txt"},
        {"plot is a hard link", R"(ln "$2/r.txt" "$2/hard"; "$1" --plot "$2/hard" "$2/r.txt")",
         dir + "/hard"},
        {"plot is a symlink", R"(ln -s r.txt "$2/link"; "$1" --plot "$2/link" "$2/r.txt")",
         dir + "/link"},
        {"plot is the second report",
         R"(cp "$2/r.txt" "$2/s.txt"; "$1" --plot "$2/s.txt" "$2/r.txt" "$2/s.txt")",
         dir + "/s.txt", "s.txt"},
        {"standard output appends to it", R"("$1" "$2/r.txt" >> "$2/r.txt")", "standard output"},
        {"both", R"("$1" --format json --plot "$2/r.txt" "$2/r.txt" >> "$2/r.txt")",
         "standard output"},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(report, report_text);
        run_result r = shell(c.script, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("report " + dir + "/" + c.report), std::string::npos) << r.err;
        EXPECT_EQ(read_file(report), report_text);
    }
    // A symlink to it and the hard link are still what they were.
    EXPECT_TRUE(S_ISLNK(lstat_of(dir + "/link").info.st_mode));
    EXPECT_EQ(lstat_of(dir + "/hard").info.st_ino, lstat_of(report).info.st_ino);
}

// /dev/stdout on a pipe named as a report opens the pipe's reading end, which
// would wait for this very run to write: it is refused before it is read.
TEST_F(SummaryOutputs, AReportThatIsStandardOutputIsRefusedUnread) {
    write_file(report, report_text);
    for (const char *format : {"text", "json"}) {
        SCOPED_TRACE(format);
        run_result r = shell(std::string(R"(set -o pipefail; "$1" --format )") + format +
                                 R"( "$2/r.txt" /dev/stdout | cat)",
                             dir);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("standard output would overwrite the report /dev/stdout"),
                  std::string::npos)
            << r.err;
    }
}

// Pipes, FIFOs and devices are written as they are: a rename over them once
// replaced /dev/full and the /dev/stdout link (as root), or was refused.
TEST_F(SummaryOutputs, StreamsAreWrittenInPlace) {
    struct case_t {
        const char *name;
        std::string script;
        int status;
        std::string result; // a file the script leaves the plot in, if any
    } cases[] = {
        {"standard output, a file", R"("$1" --plot "$5" "$2/r.txt" > "$2/out")", 0, dir + "/out"},
        {"standard output, a pipe",
         R"(set -o pipefail; "$1" --plot "$5" "$2/r.txt" | cat > "$2/out")", 0, dir + "/out"},
        {"process substitution",
         R"("$1" --plot >(cat > "$2/out") "$2/r.txt"; s=$?; wait $!; exit $s)", 0, dir + "/out"},
        {"FIFO with a reader",
         R"(mkfifo "$2/fifo"; cat "$2/fifo" > "$2/out" & "$1" --plot "$2/fifo" "$2/r.txt"; s=$?; wait; exit $s)",
         0, dir + "/out"},
        {"/dev/null", R"("$1" --plot "$3" "$2/r.txt")", 0, ""},
        {"/dev/full", R"("$1" --plot "$4" "$2/r.txt")", 1, ""},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.name);
        unlink((dir + "/fifo").c_str());
        unlink((dir + "/out").c_str());
        run_result r = shell(c.script, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.result.empty()) {
            const std::string out = read_file(c.result);
            EXPECT_TRUE(is_svg(out)) << out.substr(0, 200);
        }
        if (c.status != 0) {
            EXPECT_NE(r.err.find("vqmeter-summary: "), std::string::npos);
        }
        if (c.script.find("mkfifo") != std::string::npos) {
            EXPECT_TRUE(S_ISFIFO(lstat_of(dir + "/fifo").info.st_mode));
        }
    }
    // When the plot is standard output, the summary follows the plot there.
    run_result r = shell(R"("$1" --plot "$5" "$2/r.txt" | cat)", dir);
    EXPECT_EQ(r.out.rfind("<?xml", 0), 0u);
    EXPECT_NE(r.out.find("</svg>\n[r] " + dir + "/r.txt: 2 frames"), std::string::npos);
    EXPECT_TRUE(S_ISLNK(lstat_of(dev_stdout).info.st_mode));
    EXPECT_TRUE(S_ISCHR(lstat_of(dev_full).info.st_mode));
    EXPECT_TRUE(S_ISCHR(lstat_of(dev_null).info.st_mode));
}

// A FIFO that no reader opens is a failure once the summariser has waited for
// one, never a hang, and the FIFO stays in place. Apart from the streams above
// since the wait takes seconds.
TEST_F(SummaryOutputs, AFifoWithoutAReaderIsAFailure) {
    run_result r = shell(R"(mkfifo "$2/fifo"; "$1" --plot "$2/fifo" "$2/r.txt")", dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("vqmeter-summary: "), std::string::npos);
    EXPECT_TRUE(S_ISFIFO(lstat_of(dir + "/fifo").info.st_mode));
}

// A reader that stops early (`| head -1`) is a failed write, not a success
// and not a hang.
TEST_F(SummaryOutputs, AReaderThatStopsEarlyIsAFailure) {
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += report_text_line(i, i % 2 ? "40.000000" : "30.000000", "41.000000", "42.000000",
                                 i % 2 ? 3 : 9, 3, 3);
    write_file(dir + "/long.txt", text + "\n\n");
    // Far more than a pipe holds: the same report five times.
    run_result r = shell(
        R"(l="$2/long.txt"; "$1" --plot "$5" --format json $l $l $l $l $l | head -1 > "$2/out";
                            echo "${PIPESTATUS[0]}" > "$2/status")",
        dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir + "/out"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    EXPECT_EQ(read_file(dir + "/status"), "1\n");
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}

// A symbolic link is followed: the file it points to is replaced and keeps
// its mode and its other hard links; the link stays a link.
TEST_F(SummaryOutputs, SymlinksAreFollowedToTheirTarget) {
    const std::string target = dir + "/target.svg";
    write_file(target, "old plot");
    chmod(target.c_str(), 0640);
    ASSERT_EQ(link(target.c_str(), (dir + "/other-name.svg").c_str()), 0);
    ASSERT_EQ(symlink("target.svg", (dir + "/link.svg").c_str()), 0);
    ASSERT_EQ(symlink("missing.svg", (dir + "/dangling.svg").c_str()), 0);
    const std::string alone = dir + "/alone.svg";
    write_file(alone, "old plot");
    chmod(alone.c_str(), 0604);

    run_result r = shell(R"("$1" --plot "$2/link.svg" "$2/r.txt" &&
                            "$1" --plot "$2/dangling.svg" "$2/r.txt" &&
                            "$1" --plot "$2/alone.svg" "$2/r.txt")",
                         dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISLNK(lstat_of(dir + "/link.svg").info.st_mode));
    EXPECT_TRUE(is_svg(read_file(target)));
    EXPECT_EQ(read_file(dir + "/other-name.svg"), read_file(target));
    const stat_result t = lstat_of(target);
    EXPECT_EQ(t.info.st_mode & 07777, 0640u);
    EXPECT_EQ(t.info.st_nlink, 2u);
    EXPECT_TRUE(S_ISLNK(lstat_of(dir + "/dangling.svg").info.st_mode));
    EXPECT_TRUE(is_svg(read_file(dir + "/missing.svg")));
    EXPECT_TRUE(is_svg(read_file(alone)));
    EXPECT_EQ(lstat_of(alone).info.st_mode & 07777, 0604u);
}

// Nothing is replaced before every output has succeeded: with standard
// output on /dev/full the old plot once was already gone.
TEST_F(SummaryOutputs, NothingIsReplacedWhenStandardOutputFails) {
    const std::string plot = dir + "/plot.svg";
    write_file(plot, "old plot");
    ASSERT_EQ(symlink("plot.svg", (dir + "/link.svg").c_str()), 0);
    ASSERT_EQ(link(plot.c_str(), (dir + "/hard.svg").c_str()), 0);
    for (const char *name : {"plot.svg", "link.svg", "hard.svg"}) {
        SCOPED_TRACE(name);
        run_result r =
            shell(std::string(R"("$1" --plot "$2/)") + name + R"(" "$2/r.txt" > "$4")", dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(plot), "old plot");
    }
}

// Names the file system takes are taken, whatever their length; an empty
// name is a mistake on the command line, not a request for no plot.
TEST_F(SummaryOutputs, PlotNames) {
    const std::string longest = dir + "/" + std::string(251, 'p') + ".svg";
    run_result r =
        shell(R"("$1" --plot "$2/)" + std::string(251, 'p') + R"(.svg" "$2/r.txt")", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_svg(read_file(longest)));

    r = shell(R"("$1" --plot "" "$2/r.txt")", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--plot"), std::string::npos) << r.err;
}

} // namespace
