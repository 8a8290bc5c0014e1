// vqmeter-summary's plot as a reader meets it: a style per report, gaps where
// frames have no finite value, identical frames that do not hide each other,
// a fixed PSNR range, grouped frame numbers, the PPE panels, and a legend that
// keeps to its column. The SVG is read back with expat.
#include "test_support.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs the summariser with `args` as its whole argument list; plot_reports and the tests of
// refused options both reach the tool through here.
run_result summary(const std::vector<std::string> &args) {
    return run_program(SUMMARY_EXE, args);
}

// A report whose three planes have the PSNR `psnrs[i]` in frame i ("inf" for
// an identical frame, with PPE 0; PPE 200 otherwise, which fits any PSNR from
// 3 to 62 dB in every plane).
std::string report_of(const std::vector<std::string> &psnrs) {
    // One report_text_line per entry, numbered from 0, with the same PSNR text in all three
    // planes, so a plane's series looks the same in the Y, U and V panels.
    std::string text;
    for (std::size_t i = 0; i < psnrs.size(); ++i) {
        const char *p = psnrs[i].c_str();
        const int ppe = psnrs[i] == "inf" ? 0 : 200;
        text += report_text_line(static_cast<long long>(i), p, p, p, ppe, ppe, ppe);
    }
    // A blank line closes the frame list, the way every report built in these tests ends.
    return text + "\n\n";
}

// Six decimals, the form report lines carry: db(20) gives "20.000000", and db(20 + k) gives the
// steady values of EveryReportHasItsOwnStyle.
std::string db(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    return buffer;
}

// One SVG element as expat reported it: its attributes, and the character data that lies directly
// inside it (on_text appends each piece).
struct element {
    std::string name;
    std::map<std::string, std::string> attrs;
    std::string text;
    int series = -1; // the index of the <g class="series"> it is in
};

// Elements are stored in start-tag order, so an element's children follow it in `elements`; the
// tests lean on this when they step from a legend entry to the elements after it.
struct svg_doc {
    std::vector<element> elements;
    std::vector<int> open; // the elements being read, outermost first
    // The index in `elements` of the series group now open, or -1 outside any; on_start hands it
    // to each new element.
    int series = -1;
    bool parsed = false;
};

// Records a start tag, pushes its index on the open stack, and, for a g with class "series", makes
// it the current series group.
void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char **attributes) {
    svg_doc *doc = static_cast<svg_doc *>(data);
    element e;
    e.name = name;
    // Expat passes attributes as a null-terminated array of name, value pairs, so i steps by two.
    for (int i = 0; attributes[i]; i += 2)
        e.attrs[attributes[i]] = attributes[i + 1];
    // Taken before the group check below, so a series group records the value around it and only
    // its descendants carry its own index.
    e.series = doc->series;
    if (e.name == "g" && e.attrs["class"] == "series")
        doc->series = static_cast<int>(doc->elements.size());
    // The size before push_back is the position this element is about to take.
    doc->open.push_back(static_cast<int>(doc->elements.size()));
    doc->elements.push_back(e);
}

void XMLCALL on_end(void *data, const XML_Char *) {
    svg_doc *doc = static_cast<svg_doc *>(data);
    // Closing the current series group itself sends the elements that follow back to -1.
    if (doc->open.back() == doc->series)
        doc->series = -1;
    doc->open.pop_back();
}

// Text goes to the innermost open element; expat may split one run of text over several calls,
// hence append rather than assign.
void XMLCALL on_text(void *data, const XML_Char *text, int length) {
    svg_doc *doc = static_cast<svg_doc *>(data);
    if (!doc->open.empty())
        doc->elements[static_cast<std::size_t>(doc->open.back())].text.append(
            text, static_cast<std::size_t>(length));
}

// Parses the whole file in a single call marked final; a parse error is a non-fatal failure, and
// the document keeps what was read before it.
svg_doc read_svg(const std::string &path) {
    const std::string svg = read_file(path);
    svg_doc doc;
    XML_Parser parser = XML_ParserCreate(nullptr);
    // The handlers write into `doc` through this pointer, so the parser is freed below, before
    // `doc` is returned.
    XML_SetUserData(parser, &doc);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);
    doc.parsed = XML_Parse(parser, svg.data(), static_cast<int>(svg.size()), 1) == XML_STATUS_OK;
    EXPECT_TRUE(doc.parsed) << XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    return doc;
}

// The elements named `name` whose attributes include every one of `want`.
std::vector<const element *> find_all(const svg_doc &doc, const std::string &name,
                                      const std::map<std::string, std::string> &want = {}) {
    // Pointers point into doc.elements and stay valid as long as that document is neither changed
    // nor destroyed; the order is document order.
    std::vector<const element *> found;
    for (const element &e : doc.elements) {
        bool match = e.name == name;
        for (const auto &kv : want)
            match = match && e.attrs.count(kv.first) && e.attrs.at(kv.first) == kv.second;
        if (match)
            found.push_back(&e);
    }
    return found;
}

// Expects exactly one match and returns the first; with none it returns an empty static element,
// so the test goes on, but an attrs.at on it throws.
const element &find_one(const svg_doc &doc, const std::string &name,
                        const std::map<std::string, std::string> &want) {
    static const element none;
    const std::vector<const element *> found = find_all(doc, name, want);
    EXPECT_EQ(found.size(), 1u) << name;
    return found.empty() ? none : *found[0];
}

// The frame of one plane's PSNR panel, which carries its axis range.
const element &psnr_panel(const svg_doc &doc, const char *plane) {
    return find_one(doc, "rect",
                    {{"class", "panel"}, {"data-panel", "psnr"}, {"data-plane", plane}});
}

// The attributes naming one report's series in one panel and plane: key("psnr", "y", 3) gives
// data-report "3".
std::map<std::string, std::string> key(const char *panel, const char *plane, std::size_t report) {
    return {{"data-panel", panel}, {"data-plane", plane}, {"data-report", std::to_string(report)}};
}

struct point {
    double x;
    double y;
};

// A series as drawn: its runs (polylines, and circles for frames alone
// between gaps), each a list of points.
std::vector<std::vector<point>> runs_of(const svg_doc &doc, const char *panel, const char *plane,
                                        std::size_t report) {
    // A series group also carries class "series", which tells it apart from the infinite and
    // clamped paths that share its key.
    std::map<std::string, std::string> want = key(panel, plane, report);
    want["class"] = "series";
    const element &series = find_one(doc, "g", want);
    // The group's position in doc.elements, which is the value its descendants hold in
    // element::series.
    const int index = static_cast<int>(&series - doc.elements.data());
    std::vector<std::vector<point>> runs;
    for (const element &e : doc.elements) {
        // Only polylines and circles drawn inside this group count; any other element there is
        // skipped.
        if (e.series != index || (e.name != "polyline" && e.name != "circle"))
            continue;
        runs.emplace_back();
        if (e.name == "circle") {
            // A circle stands for a run of a single point.
            runs.back().push_back({std::stod(e.attrs.at("cx")), std::stod(e.attrs.at("cy"))});
            continue;
        }
        // Points are "x,y x,y ...": `comma` swallows each separator, >> skips the spaces, and
        // reading stops at the end or at the first pair that does not parse.
        std::istringstream in(e.attrs.at("points"));
        double x = 0;
        double y = 0;
        char comma = 0;
        while (in >> x >> comma >> y)
            runs.back().push_back({x, y});
    }
    return runs;
}

// Total points over all runs, which the tests compare with the number of frames that have a finite
// value.
std::size_t points_in(const std::vector<std::vector<point>> &runs) {
    std::size_t n = 0;
    for (const auto &run : runs)
        n += run.size();
    return n;
}

struct box {
    double x0, y0, x1, y1;
};

// The rectangles of a path drawn as "Mx,yhWvHh-Wz" (bars), or the bounding
// boxes of its triangles "Mx,yhWlDX,DYz" (marks).
std::vector<box> boxes_of(const std::string &d) {
    // A box starts at each M and grows with every relative step. Example: "M10,20h5v3h-5z" gives M
    // {10,20,10,20}, h5 x=15, v3 y=23, h-5 x=10, so one box from (10,20) to (15,23).
    std::vector<box> boxes;
    const char *p = d.c_str();
    char *end = nullptr;
    double x = 0;
    double y = 0;
    while (*p) {
        const char op = *p++;
        if (op == 'z')
            continue;
        const double a = std::strtod(p, &end);
        double b = 0;
        p = end;
        if (op == 'M' || op == 'l') {
            // Skips exactly one character, the comma between the x and y of an M or l.
            b = std::strtod(p + 1, &end); // after the comma
            p = end;
        }
        if (op == 'M') {
            x = a;
            y = b;
            boxes.push_back({x, y, x, y});
            continue;
        }
        // h moves x, v moves y, and l moves both; z was skipped above and leaves the position
        // alone.
        x += op == 'v' ? 0 : a;
        y += op == 'v' ? a : op == 'l' ? b : 0;
        // A path must open with M, since every later step widens the last box.
        box &last = boxes.back();
        last = {std::min(last.x0, x), std::min(last.y0, y), std::max(last.x1, x),
                std::max(last.y1, y)};
    }
    return boxes;
}

// A whole number as the frame axis writes it: "0", or digits grouped in
// threes by commas with no leading zero ("100,000").
bool is_grouped(const std::string &text) {
    // Checks that commas sit at positions first, first + 4, and so on, with digits everywhere
    // else.
    if (text == "0")
        return true;
    // Digits before the first comma: 7 characters ("100,000") give first 3 and 5 ("1,400") give
    // first 1. A length divisible by 4, such as "1234", cannot be grouped and is refused just
    // below.
    const std::size_t first = text.size() % 4 == 0 ? 0 : text.size() % 4;
    if (text.empty() || text.size() % 4 == 0 || text[0] == '0')
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool comma = i >= first && (i - first) % 4 == 0;
        if (comma ? text[i] != ',' : !std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

class SummaryPlot : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_scratch_dir();
        plot = dir + "/plot.svg";
    }
    // Writes each report as dir/NAME.psnr and plots them with `args` first.
    run_result plot_reports(const std::vector<std::pair<std::string, std::string>> &reports,
                            std::vector<std::string> args = {}) {
        // Inserted at the front, so --plot always comes before a test's own options and the report
        // files follow them.
        args.insert(args.begin(), {"--plot", plot});
        for (const auto &r : reports) {
            // Named NAME.psnr, so a report's legend label is NAME (enc10 for enc10.psnr, as
            // EveryReportHasItsOwnStyle checks).
            write_file(dir + "/" + r.first + ".psnr", r.second);
            args.push_back(dir + "/" + r.first + ".psnr");
        }
        return summary(args);
    }
    std::string dir, plot;
};

TEST_F(SummaryPlot, EveryReportHasItsOwnStyle) {
    // Twelve reports, two past the palette; report k at a steady 20 + k dB.
    std::vector<std::pair<std::string, std::string>> reports;
    reports.reserve(12);
    // The names enc10 to enc21 are all two digits, so none is the start of another and the "|"
    // match below stays exact.
    for (int k = 0; k < 12; ++k)
        reports.emplace_back("enc" + std::to_string(10 + k),
                             report_of({db(20 + k), db(20 + k), db(20 + k)}));
    run_result r = plot_reports(reports);
    ASSERT_EQ(r.status, 0) << r.err;
    svg_doc doc = read_svg(plot);
    // Distinct (stroke, dash) pairs; the final check needs twelve, so no two reports share a
    // style, even past the palette.
    std::set<std::pair<std::string, std::string>> styles;
    for (std::size_t k = 0; k < reports.size(); ++k) {
        SCOPED_TRACE(k);
        std::map<std::string, std::string> want = key("psnr", "y", k);
        want["class"] = "series";
        const element &series = find_one(doc, "g", want);
        // Throws, and so fails the test, if the group lacks a stroke or a stroke-dasharray.
        const std::pair<std::string, std::string> style = {series.attrs.at("stroke"),
                                                           series.attrs.at("stroke-dasharray")};
        styles.insert(style);
        // The same style in every panel and in the legend.
        for (const char *panel : {"psnr", "ppe"}) {
            // Every series group of report k, whatever its plane, in both panel kinds.
            for (const element *e : find_all(doc, "g",
                                             {{"class", "series"},
                                              {"data-panel", panel},
                                              {"data-report", std::to_string(k)}}))
                EXPECT_EQ(std::make_pair(e->attrs.at("stroke"), e->attrs.at("stroke-dasharray")),
                          style);
        }
        const element &entry =
            find_one(doc, "g", {{"class", "legend-entry"}, {"data-report", std::to_string(k)}});
        // The element right after the entry in document order, that is, its first child.
        const element &swatch = *(&entry + 1);
        ASSERT_EQ(swatch.name, "path");
        EXPECT_EQ(std::make_pair(swatch.attrs.at("stroke"), swatch.attrs.at("stroke-dasharray")),
                  style);
        // The label and its Y global PSNR.
        std::string texts;
        // Gathers the texts up to the next g, each followed by "|", so a find can match a whole
        // text and not just part of one.
        for (const element *e = &entry + 1;
             e < doc.elements.data() + doc.elements.size() && e->name != "g"; ++e)
            texts += e->text + "|";
        EXPECT_NE(texts.find("enc" + std::to_string(10 + k) + "|"), std::string::npos) << texts;
        char value[32];
        // For k = 3, "23.000 dB|": the Y global PSNR with three decimals.
        std::snprintf(value, sizeof value, "%.3f dB|", 20.0 + static_cast<double>(k));
        EXPECT_NE(texts.find(value), std::string::npos) << texts;
    }
    EXPECT_EQ(styles.size(), reports.size());
}

TEST_F(SummaryPlot, LinesBreakOverFramesWithoutAFiniteValue) {
    const std::string inf = "inf";
    struct case_t {
        const char *name;
        std::vector<std::string> psnrs;
        std::size_t runs;   // of the PSNR line
        std::size_t points; // the finite frames
    } cases[] = {
        {"an identical frame between", {db(10), inf, db(20), db(30)}, 2, 3},
        {"identical at both ends", {inf, inf, db(20), db(30), db(40), inf}, 1, 3},
        {"alternating", {db(20), inf, db(30), inf, db(40)}, 3, 3},
        {"all identical", {inf, inf, inf}, 0, 0},
        {"no identical frame", {db(20), db(30), db(40)}, 1, 3},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.name);
        // --ppe-planes yuv gives each plane a PPE series, so the PPE check below covers U and V
        // too.
        run_result r = plot_reports({{"r", report_of(c.psnrs)}}, {"--ppe-planes", "yuv"});
        ASSERT_EQ(r.status, 0) << r.err;
        svg_doc doc = read_svg(plot);
        for (const char *plane : {"y", "u", "v"}) {
            const auto runs = runs_of(doc, "psnr", plane, 0);
            // "alternating" (20, inf, 30, inf, 40) gives three one-point runs; "identical at both
            // ends" gives one run of three, since edge gaps split nothing.
            EXPECT_EQ(runs.size(), c.runs) << plane;
            EXPECT_EQ(points_in(runs), c.points) << plane;
            // An identical frame has a PPE of 0, a value: that line is whole.
            EXPECT_EQ(runs_of(doc, "ppe", plane, 0).size(), 1u) << plane;
        }
    }

    // Thinned: 3000 frames, identical from 1000 to 1999. The gap is a third
    // of the panel, not a line across it.
    std::vector<std::string> psnrs(3000, db(30));
    // Frames 1000 to 1999 have no finite PSNR.
    std::fill(psnrs.begin() + 1000, psnrs.begin() + 2000, inf);
    psnrs[2500] = db(20);
    run_result r = plot_reports({{"long", report_of(psnrs)}});
    ASSERT_EQ(r.status, 0) << r.err;
    svg_doc doc = read_svg(plot);
    const auto runs = runs_of(doc, "psnr", "y", 0);
    // One run before the gap and one after it.
    ASSERT_EQ(runs.size(), 2u);
    const element &panel = psnr_panel(doc, "y");
    const double width = std::stod(panel.attrs.at("width"));
    // From frame 999 to frame 2000 is 1001 of 2999 frame steps, about a third of the panel width,
    // with 3 units of slack.
    EXPECT_NEAR(runs[1].front().x - runs[0].back().x, width / 3, 3);
}

TEST_F(SummaryPlot, IdenticalFramesOfEachReportHaveTheirOwnRow) {
    const std::string inf = "inf";
    // Three reports have identical frames and need a bar each; never_identical has none, and the
    // check below confirms it gets no bar path.
    run_result r = plot_reports({{"lossless", report_of({inf, inf, inf})},
                                 {"also_lossless", report_of({inf, inf, inf})},
                                 {"first_identical", report_of({inf, db(30), db(40)})},
                                 {"never_identical", report_of({db(30), db(40), db(50)})}});
    ASSERT_EQ(r.status, 0) << r.err;
    svg_doc doc = read_svg(plot);
    for (const char *plane : {"y", "u", "v"}) {
        SCOPED_TRACE(plane);
        const element &panel = psnr_panel(doc, plane);
        const double left = std::stod(panel.attrs.at("x"));
        const double right = left + std::stod(panel.attrs.at("width"));
        const double top = std::stod(panel.attrs.at("y"));
        // The lower edge of the strip for identical frames; values are drawn below it.
        const double value_top = std::stod(panel.attrs.at("data-value-top"));
        EXPECT_GT(value_top, top);
        std::vector<box> bars;
        for (std::size_t k = 0; k < 3; ++k) {
            // Report k's bars of identical frames, which must form a single rectangle: whole
            // reports are one bar, and first_identical has only frame 0.
            const std::vector<box> boxes = boxes_of(find_one(doc, "path",
                                                             [&] {
                                                                 auto want = key("psnr", plane, k);
                                                                 want["class"] = "infinite";
                                                                 return want;
                                                             }())
                                                        .attrs.at("d"));
            ASSERT_EQ(boxes.size(), 1u) << k;
            bars.push_back(boxes[0]);
        }
        EXPECT_TRUE(find_all(doc, "path",
                             [&] {
                                 auto want = key("psnr", plane, 3);
                                 want["class"] = "infinite";
                                 return want;
                             }())
                        .empty());
        // Within the strip, each in its own row: no two overlap.
        for (std::size_t a = 0; a < bars.size(); ++a) {
            EXPECT_GE(bars[a].x0, left);
            EXPECT_LE(bars[a].x1, right);
            EXPECT_GE(bars[a].y0, top);
            EXPECT_LE(bars[a].y1, value_top);
            for (std::size_t b = 0; b < a; ++b)
                EXPECT_TRUE(bars[a].y0 >= bars[b].y1 || bars[b].y0 >= bars[a].y1) << a << " " << b;
        }
        // Whole reports span the axis; frame 0 alone ends before frame 1.
        EXPECT_NEAR(bars[0].x1 - bars[0].x0, right - left, 1);
        const auto runs = runs_of(doc, "psnr", plane, 2);
        ASSERT_EQ(points_in(runs), 2u);
        // first_identical's bar covers frame 0 only, so it ends before the x of frame 1, its first
        // finite point.
        EXPECT_LT(bars[2].x1, runs[0][0].x);
        // No line runs under the strip.
        for (std::size_t k : {2, 3})
            for (const auto &run : runs_of(doc, "psnr", plane, k))
                for (const point &p : run)
                    EXPECT_GE(p.y, value_top);
    }
}

TEST_F(SummaryPlot, PsnrRangeFixesTheAxesAndMarksWhatLiesOutside) {
    const std::string report = report_of({db(10), db(30), db(45), db(60)});
    // Of 10, 30, 45 and 60 dB, only 30 and 45 lie inside 20:50.
    run_result r = plot_reports({{"r", report}}, {"--psnr-range", "20:50"});
    ASSERT_EQ(r.status, 0) << r.err;
    svg_doc doc = read_svg(plot);
    for (const char *plane : {"y", "u", "v"}) {
        SCOPED_TRACE(plane);
        const element &panel = psnr_panel(doc, plane);
        EXPECT_EQ(panel.attrs.at("data-lo"), "20");
        EXPECT_EQ(panel.attrs.at("data-hi"), "50");
        const double top = std::stod(panel.attrs.at("y"));
        const double bottom = top + std::stod(panel.attrs.at("height"));
        const auto runs = runs_of(doc, "psnr", plane, 0);
        ASSERT_EQ(runs.size(), 1u);
        ASSERT_EQ(runs[0].size(), 4u);
        // 10 and 60 dB on the edges they pass, 30 and 45 inside in order.
        EXPECT_DOUBLE_EQ(runs[0][0].y, bottom);
        EXPECT_DOUBLE_EQ(runs[0][3].y, top);
        EXPECT_LT(runs[0][1].y, bottom);
        EXPECT_LT(runs[0][2].y, runs[0][1].y);
        EXPECT_GT(runs[0][2].y, top);
        auto want = key("psnr", plane, 0);
        want["class"] = "clamped";
        // The clamped path has one triangle per point outside the range, which boxes_of reads as
        // two bounding boxes.
        const std::vector<box> marks = boxes_of(find_one(doc, "path", want).attrs.at("d"));
        ASSERT_EQ(marks.size(), 2u);
        // Each mark's left edge lies 3.5 units left of its frame's x, and its flat edge lies on
        // the edge that the point was clamped to.
        EXPECT_NEAR(marks[0].x0 + 3.5, runs[0][0].x, 0.2);
        EXPECT_NEAR(marks[0].y1, bottom, 0.2);
        EXPECT_NEAR(marks[1].x0 + 3.5, runs[0][3].x, 0.2);
        EXPECT_NEAR(marks[1].y0, top, 0.2);
    }
    // The PPE axis is its own; without the option every value is inside.
    EXPECT_EQ(
        find_one(doc, "rect", {{"class", "panel"}, {"data-panel", "ppe"}}).attrs.at("data-lo"),
        "0");
    // The same report without --psnr-range: no clamped marks, and an automatic axis that spans 10
    // to 60 dB.
    r = plot_reports({{"r", report}});
    ASSERT_EQ(r.status, 0) << r.err;
    doc = read_svg(plot);
    EXPECT_TRUE(find_all(doc, "path", {{"class", "clamped"}}).empty());
    const element &panel = psnr_panel(doc, "y");
    EXPECT_LE(std::stod(panel.attrs.at("data-lo")), 10);
    EXPECT_GE(std::stod(panel.attrs.at("data-hi")), 60);

    // Accepted forms, and how the panel writes them back: signs, exponents and bare decimal points
    // are allowed, as are bounds of ±1000.
    struct accepted_t {
        const char *text;
        const char *lo;
        const char *hi;
    } accepted[] = {{"--psnr-range=-5:60.5", "-5", "60.5"},
                    {"--psnr-range=+0.5:1e2", "0.5", "100"},
                    {"--psnr-range=20.:.5e2", "20", "50"},
                    {"--psnr-range=-1000:1000", "-1000", "1000"}};
    for (const accepted_t &a : accepted) {
        SCOPED_TRACE(a.text);
        r = plot_reports({{"r", report}}, {a.text});
        ASSERT_EQ(r.status, 0) << r.err;
        doc = read_svg(plot);
        const element &p = psnr_panel(doc, "u");
        EXPECT_EQ(p.attrs.at("data-lo"), a.lo);
        EXPECT_EQ(p.attrs.at("data-hi"), a.hi);
    }
}

TEST_F(SummaryPlot, PsnrRangeIsReadStrictly) {
    const std::string report = dir + "/r.psnr";
    write_file(report, report_of({db(30), db(40)}));
    // Refused: missing or extra parts, lo not below hi, non-finite or hex values, spaces, units, a
    // decimal comma, and bounds beyond ±1000 or that overflow.
    const char *const refused[] = {
        "",         "20",       "20:",     ":50",     "a:b",    "50:20",  "20:20",   "20:50:60",
        "nan:50",   "20:inf",   "-inf:50", "0x10:50", " 20:50", "20: 50", "20:50 ",  "20:50dB",
        "1e999:50", "-2000:50", "20:1001", "20,5:50", "20;50",  "1e:50",  "--20:50", ".:50",
    };
    for (const char *text : refused) {
        SCOPED_TRACE(std::string("'") + text + "'");
        run_result r = summary({"--plot", plot, std::string("--psnr-range=") + text, report});
        // Status 2, nothing on standard output, and no plot file written.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("--psnr-range"), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(plot));
    }
    // The range is the plot's: without a plot it is a mistake.
    run_result r = summary({"--psnr-range", "20:50", report});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--plot"), std::string::npos) << r.err;
}

TEST_F(SummaryPlot, FrameAxisGroupsThousands) {
    struct case_t {
        long long frames;
        const char *shows; // a tick label it must have
    } cases[] = {{5, "4"}, {1500, "1,400"}, {100000, "20,000"}};
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.frames);
        std::string text;
        for (long long i = 0; i < c.frames; ++i)
            text += report_text_line(i, "40.000000", "41.000000", "42.000000", 3, 3, 3);
        run_result r = plot_reports({{"r", text + "\n\n"}});
        ASSERT_EQ(r.status, 0) << r.err;
        svg_doc doc = read_svg(plot);
        std::vector<long long> ticks;
        std::set<std::string> labels;
        for (const element *e : find_all(doc, "text", {{"class", "frame-tick"}})) {
            EXPECT_TRUE(is_grouped(e->text)) << e->text;
            std::string digits = e->text;
            // Commas are dropped before stoll, so "1,400" counts as 1400.
            digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
            ticks.push_back(std::stoll(digits));
            labels.insert(e->text);
        }
        ASSERT_FALSE(ticks.empty());
        // Ticks start at frame 0 and never go past the last frame index, c.frames - 1.
        EXPECT_EQ(ticks.front(), 0);
        EXPECT_LE(*std::max_element(ticks.begin(), ticks.end()), c.frames - 1);
        EXPECT_TRUE(labels.count(c.shows)) << c.shows;
    }
}

TEST_F(SummaryPlot, PpePanelsFollowPpePlanes) {
    const std::string report = report_of({db(30), db(40)});
    struct case_t {
        std::vector<std::string> args;
        std::string ppe_planes;
    } cases[] = {{{}, "y"}, {{"--ppe-planes", "y"}, "y"}, {{"--ppe-planes", "yuv"}, "yuv"}};
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.ppe_planes);
        run_result r = plot_reports({{"a", report}, {"b", report}}, c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        svg_doc doc = read_svg(plot);
        for (const char *panel : {"psnr", "ppe"}) {
            std::string planes;
            for (const element *e :
                 find_all(doc, "rect", {{"class", "panel"}, {"data-panel", panel}}))
                planes += e->attrs.at("data-plane");
            // Plane names of the panels, joined in document order: the PSNR panels are always y, u
            // and v, while the PPE panels follow the option, with y as the default.
            EXPECT_EQ(planes, std::string(panel) == "psnr" ? "yuv" : c.ppe_planes) << panel;
            // Two reports, so two series groups for each panel of that kind.
            EXPECT_EQ(find_all(doc, "g", {{"class", "series"}, {"data-panel", panel}}).size(),
                      2 * planes.size());
        }
    }
    const std::string file = dir + "/r.psnr";
    write_file(file, report);
    // Refused: a single plane other than y, capital letters, an empty value, and --ppe-planes
    // without --plot.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--plot", plot, "--ppe-planes", "u", file},
          std::vector<std::string>{"--plot", plot, "--ppe-planes", "YUV", file},
          std::vector<std::string>{"--plot", plot, "--ppe-planes=", file},
          std::vector<std::string>{"--ppe-planes", "yuv", file}}) {
        // Clears any plot from an earlier run, so the file_exists check shows that this run wrote
        // nothing.
        std::remove(plot.c_str());
        run_result r = summary(args);
        // The trace names the next-to-last argument, the --ppe-planes value or, in the last case,
        // the option itself.
        EXPECT_EQ(r.status, 2) << args[args.size() - 2];
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(file_exists(plot));
    }
}

TEST_F(SummaryPlot, FitsAScreenAndKeepsToItself) {
    // Up to twelve reports, with labels far too long for a legend.
    const std::string latin(200, 'W');
    std::string wide;
    for (int i = 0; i < 60; ++i)
        wide += "\xE6\xBC\xA2"; // a CJK character, twice as wide as a letter
    for (std::size_t n : {1, 5, 12}) {
        for (const char *planes : {"y", "yuv"}) {
            SCOPED_TRACE(std::to_string(n) + " " + planes);
            // Report 0 gets the long Latin label, and report 1 the wide one when there is a second
            // report; the rest keep their default labels.
            std::vector<std::string> args = {"--plot", plot,      "--ppe-planes",
                                             planes,   "--label", latin};
            if (n > 1)
                args.insert(args.end(), {"--label", wide});
            for (std::size_t k = 0; k < n; ++k) {
                const std::string file = dir + "/r" + std::to_string(k) + ".psnr";
                // Identical frames at both ends, so every report draws bars as well as a line.
                write_file(file, report_of({"inf", db(30), db(40), "inf"}));
                args.push_back(file);
            }
            run_result r = summary(args);
            ASSERT_EQ(r.status, 0) << r.err;
            svg_doc doc = read_svg(plot);
            // The first element parsed is the root svg element.
            const element &root = doc.elements.at(0);
            const double width = std::stod(root.attrs.at("width"));
            const double height = std::stod(root.attrs.at("height"));
            EXPECT_LE(width, 1280);
            EXPECT_LE(height, 900);
            // The viewBox text must repeat the width and height attributes exactly.
            EXPECT_EQ(root.attrs.at("viewBox"),
                      "0 0 " + root.attrs.at("width") + " " + root.attrs.at("height"));
            // Nothing from outside: no scripts, images, links or fonts.
            for (const element &e : doc.elements) {
                EXPECT_TRUE(e.name != "script" && e.name != "image" && e.name != "a" &&
                            e.name != "foreignObject" && e.name != "style")
                    << e.name;
                for (const auto &kv : e.attrs) {
                    EXPECT_EQ(kv.first.find("href"), std::string::npos) << kv.first;
                    const std::size_t url = kv.second.find("url(");
                    // A url( may only point to a fragment in the same document, such as
                    // url(#legend-labels).
                    EXPECT_TRUE(url == std::string::npos || kv.second.compare(url, 5, "url(#") == 0)
                        << kv.second;
                }
            }
            // Every legend row inside the picture, its label cut to its column
            // (and clipped there) and whole in its tooltip.
            const auto entries = find_all(doc, "g", {{"class", "legend-entry"}});
            ASSERT_EQ(entries.size(), n);
            // All the labels share a single clip path.
            EXPECT_EQ(find_all(doc, "clipPath", {{"id", "legend-labels"}}).size(), 1u);
            for (std::size_t k = 0; k < n; ++k) {
                const element *label = nullptr;
                const element *title = nullptr;
                // Walks the entry's following elements up to the next g or rect, keeping the last
                // title and the last clipped text.
                for (const element *e = entries[k] + 1; e->name != "g" && e->name != "rect"; ++e) {
                    if (e->name == "title")
                        title = e;
                    if (e->name == "text" && e->attrs.count("clip-path"))
                        label = e;
                }
                ASSERT_TRUE(label && title) << k;
                EXPECT_EQ(label->attrs.at("clip-path"), "url(#legend-labels)");
                EXPECT_LT(std::stod(label->attrs.at("y")), height);
                // Only the first two reports carry the long labels; the rest have short default
                // ones.
                if (k >= std::min<std::size_t>(n, 2))
                    continue;
                // Cut from the middle: the start and the end of the label
                // around an ellipsis.
                const std::string &full = k == 0 ? latin : wide;
                // The shown label is less than half the full label's bytes.
                EXPECT_LT(label->text.size(), full.size() / 2);
                // The UTF-8 bytes of the horizontal ellipsis character, which marks where the
                // middle was cut out.
                const std::size_t cut = label->text.find("\xE2\x80\xA6");
                ASSERT_NE(cut, std::string::npos) << label->text;
                // The text before the ellipsis starts the full label, and the text after it ends
                // it.
                EXPECT_EQ(full.rfind(label->text.substr(0, cut), 0), 0u);
                const std::string tail = label->text.substr(cut + 3);
                EXPECT_EQ(full.substr(full.size() - tail.size()), tail);
                // The tooltip holds the whole label.
                EXPECT_NE(title->text.find(full), std::string::npos);
            }
        }
    }
}

} // namespace
