// Bitrates, configs and clips (sidecars and the command line), the
// rate-distortion plot and what --bd-rate refuses. The BD figures themselves
// are checked against scipy and numpy in bd_rate_check.py.
#include "sidecar.h"
#include "test_support.h"

#include <expat.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using json = nlohmann::json;

// Runs the program under test with these arguments and returns its exit status and captured
// standard output and error. Every test below goes through it.
run_result summary(const std::vector<std::string> &args) {
    return run_program(SUMMARY_EXE, args);
}

// A report of `frames` frames whose Y PSNR is y.
std::string report_text(double y, int frames = 2) {
    // The Y value is printed with six decimals to match the U and V columns, which are passed as
    // literal text. For example, 37.5 becomes "37.500000".
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", y);
    std::string out;
    // Every frame gets the same Y, so any mean over the report equals y exactly.
    for (int i = 0; i < frames; ++i)
        out += report_text_line(i, text, "40.000000", "41.000000", 40, 40, 40);
    // The report ends with two newlines, the same ending the lossless report in RateDistortionPlot
    // is given.
    return out + "\n\n";
}

std::string sidecar_text(const std::string &label, const std::string &config,
                         const std::string &clip, double kbps, int frames = 2) {
    // All eight keys are present, with fps, encoded and encoded_bytes null. frames defaults to 2,
    // matching report_text's default, because a sidecar whose frame count differs from its
    // report's is refused.
    json s = {{"label", label},           {"config", config},     {"clip", clip},
              {"fps", nullptr},           {"bitrate_kbps", kbps}, {"encoded", nullptr},
              {"encoded_bytes", nullptr}, {"frames", frames}};
    return s.dump();
}

TEST(Sidecar, PathReplacesTheLastExtension) {
    // Only an extension in the last path component is replaced. The dot in "run.d" is kept, a
    // leading-dot name like ".psnr" gains the suffix instead, and "a.b.c" loses only ".c".
    const std::pair<const char *, const char *> cases[] = {
        {"out/x264_crf28.psnr", "out/x264_crf28.meta.json"},
        {"report", "report.meta.json"},
        {"run.d/report", "run.d/report.meta.json"},
        {"out/.psnr", "out/.psnr.meta.json"},
        {"a.b.c", "a.b.meta.json"},
        {"/dev/stdin", "/dev/stdin.meta.json"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sidecar_path(c.first), c.second) << c.first;
}

TEST(Sidecar, BitrateFromTheEncodedSize) {
    encode_info info;
    info.fps = 25;
    info.encoded_bytes = 12500; // 100,000 bits over 2 frames at 25 fps: 0.08 s
    // 12500 bytes is 100 kbit, spread over 0.08 s, giving 1250 kbit/s.
    EXPECT_DOUBLE_EQ(bitrate_of(info, 2), 100000.0 / 1000 / 0.08);
    // With zero frames there is no duration, so the result is NaN rather than a division by zero.
    EXPECT_TRUE(std::isnan(bitrate_of(info, 0)));
    info.bitrate_kbps = 700; // given outright, it wins
    EXPECT_DOUBLE_EQ(bitrate_of(info, 2), 700);
    // With neither a rate nor a size given, the bitrate is NaN.
    EXPECT_TRUE(std::isnan(bitrate_of(encode_info(), 2)));
}

// Each test gets a fresh scratch directory. add writes a two-frame report there named name.psnr.
class SummaryRd : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_scratch_dir();
    }
    std::string add(const std::string &name, double y, const std::string &sidecar = "") {
        const std::string path = dir + "/" + name + ".psnr";
        write_file(path, report_text(y));
        // An empty sidecar argument writes no sidecar file, which is how tests get a report
        // without one. Otherwise the file takes the name sidecar_path gives for the report.
        if (!sidecar.empty())
            write_file(dir + "/" + name + ".meta.json", sidecar);
        return path;
    }
    std::string dir;
};

// A sidecar that exists is read strictly: anything but the exact format is
// an error naming it, and nothing is written.
TEST_F(SummaryRd, MalformedSidecarsAreRefusedByName) {
    // good is a valid sidecar. with and without each change a single key, so each case fails for
    // one reason only.
    const std::string good = sidecar_text("a", "x264", "park", 1000);
    const auto with = [&](const std::string &key, const json &value) {
        json s = json::parse(good);
        s[key] = value;
        return s.dump();
    };
    const auto without = [&](const std::string &key) {
        json s = json::parse(good);
        s.erase(key);
        return s.dump();
    };
    // Some cases cannot be built through json. The repeated key cuts the closing brace off dump's
    // output and appends a second "clip". The 1e400 case splices literal text after the 15
    // characters of "bitrate_kbps" in quotes plus the colon, since a json value cannot hold a
    // number past a double.
    const std::pair<std::string, std::string> cases[] = {
        {"not JSON", "{\"label\": "},
        {"an array", "[1, 2]"},
        {"missing bitrate_kbps", without("bitrate_kbps")},
        {"missing frames", without("frames")},
        {"unknown key", with("bitrate", 5)},
        {"repeated key", good.substr(0, good.size() - 1) + ",\"clip\":\"other\"}"},
        {"label a number", with("label", 3)},
        {"label empty", with("label", "")},
        {"config a number", with("config", 264)},
        {"fps zero", with("fps", 0)},
        {"fps negative", with("fps", -25)},
        {"bitrate a string", with("bitrate_kbps", "1000")},
        {"bitrate past a double", good.substr(0, good.find("\"bitrate_kbps\":") + 15) + "1e400" +
                                      good.substr(good.find(',', good.find("\"bitrate_kbps\":")))},
        {"encoded_bytes fractional", with("encoded_bytes", 1.5)},
        {"encoded_bytes negative", with("encoded_bytes", -1)},
        {"frames null", with("frames", nullptr)},
        {"frames not the report's", with("frames", 3)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        // Every case overwrites the same r.psnr and r.meta.json, so each run sees only that case's
        // sidecar.
        const std::string report = add("r", 35, c.second);
        // An empty standard output here means the refusal comes before any JSON is written.
        run_result r = summary({"--format", "json", report});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // A frame mismatch has its own message naming the counts. All other cases share the "not a
        // report's sidecar (" prefix.
        const std::string why = c.first == "frames not the report's"
                                    ? ": the sidecar says 3 frames, but the report"
                                    : ": not a report's sidecar (";
        EXPECT_NE(r.err.find(dir + "/r.meta.json" + why), std::string::npos) << r.err;
    }
    const std::string report = add("d", 35);
    // A directory stands where the sidecar would be, so the sidecar exists but cannot be read.
    // This gives the "cannot read" error rather than a format error.
    ASSERT_EQ(mkdir((dir + "/d.meta.json").c_str(), 0700), 0);
    run_result r = summary({report});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("d.meta.json: cannot read"), std::string::npos) << r.err;
}

// What a sidecar says reaches every output; the command line names reports
// by label and overrides it; a report without a sidecar has none of it.
TEST_F(SummaryRd, SidecarsAndTheCommandLine) {
    json bytes = json::parse(sidecar_text("from sidecar", "x264 medium", "park", 1));
    // With bitrate_kbps null, the rate must come from fps and encoded_bytes. The next lines give
    // exactly those.
    bytes["bitrate_kbps"] = nullptr;
    bytes["fps"] = 50;
    bytes["encoded_bytes"] = 10000; // 80 kbit over 2 frames at 50 fps: 2,000 kbit/s
    bytes["encoded"] = "park.mkv";
    const std::string a = add("a", 35, bytes.dump());
    const std::string b = add("b", 36);
    const std::string c = add("c", 37, sidecar_text("c", "x265", "park", 1500.5));
    // The label "b=a" itself contains '='. The expectations show the whole label is matched before
    // the value, so b gets 1234.5 and the config "x265=fast". --clip replaces c's sidecar clip
    // "park" with "talk".
    run_result r =
        summary({"--format", "json", "--bitrate", "b=a=1234.5", "--label", "from sidecar",
                 "--label", "b=a", "--config", "b=a=x265=fast", "--clip", "c=talk", a, b, c});
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out)["reports"];
    EXPECT_EQ(doc[0]["label"], "from sidecar");
    // 10000 bytes times 8, divided by 1000, gives 80 kbit. Two frames at 50 fps take 0.04 s, so
    // the rate is 2000 kbit/s.
    EXPECT_DOUBLE_EQ(doc[0]["bitrate_kbps"].get<double>(), 10000 * 8 / 1000.0 / (2 / 50.0));
    EXPECT_EQ(doc[0]["config"], "x264 medium");
    EXPECT_EQ(doc[0]["sidecar"], dir + "/a.meta.json");
    EXPECT_EQ(doc[1]["label"], "b=a");
    EXPECT_DOUBLE_EQ(doc[1]["bitrate_kbps"].get<double>(), 1234.5);
    EXPECT_EQ(doc[1]["config"], "x265=fast");
    // b has no sidecar, so its clip and sidecar path are null. Only the options given on the
    // command line fill in its fields.
    EXPECT_TRUE(doc[1]["clip"].is_null());
    EXPECT_TRUE(doc[1]["sidecar"].is_null());
    EXPECT_EQ(doc[2]["clip"], "talk");
    EXPECT_DOUBLE_EQ(doc[2]["bitrate_kbps"].get<double>(), 1500.5);

    // A config containing a comma must come out CSV-quoted. b's clip and bitrate columns are left
    // empty, not filled with a placeholder.
    r = summary({"--format", "csv", "--config", "b=x,y", a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("psnr_avg,config,clip,bitrate_kbps,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(",x264 medium,park,2000,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(",\"x,y\",,,"), std::string::npos) << r.out;
    // The text format shows the derived rate with one decimal and its unit.
    r = summary({a, b});
    EXPECT_NE(r.out.find("kbit/s"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2000.0"), std::string::npos) << r.out;
}

TEST_F(SummaryRd, CommandLineMistakes) {
    const std::string a = add("a", 35);
    const std::string b = add("b", 36);
    // Each case is a usage mistake: a label that names no report, a missing or non-positive or
    // non-finite or suffixed rate, an unknown metric or method, or an option that shapes a plot
    // when no plot is asked for. Another case gives --rd and --plot the same path.
    const std::vector<std::vector<std::string>> cases = {
        {"--bitrate", "z=100", a, b},
        {"--bitrate", "a", a, b},
        {"--bitrate", "a=0", a, b},
        {"--bitrate", "a=-5", a, b},
        {"--bitrate", "a=inf", a, b},
        {"--bitrate", "a=1e999", a, b},
        {"--bitrate", "a=12kbps", a, b},
        {"--config", "nobody=x", a, b},
        {"--rd-metric", "psnr_avg", a, b},
        {"--rd", dir + "/rd.svg", "--rd-metric", "vmaf", a, b},
        {"--bd-method", "cubic", a, b},
        {"--bd-rate", "x", "--bd-method", "spline", a, b},
        {"--bd-rate", "x", "--frames", "--format", "csv", a, b},
        {"--title", "T", a, b},
        {"--rd", dir + "/same.svg", "--plot", dir + "/same.svg", a, b},
        {"--bitrate", "a=100", "--bitrate", "b=200", "--bd-rate", "x264", a, b},
        {"--delta-from", "a", a, b},
        {"--delta-from", "nobody", "--plot", dir + "/same.svg", a, b},
        {"--delta-from", "a", "--plot", dir + "/same.svg", "--psnr-range", "20:50", a, b},
        {"--panels", "y,vmaf", "--plot", dir + "/same.svg", a, b},
        {"--panels", "y,y", "--plot", dir + "/same.svg", a, b},
        {"--panels", "y", a, b},
        {"--panels", "y", "--ppe-planes", "yuv", "--plot", dir + "/same.svg", a, b},
    };
    // Every case must exit with status 2 and print nothing. No same.svg may be left behind, even
    // where a --plot path was given.
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0] + " " + c[1]);
        run_result r = summary(c);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(file_exists(dir + "/same.svg"));
    }
}

struct svg_element {
    // text concatenates the element's own character data. Text inside child elements goes to the
    // children.
    std::string name;
    std::map<std::string, std::string> attrs;
    std::string text;
};

struct svg_read {
    std::vector<svg_element> elements;
    // open is a stack of indexes into elements for the tags not yet closed. It holds indexes
    // rather than pointers because push_back may reallocate the vector.
    std::vector<std::size_t> open;
};

// Parses with expat and returns the elements in the order their start tags appear.
std::vector<svg_element> parse_svg(const std::string &svg) {
    svg_read doc;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &doc);
    XML_SetElementHandler(
        parser,
        [](void *data, const XML_Char *name, const XML_Char **attributes) {
            svg_read *d = static_cast<svg_read *>(data);
            svg_element e;
            e.name = name;
            for (int i = 0; attributes[i]; i += 2)
                e.attrs[attributes[i]] = attributes[i + 1];
            d->open.push_back(d->elements.size());
            d->elements.push_back(e);
        },
        [](void *data, const XML_Char *) { static_cast<svg_read *>(data)->open.pop_back(); });
    // Character data can arrive in several pieces. It is appended to the innermost open element,
    // and text outside any element is dropped.
    XML_SetCharacterDataHandler(parser, [](void *data, const XML_Char *text, int length) {
        svg_read *d = static_cast<svg_read *>(data);
        if (!d->open.empty())
            d->elements[d->open.back()].text.append(text, static_cast<std::size_t>(length));
    });
    // The final flag is set, so the whole document is parsed in one call.
    const bool ok = XML_Parse(parser, svg.data(), static_cast<int>(svg.size()), 1) != 0;
    XML_ParserFree(parser);
    // EXPECT is used rather than ASSERT, because gtest's ASSERT macros need a void function.
    // Whatever was parsed is still returned.
    EXPECT_TRUE(ok) << "the SVG is not well-formed XML";
    return doc.elements;
}

// The class attribute must match exactly. An element with several classes in one attribute would
// not be selected.
std::vector<svg_element> with_class(const std::vector<svg_element> &all, const std::string &c) {
    std::vector<svg_element> out;
    for (const svg_element &e : all)
        if (e.attrs.count("class") && e.attrs.at("class") == c)
            out.push_back(e);
    return out;
}

// A panel per clip, a curve per config in it, a point per report with a
// bitrate and a finite metric, each labelled; the rest are named on standard
// error and the run succeeds.
TEST_F(SummaryRd, RateDistortionPlot) {
    // Each of the two clips gets four x264, four x265 and three vp9 reports. That makes 22 rated
    // reports, 6 curves and 3 legend entries.
    std::vector<std::string> files;
    const double kbps[4] = {500, 1000, 2000, 4000};
    for (const char *clip : {"park", "talk"})
        for (const char *config : {"x264", "x265", "vp9"})
            for (int k = 0; k < (std::string(config) == "vp9" ? 3 : 4); ++k) {
                const std::string name = std::string(clip) + "_" + config + "_" + std::to_string(k);
                // config[2] is '6' for x264 and x265, so those get Y values of 30, 32.5, 35 and
                // 37.5. vp9 sits 1 dB higher at each step.
                files.push_back(add(name, 30 + 2.5 * k + (config[2] == '6' ? 0.0 : 1.0),
                                    sidecar_text(name, config, clip, kbps[k])));
            }
    files.push_back(add("no_rate", 40));
    const std::string lossless = dir + "/lossless.psnr";
    // Every plane is "inf", so this report has no finite metric. Its sidecar says 1 frame to match
    // its one-frame report.
    write_file(lossless, report_text_line(0, "inf", "inf", "inf", 0, 0, 0) + "\n\n");
    write_file(dir + "/lossless.meta.json", json({{"label", "lossless"},
                                                  {"config", "x264"},
                                                  {"clip", "park"},
                                                  {"fps", nullptr},
                                                  {"bitrate_kbps", 9000},
                                                  {"encoded", nullptr},
                                                  {"encoded_bytes", nullptr},
                                                  {"frames", 1}})
                                                .dump());
    files.push_back(lossless);
    std::vector<std::string> args = {"--rd",         dir + "/rd.svg", "--title",
                                     "Ladder <A&B>", "--bd-rate",     "x264"};
    args.insert(args.end(), files.begin(), files.end());
    run_result r = summary(args);
    // The run succeeds even though two reports are left off the plot. Each is named on standard
    // error instead.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("no_rate.psnr: no bitrate"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("lossless.psnr: identical throughout"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("config 'vp9': fewer than 4 points (3)"), std::string::npos) << r.err;

    const std::vector<svg_element> svg = parse_svg(read_file(dir + "/rd.svg"));
    EXPECT_EQ(with_class(svg, "rd-panel").size(), 2u);
    EXPECT_EQ(with_class(svg, "rd-curve").size(), 6u);
    const std::vector<svg_element> points = with_class(svg, "rd-point");
    ASSERT_EQ(points.size(), 22u);
    for (const svg_element &p : points) {
        // No point carries lossless's 9000 kbit/s, nor any rate for no_rate.
        const double rate = std::stod(p.attrs.at("data-kbps"));
        EXPECT_TRUE(rate == 500 || rate == 1000 || rate == 2000 || rate == 4000) << rate;
    }
    EXPECT_EQ(with_class(svg, "point-label").size(), 22u);
    EXPECT_EQ(with_class(svg, "legend-entry").size(), 3u);
    // The title contains '<' and '&'. Reading it back through the XML parser gives the raw text
    // only if the plot escaped it.
    EXPECT_EQ(with_class(svg, "title").at(0).text, "Ladder <A&B>");
    EXPECT_NE(with_class(svg, "metric").at(0).text.find("mean of the per-frame Y PSNRs"),
              std::string::npos);
    const std::vector<svg_element> notes = with_class(svg, "bd-note");
    // With --bd-rate x264, x264 is the reference and gets no note itself.
    ASSERT_EQ(notes.size(), 4u); // x265 and vp9 in each clip
    EXPECT_NE(notes[0].text.find("BD-rate"), std::string::npos) << notes[0].text;
    // The same points in every output: the rates ticked on a log axis.
    std::size_t ticks = with_class(svg, "rate-tick").size();
    EXPECT_GE(ticks, 6u);
}

// Reports of different lengths are named with their counts, clip by clip:
// reports of different clips may differ.
TEST_F(SummaryRd, DifferentLengthsAreNamed) {
    // Each sidecar gives the same frame count as its report. This keeps every sidecar valid, so
    // only the lengths differ between reports.
    const auto report = [&](const std::string &name, int frames, const std::string &clip) {
        const std::string path = dir + "/" + name + ".psnr";
        write_file(path, report_text(35, frames));
        write_file(dir + "/" + name + ".meta.json", sidecar_text(name, "x", clip, 100, frames));
        return path;
    };
    const std::string a = report("a", 3, "park"), b = report("b", 3, "park");
    const std::string c = report("c", 2, "talk"), d = report("d", 4, "talk");
    run_result r = summary({a, b, c, d});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the "talk" pair, with 2 and 4 frames, is named. The "park" pair has 3 frames each and
    // stays silent.
    EXPECT_EQ(r.err, "vqmeter-summary: warning: reports of different lengths compared (clip "
                     "'talk'): " +
                         c + " (2 frames), " + d + " (4 frames)\n");
    r = summary({a, b});
    EXPECT_EQ(r.err, "");
    // Rows alone compare nothing.
    r = summary({"--frames", "--format", "csv", c, d});
    EXPECT_EQ(r.err, "");
    // The hard check stays --expect-frames.
    r = summary({"--expect-frames", "3", a, c});
    EXPECT_EQ(r.status, 1);
}

// --details adds the per-report blocks to text; CSV and JSON hold every
// figure already, so there it is refused rather than silently ignored.
TEST_F(SummaryRd, DetailsOnlyWhereItAddsSomething) {
    const std::string a = add("a", 35), b = add("b", 36);
    run_result r = summary({"--details", a, b});
    EXPECT_EQ(r.status, 0);
    // psnr_hmean appears only in the per-report blocks, so finding it shows --details took effect.
    EXPECT_NE(r.out.find("psnr_hmean"), std::string::npos);
    for (const char *format : {"csv", "json"}) {
        r = summary({"--details", "--format", format, a, b});
        EXPECT_EQ(r.status, 2) << format;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("--details"), std::string::npos) << r.err;
    }
    // Refused even for a single report with frame rows.
    r = summary({"--details", "--frames", "--format", "csv", a});
    EXPECT_EQ(r.status, 2);
}

// --delta-from: the PSNR panels show each report minus the reference, with
// the reference at 0 and the panel titled so; --panels and --title apply.
TEST_F(SummaryRd, DeltaPlotAndPanels) {
    // b is 2.5 dB above a on Y, so b's delta against a is 2.5 dB.
    const std::string a = add("a", 35), b = add("b", 37.5);
    const std::string plot = dir + "/delta.svg";
    run_result r = summary({"--plot", plot, "--delta-from", "a", "--panels", "y,ppe-y", "--title",
                            "B against A", a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<svg_element> svg = parse_svg(read_file(plot));
    std::vector<std::string> panels;
    std::string titles;
    for (const svg_element &e : svg) {
        // Panels are collected in document order. The expected list shows they follow the --panels
        // order.
        if (e.attrs.count("class") && e.attrs.at("class") == "panel")
            panels.push_back(e.attrs.at("data-panel") + "-" + e.attrs.at("data-plane"));
        // The contents of every text element are joined with '|'. A '|' after a title means it
        // matched the whole element, not just part of it.
        if (e.name == "text")
            titles += e.text + "|";
    }
    EXPECT_EQ(panels, (std::vector<std::string>{"psnr-y", "ppe-y"}));
    EXPECT_NE(titles.find("Y PSNR minus a's, per frame|"), std::string::npos) << titles;
    EXPECT_NE(titles.find("B against A|"), std::string::npos) << titles;
    // The axis holds 0 (a) and 2.5 (b) dB and nothing near 35.
    for (const svg_element &e : svg)
        if (e.attrs.count("class") && e.attrs.at("class") == "panel" &&
            e.attrs.at("data-panel") == "psnr") {
            EXPECT_LE(std::stod(e.attrs.at("data-lo")), 0.0);
            EXPECT_GE(std::stod(e.attrs.at("data-hi")), 2.5);
            EXPECT_LT(std::stod(e.attrs.at("data-hi")), 5.0);
        }
    // Exactly one element has the class "zero", the zero line of the delta plot.
    EXPECT_EQ(with_class(svg, "zero").size(), 1u);
}

} // namespace
