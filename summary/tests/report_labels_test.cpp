// Default labels: the shortest names that still tell reports apart.
#include "report_labels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ReportLabels, DropWhatAllReportsShare) {
    struct case_t {
        std::vector<std::string> files;
        std::vector<std::string> labels;
    } cases[] = {
        // The case labels exist for: a long shared path and a shared extension.
        {{"results/2026-12/clipA/x264_crf18.psnr", "results/2026-12/clipA/x264_crf28.psnr",
          "results/2026-12/clipA/x265_crf28.psnr", "results/2026-12/clipA/vp9_crf40.psnr"},
         {"x264_crf18", "x264_crf28", "x265_crf28", "vp9_crf40"}},
        // Shared trailing pieces go whole, never part of one ("8.psnr").
        {{"a/x264_crf28.psnr", "a/x265_crf28.psnr"}, {"x264", "x265"}},
        {{"enc/x264_crf18_report.txt", "enc/x264_crf38_report.txt"}, {"x264_crf18", "x264_crf38"}},
        // Reports in different directories keep what tells them apart.
        {{"clipA/crf28.txt", "clipB/crf28.txt"}, {"clipA", "clipB"}},
        {{"runs/a/r.txt", "runs/b/c/r.txt"}, {"a", "b/c"}},
        {{"/abs/one.txt", "two.txt"}, {"/abs/one", "two"}},
        // One report: its file name without directories and extension.
        {{"build/sample/report.txt"}, {"report"}},
        {{"report"}, {"report"}},
        {{"dir/.hidden"}, {".hidden"}},
        // Nothing to drop without losing the whole name.
        {{"a.txt", "a.txt.txt"}, {"a", "a.txt"}},
        {{"x", "y"}, {"x", "y"}},
        // The same report twice is numbered.
        {{"r.txt", "r.txt", "s.txt"}, {"r", "r (2)", "s"}},
        {{}, {}},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.files.empty() ? "none" : c.files[0]);
        EXPECT_EQ(default_labels(c.files), c.labels);
    }
}

// Files of several sequences (vqmeter-score's ladders) among files of one.
TEST(ReportLabels, SequencesOfALadder) {
    struct case_t {
        const char *what;
        std::vector<labelled_file> files; // given, path, sequences
        std::vector<std::string> labels;
    } cases[] = {
        {"the distorted files' shortest names",
         {{"", "out/ladder.json", {"enc/a_crf20.y4m", "enc/a_crf28.y4m", "enc/a_crf36.y4m"}}},
         {"a_crf20", "a_crf28", "a_crf36"}},
        // Shortened together across ladders, so what tells them apart stays.
        {"two ladders",
         {{"", "x264.json", {"x264/crf20.yuv", "x264/crf28.yuv"}},
          {"", "x265.json", {"x265/crf20.yuv", "x265/crf28.yuv"}}},
         {"x264/crf20", "x264/crf28", "x265/crf20", "x265/crf28"}},
        // A given label (--label or the sidecar's) numbers the sequences.
        {"a given label",
         {{"fast", "l.json", {"a.yuv", "b.yuv"}}, {"", "l2.json", {"a.yuv", "b.yuv"}}},
         {"fast#1", "fast#2", "a", "b"}},
        // Files of one report keep their labels as without the ladder.
        {"beside single files",
         {{"", "r/x.psnr", {""}},
          {"", "l.json", {"/dev/fd/63", "/dev/fd/62"}},
          {"", "r/y.psnr", {""}}},
         {"x", "63", "62", "y"}},
        {"a single file labelled",
         {{"mine", "r/x.psnr", {""}}, {"", "r/y.psnr", {""}}},
         {"mine", "y"}},
        // Collisions, in report order: later ones numbered.
        {"a file given twice in a ladder",
         {{"", "l.json", {"d.yuv", "d.yuv", "e.yuv"}}},
         {"d", "d (2)", "e"}},
        {"a ladder beside a file of its name",
         {{"", "d1.psnr", {""}}, {"", "l.json", {"d1.yuv", "d2.yuv"}}},
         {"d1", "d1 (2)", "d2"}},
        {"a given label that reads as a numbered one",
         {{"x#2", "a.psnr", {""}}, {"x", "l.json", {"p.yuv", "q.yuv"}}},
         {"x#2", "x#1", "x#2 (2)"}},
        {"the same ladder twice",
         {{"", "l.json", {"a.yuv", "b.yuv"}}, {"", "l.json", {"a.yuv", "b.yuv"}}},
         {"a", "b", "a (2)", "b (2)"}},
        {"none", {}, {}},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(report_labels(c.files), c.labels);
    }
}

// With every file of one report, the labels are exactly default_labels', a
// given one in its place, as before ladders were read.
TEST(ReportLabels, FilesOfOneReportAsBefore) {
    const std::vector<std::string> paths = {"res/a/x264_crf18.psnr", "res/a/x265_crf28.psnr",
                                            "res/a/x264_crf18.psnr"};
    std::vector<labelled_file> files;
    files.reserve(paths.size());
    for (const std::string &p : paths)
        files.push_back({"", p, {""}});
    EXPECT_EQ(report_labels(files), default_labels(paths));
    files[1].given = "mine";
    EXPECT_EQ(report_labels(files),
              (std::vector<std::string>{"x264_crf18", "mine", "x264_crf18 (2)"}));
}

} // namespace
