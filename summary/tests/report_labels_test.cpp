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

} // namespace
