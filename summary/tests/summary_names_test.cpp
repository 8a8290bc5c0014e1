// Names a user or another program may hand vqmeter-summary: operands that
// look like CLI11's vector syntax, labels holding escape sequences, labels a
// spreadsheet would run as formulas, and the places a run writes through:
// $TMPDIR and symbolic links in sticky world-writable directories.
#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

run_result summary(const std::vector<std::string> &args) {
    return run_program(SUMMARY_EXE, args);
}

// A report whose Y PSNR is `y` dB in its single frame.
std::string report_with_y(const char *y) {
    return report_text_line(0, y, "41.000000", "42.000000", 20, 20, 20) + "\n\n";
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class SummaryNames : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_scratch_dir();
    }
    std::string dir;
};

// Runs vqmeter-summary in `dir` with `args`, so that operands can be relative
// names that start with '['.
run_result summary_in(const std::string &dir, const std::vector<std::string> &args) {
    run_setup setup;
    setup.host_program = true;
    std::vector<std::string> words = {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", dir,
                                      shell_runnable(SUMMARY_EXE)};
    words.insert(words.end(), args.begin(), args.end());
    return run_program("/bin/sh", words, setup);
}

// CLI11 once split "[a,b]" into the files a and b, after "--" too.
TEST_F(SummaryNames, EveryOperandNamesExactlyTheFileGiven) {
    write_file(dir + "/r.txt", report_with_y("30.000000"));
    write_file(dir + "/good.txt", report_with_y("31.000000"));
    write_file(dir + "/[r.txt,good.txt]", report_with_y("32.000000"));
    write_file(dir + "/[only]", report_with_y("33.000000"));
    write_file(dir + "/\x1f[guard]", report_with_y("34.000000"));
    struct case_t {
        std::vector<std::string> args;
        std::vector<std::string> fields; // the file fields of the CSV, in order
    } cases[] = {
        {{"[r.txt,good.txt]"}, {"\"[r.txt,good.txt]\""}},
        {{"--", "[r.txt,good.txt]"}, {"\"[r.txt,good.txt]\""}},
        {{"--label", "[a,b]", "[only]", "r.txt"}, {"[only]", "r.txt"}},
        {{"\x1f[guard]"}, {"\x1f[guard]"}},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = {"--format", "csv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = summary_in(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 1 + 3 * c.fields.size()) << r.out;
        for (std::size_t i = 0; i < c.fields.size(); ++i)
            EXPECT_EQ(lines[1 + 3 * i].rfind(c.fields[i] + ",", 0), 0u) << lines[1 + 3 * i];
    }
    run_result r = summary_in(dir, {"--format", "csv", "--label", "[a,b]", "[only]"});
    EXPECT_NE(r.out.find(",\"[a,b]\",y,"), std::string::npos) << r.out;
    // The plot's name too.
    r = summary_in(dir, {"--plot", "[p.svg]", "r.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(file_exists(dir + "/[p.svg]"));
}

// An ESC or CR in a label or file name reaches a terminal (or the batch's
// summary.txt) as \xHH, in the table, the per-report blocks and messages.
TEST_F(SummaryNames, ControlCharactersAreShownEscaped) {
    const std::string name = dir + "/a\x1b[31mred\rb.txt";
    write_file(name, report_with_y("30.000000"));
    write_file(dir + "/plain.txt", report_with_y("31.000000"));
    run_result r =
        summary({"--details", "--label", "x\x1b]0;title\x07y", name, dir + "/plain.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (char c : r.out)
        EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f))
            << static_cast<int>(c);
    EXPECT_NE(r.out.find("x\\x1b]0;title\\x07y"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a\\x1b[31mred\\x0db.txt: 1 frame"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  Y "), std::string::npos); // the blocks are there

    // Messages name files the same way; a backslash is doubled so that no
    // name passes for an escaped one.
    const std::string missing = dir + "/gone\r\\x0d.txt";
    r = summary({missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/gone\\x0d\\\\x0d.txt: cannot open"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    // A name in UTF-8 is shown as it is.
    const std::string accented = dir + "/caf\xc3\xa9.txt";
    write_file(accented, report_with_y("30.000000"));
    r = summary({accented});
    EXPECT_NE(r.out.find("caf\xc3\xa9.txt: 1 frame"), std::string::npos) << r.out;
}

// A label or file name that starts with =, +, - or @ would run as a formula
// in a spreadsheet: every CSV quotes it with a ' in front. Other fields keep
// their bytes.
TEST_F(SummaryNames, CsvFieldsNeverStartAFormula) {
    const std::string file = dir + "/r.txt";
    write_file(file, report_with_y("30.000000"));
    struct case_t {
        std::string label;
        std::string field;
    } cases[] = {
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "\"'+1\""},
        {"-crf 28", "\"'-crf 28\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"x=1", "x=1"},
        {"'quoted", "'quoted"},
        {"a,b", "\"a,b\""},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.label);
        for (bool frames : {false, true}) {
            std::vector<std::string> args = {"--format", "csv", "--label", c.label, file};
            if (frames)
                args.insert(args.begin(), "--frames");
            run_result r = summary(args);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::vector<std::string> lines = lines_of(r.out);
            ASSERT_GE(lines.size(), 2u);
            const std::string want =
                frames ? c.field + "," + file + ",0," : file + "," + c.field + ",y,";
            EXPECT_EQ(lines[1].rfind(want, 0), 0u) << lines[1];
        }
    }
    // A default label comes from the file name, and may start a formula too.
    const std::string formula_file = dir + "/-r.txt";
    write_file(formula_file, report_with_y("30.000000"));
    run_result r = summary({"--format", "csv", "--", formula_file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).at(1).rfind(formula_file + ",\"'-r\",y,", 0), 0u) << r.out;
}

// --frames keeps a copy of a piped report where $TMPDIR says, not in /tmp.
TEST_F(SummaryNames, CopiesOfPipedReportsGoToTmpdir) {
    write_file(dir + "/r.txt", report_with_y("30.000000"));
    run_setup setup;
    setup.host_program = true;
    const std::string script =
        "cat \"$2/r.txt\" | \"$1\" --frames --format csv --label r /dev/stdin";
    const std::string tool = shell_runnable(SUMMARY_EXE);
    for (const std::string &tmpdir : {dir + "/missing-dir", dir}) {
        SCOPED_TRACE(tmpdir);
        run_result r = run_program(
            "/usr/bin/env", {"TMPDIR=" + tmpdir, "/bin/sh", "-c", script, "sh", tool, dir}, setup);
        if (tmpdir == dir) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(lines_of(r.out).size(), 2u) << r.out;
        } else {
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(r.err.find("in " + tmpdir + ": No such file"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
}

// In a sticky directory anyone may write to, a link that another user owns
// is not followed (the kernel's protected_symlinks rule); the caller's own
// links, and links in other directories, are.
TEST_F(SummaryNames, PlantedLinksInStickyDirectoriesAreRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a link to another user";
    const std::string report = dir + "/r.txt";
    write_file(report, report_with_y("30.000000"));
    const std::string shared = dir + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string victim = dir + "/victim.txt";
    write_file(victim, "precious");
    const uid_t nobody = 65534;
    struct case_t {
        const char *name;
        std::string link_dir;
        bool sticky;
        uid_t owner;
        bool refused;
    } cases[] = {
        {"another user's link in a sticky open directory", shared, true, nobody, true},
        {"the caller's own link there", shared, true, 0, false},
        {"another user's link in a plain directory", dir, false, nobody, false},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(victim, "precious");
        const std::string link = c.link_dir + "/plot.svg";
        unlink(link.c_str());
        ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), c.owner, c.owner), 0);
        run_result r = summary({"--plot", link, report});
        if (c.refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("refusing to follow the symbolic link"), std::string::npos)
                << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(read_file(victim), "precious");
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(read_file(victim).rfind("<?xml", 0), 0u);
        }
    }
}

} // namespace
