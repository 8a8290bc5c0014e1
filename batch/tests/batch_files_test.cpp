// The batch's parts that touch files: the guard that keeps inputs from being
// written over, the check of a report, a job's row in the rows file, and the
// lock on OUTDIR. Each on scratch files made here.
#include "batch_files.h"
#include "input_guard.h"
#include "report_check.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Each test gets a fresh directory, removed with its contents when scratch goes out of scope, even
// after a failed ASSERT returns early.
struct scratch {
    std::string dir = make_scratch_dir();
    ~scratch() {
        remove_tree(dir);
    }
};

struct guard_case {
    const char *name;
    // Made in the scratch directory before the check: "f PATH" a file, "l
    // PATH TARGET" a symbolic link, "h PATH EXISTING" a hard link.
    std::vector<std::string> setup;
    const char *input; // relative to the scratch directory
    const char *clash; // the output named, relative to OUTDIR; "" for none
};

class InputGuard : public testing::TestWithParam<guard_case> {};

TEST_P(InputGuard, ComparesByIdentityWhateverTheName) {
    const guard_case &c = GetParam();
    scratch s;
    const std::string outdir = s.dir + "/out";
    int error = 0;
    // The sub directory lets cases name an input through out/sub/.. and still reach OUTDIR.
    ASSERT_TRUE(make_directories(outdir + "/sub", &error));
    for (const std::string &step : c.setup) {
        // A step's PATH runs from its third character to the next space, and the other operand is
        // the rest. For "l in.yuv out/joblog" that gives s.dir/in.yuv and s.dir/out/joblog. An "f"
        // step has no second space, so it uses the whole tail as the file name.
        const std::string path = s.dir + "/" + step.substr(2, step.find(' ', 2) - 2);
        const std::string other = s.dir + "/" + step.substr(step.find(' ', 2) + 1);
        if (step[0] == 'f')
            write_file(s.dir + "/" + step.substr(2), "bytes");
        else if (step[0] == 'l')
            ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0) << step;
        else
            ASSERT_EQ(link(other.c_str(), path.c_str()), 0) << step;
    }
    // The labels hold a byte that is not UTF-8 and a dot, so names must match as raw bytes and
    // with more than one dot.
    const std::vector<std::string> labels = {"a", "caf\xe9", "x.y"};
    std::string clash;
    const bool clear =
        inputs_clear_of_outputs({s.dir + "/" + c.input}, outdir, output_names(labels), &clash);
    // An empty clash means the guard must pass. Otherwise it must fail and name OUTDIR plus the
    // output's name, whatever path the input was given by.
    if (*c.clash == '\0') {
        EXPECT_TRUE(clear) << clash;
    } else {
        EXPECT_FALSE(clear);
        EXPECT_EQ(clash, outdir + "/" + c.clash);
    }
}

// Clashes are found through .., through symbolic and hard links, through a dangling link and for
// an output not yet made. Another label's name, an output that merely links to the input, and a
// file outside OUTDIR do not clash.
INSTANTIATE_TEST_SUITE_P(
    Rows, InputGuard,
    testing::Values(
        guard_case{"report", {"f out/a.psnr"}, "out/a.psnr", "a.psnr"},
        guard_case{"not_utf8", {"f out/caf\xe9.probe"}, "out/caf\xe9.probe", "caf\xe9.probe"},
        guard_case{"through_dot_dot",
                   {"f out/x.y.meta.json"},
                   "out/sub/../x.y.meta.json",
                   "x.y.meta.json"},
        guard_case{"link_to_output", {"f out/joblog", "l in.yuv out/joblog"}, "in.yuv", "joblog"},
        guard_case{"hard_link", {"f in.yuv", "h out/a.failed in.yuv"}, "in.yuv", "a.failed"},
        guard_case{"not_made_yet", {}, "out/sub/../summary.csv", "summary.csv"},
        guard_case{"dangling_link", {"l in.yuv out/a.decode"}, "in.yuv", "a.decode"},
        guard_case{"other_name_in_outdir", {"f out/b.psnr"}, "out/b.psnr", ""},
        guard_case{"output_links_elsewhere", {"f in.yuv", "l out/a.psnr in.yuv"}, "in.yuv", ""},
        guard_case{"outside", {"f in.yuv"}, "in.yuv", ""},
        guard_case{"missing_elsewhere", {}, "nowhere/a.psnr", ""}),
    [](const testing::TestParamInfo<guard_case> &info) { return info.param.name; });

// expected is -1 when any frame count is accepted, and problem is a piece of the expected message.
struct report_case {
    const char *name;
    std::string text;
    long long expected;
    const char *problem; // "" when whole
};

class ReportCheck : public testing::TestWithParam<report_case> {};

// Frame lines numbered from 0; the cases append "\n\n" as the trailer.
std::string frames_text(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += report_text_line(i, "39.849179", "39.906237", "39.863840", 4, 4, 4);
    return text;
}

TEST_P(ReportCheck, PassesOnlyAWholeReport) {
    const report_case &c = GetParam();
    scratch s;
    write_file(s.dir + "/r.psnr", c.text);
    long long frames = -1;
    std::string problem;
    // The third argument is how the message names the source of the expected count, as in
    // frame_short's "but the inputs hold 3".
    const bool whole =
        check_report(s.dir + "/r.psnr", c.expected, "the inputs hold", &frames, &problem);
    if (*c.problem == '\0') {
        EXPECT_TRUE(whole) << problem;
    } else {
        EXPECT_FALSE(whole);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

// A report passes only with frames numbered in order from 0, the expected count, and a full
// two-newline trailer with nothing after it.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReportCheck,
    testing::Values(
        report_case{"whole", frames_text(3) + "\n\n", 3, ""},
        report_case{"any_count", frames_text(3) + "\n\n", -1, ""},
        report_case{"no_trailer", frames_text(3), 3, "has no trailer after its 3 frames"},
        report_case{"half_trailer", frames_text(3) + "\n", 3, "has no trailer"},
        report_case{"frame_short", frames_text(2) + "\n\n", 3,
                    "has 2 frames, but the inputs hold 3"},
        report_case{"cut_in_a_line", frames_text(2) + "  2: 39.8", 3, "is not as vqmeter writes"},
        report_case{"empty", "", 3, "has no frames"},
        report_case{"trailer_only", "\n\n", -1, "has no frames"},
        report_case{"after_trailer", frames_text(1) + "\n\nx\n", 1, "is not as vqmeter writes"},
        report_case{"out_of_order", report_text_line(1, "1.0", "1.0", "1.0", 1, 1, 1) + "\n\n", 1,
                    "is not as vqmeter writes"}),
    [](const testing::TestParamInfo<report_case> &info) { return info.param.name; });

// The row passes only once LABEL.meta.json can be read and records the same frame count as
// LABEL.psnr: first missing, then 5 against 4, then 4 against 4.
TEST(FinishedRow, NeedsItsSidecarToAgree) {
    scratch s;
    write_file(s.dir + "/a.psnr", frames_text(4) + "\n\n");
    std::string problem;
    EXPECT_FALSE(check_finished_row(s.dir, "a", &problem));
    EXPECT_NE(problem.find("a.meta.json cannot be read"), std::string::npos) << problem;
    write_file(s.dir + "/a.meta.json", "{\"label\":\"a\",\"frames\":5}\n");
    EXPECT_FALSE(check_finished_row(s.dir, "a", &problem));
    EXPECT_NE(problem.find("a.psnr has 4 frames, but a.meta.json records 5"), std::string::npos)
        << problem;
    write_file(s.dir + "/a.meta.json", "{\"label\":\"a\",\"frames\":4}\n");
    EXPECT_TRUE(check_finished_row(s.dir, "a", &problem)) << problem;
}

// Lines count from 0. An empty line still counts, a last line without a newline is found, and
// asking past the end or in an empty file gives false.
TEST(RowsFile, FindsEachLineAndNoMore) {
    scratch s;
    write_file(s.dir + "/rows", "first\nsecond\n\nfourth");
    std::string line;
    int error = 0;
    const char *expected[] = {"first", "second", "", "fourth"};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(read_line_of_file(s.dir + "/rows", i, &line, &error)) << i;
        EXPECT_EQ(line, expected[i]);
    }
    EXPECT_FALSE(read_line_of_file(s.dir + "/rows", 4, &line, &error));
    write_file(s.dir + "/empty", "");
    EXPECT_FALSE(read_line_of_file(s.dir + "/empty", 0, &line, &error));
}

// After release the lock can be taken again and leaves no lock file behind. A symbolic link at the
// lock's name makes locking fail without writing to the link's target.
TEST(OutdirLock, OneHolderAtATimeAndNeverThroughALink) {
    scratch s;
    int first = -1, second = -1;
    std::string error;
    ASSERT_EQ(lock_directory(s.dir, &first, &error), lock_taken) << error;
    EXPECT_EQ(lock_directory(s.dir, &second, &error), lock_busy);
    release_directory_lock(s.dir, first);
    ASSERT_EQ(lock_directory(s.dir, &second, &error), lock_taken) << error;
    release_directory_lock(s.dir, second);
    EXPECT_FALSE(exists_or_is_link(s.dir + "/.vqmeter-batch.lock"));
    write_file(s.dir + "/victim", "kept");
    ASSERT_EQ(symlink("victim", (s.dir + "/.vqmeter-batch.lock").c_str()), 0);
    EXPECT_EQ(lock_directory(s.dir, &first, &error), lock_failed);
    EXPECT_EQ(read_file(s.dir + "/victim"), "kept");
}

// Only the directory that make_temporary_directory made goes, with its contents. A file and an
// other directory under .vqmeter-batch. names stay.
TEST(StaleTemporaries, OnlyTheRunsOwnDirectoriesGo) {
    scratch s;
    std::string temporary;
    int error = 0;
    ASSERT_TRUE(make_temporary_directory(s.dir, &temporary, &error));
    write_file(temporary + "/report", "x");
    write_file(s.dir + "/.vqmeter-batch.failed", "a label's file");
    ASSERT_EQ(mkdir((s.dir + "/.vqmeter-batch.toolong").c_str(), 0777), 0);
    remove_stale_temporaries(s.dir);
    EXPECT_FALSE(exists_or_is_link(temporary));
    EXPECT_TRUE(exists_or_is_link(s.dir + "/.vqmeter-batch.failed"));
    EXPECT_TRUE(exists_or_is_link(s.dir + "/.vqmeter-batch.toolong"));
}

} // namespace
