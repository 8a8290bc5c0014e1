// Fuzzes vqmeter-summary's reading of reports and everything built on it.
// For any text the reader accepts:
// - every frame line prints back as the same bytes from what was read;
// - the block-reading reader agrees with the whole-text one, line for line;
// - the pooled figures match a plain computation from strtod's values;
// - the JSON parses and carries those figures and the file name, whose
//   escaping decodes back to the name;
// - the SVG is well-formed XML with no nan or inf in a numeric attribute, also for
//   a long report made by repeating the frames, which merges the plot's bins.
// For text it refuses, both readers name the same line.
#include "report_figures.h"
#include "report_reader.h"
#include "summary_output.h"
#include "svg_plot.h"

#include <expat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> tokens_of(const std::string &line) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == ':'))
            ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != ':')
            ++i;
        if (i > start)
            tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

// A PSNR token as it reads back: the spellings of infinity and not-a-number
// are interchangeable, a number must be what %.6f makes of its value.
bool prints_back(const std::string &token, double value) {
    if (std::isinf(value))
        return token == "inf" || token == "infinity";
    if (std::isnan(value))
        return token == "nan" || token == "-nan";
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return token == text;
}

void check_lines(const std::string &text, const report_data &report) {
    const std::vector<std::string> lines = lines_of(text);
    const std::size_t frames = report.psnr[0].size();
    check(lines.size() >= frames, "a line per frame");
    for (std::size_t i = 0; i < frames; ++i) {
        const std::vector<std::string> t = tokens_of(lines[i]);
        check(t.size() == 7, "seven fields");
        char again[512];
        std::snprintf(again, sizeof again, "%3zu: %9s %9s %9s  %d %d %d", i, t[1].c_str(),
                      t[2].c_str(), t[3].c_str(), report.ppe[0][i], report.ppe[1][i],
                      report.ppe[2][i]);
        check(lines[i] == again, "the line prints back identically");
        for (int p = 0; p < 3; ++p)
            check(prints_back(t[1 + p], report.psnr[p][i]), "the PSNR prints back");
    }
}

void collect(const frame_line &line, void *context) {
    report_data *r = static_cast<report_data *>(context);
    for (int p = 0; p < 3; ++p) {
        r->psnr[p].push_back(line.psnr[p]);
        r->ppe[p].push_back(static_cast<unsigned char>(line.ppe[p]));
    }
}

// Reads `text` through a FILE as the tool does.
read_status read_as_file(const std::string &text, report_data *report, std::string *message) {
    std::FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "rb");
    if (!f) // fmemopen refuses a buffer of size 0
        f = std::fopen("/dev/null", "rb");
    report_reading reading;
    read_status status = read_report_stream(f, "r", collect, report, &reading, message);
    std::fclose(f);
    report->has_trailer = reading.has_trailer;
    return status;
}

bool close_to(double got, double want) {
    if (std::isnan(want))
        return std::isnan(got);
    if (std::isinf(want))
        return got == want;
    return std::fabs(got - want) <= 1e-9 * std::max(1.0, std::fabs(want));
}

void check_figures(const report_data &report, const report_figures &figures) {
    for (int p = 0; p < 3; ++p) {
        const plane_figures &f = figures.planes[p];
        long double sum = 0, mse = 0;
        long long finite = 0, infinite = 0, empty = 0, scored = 0;
        double low = HUGE_VAL;
        int peak = -1;
        for (std::size_t i = 0; i < report.psnr[p].size(); ++i) {
            const double v = report.psnr[p][i];
            if (std::isnan(v)) {
                ++empty;
                continue;
            }
            ++scored;
            if (std::isinf(v)) {
                ++infinite;
            } else {
                ++finite;
                sum += v;
                mse += 65025.0L / std::pow(10.0L, v / 10.0L);
            }
            low = std::min(low, v);
            peak = std::max(peak, static_cast<int>(report.ppe[p][i]));
        }
        check(f.frames == static_cast<long long>(report.psnr[p].size()), "frames");
        check(f.infinite_frames == infinite && f.empty_frames == empty, "counts");
        check(close_to(f.psnr_mean, finite ? static_cast<double>(sum / finite) : std::nan("")),
              "psnr_mean");
        const double global =
            scored ? static_cast<double>(10.0L * std::log10(65025.0L / (mse / scored)))
                   : std::nan("");
        check(std::isinf(global)   ? std::isinf(f.psnr_global)
              : std::isnan(global) ? std::isnan(f.psnr_global)
                                   : std::fabs(f.psnr_global - global) < 1e-6,
              "psnr_global");
        check(scored ? f.psnr_min == low : std::isnan(f.psnr_min), "psnr_min");
        check(f.ppe_max == peak, "ppe_max");
        check(std::isfinite(f.psnr_mean) || std::isnan(f.psnr_mean), "no infinite mean");
    }
}

// Undoes the JSON escaping of file names: \xHH is a byte, \\ a backslash.
std::string unescape_name(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            out += static_cast<char>(std::strtol(text.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

void check_json(const report_summary &summary) {
    const nlohmann::json doc = nlohmann::json::parse(format_json({summary}));
    const nlohmann::json &r = doc["reports"][0];
    check(unescape_name(r["file"].get<std::string>()) == summary.file, "the name comes back");
    check(r["frames"] == summary.frames, "JSON frames");
    const char *const keys[3] = {"y", "u", "v"};
    for (int p = 0; p < 3; ++p) {
        const plane_figures &f = summary.figures.planes[p];
        const nlohmann::json &plane = r["planes"][keys[p]];
        check(std::isfinite(f.psnr_global) ? plane["psnr_global"].get<double>() == f.psnr_global
                                           : plane["psnr_global"].is_null(),
              "JSON psnr_global");
        check(plane["infinite_frames"] == f.infinite_frames, "JSON infinite_frames");
    }
}

void XMLCALL on_start(void *, const XML_Char *, const XML_Char **attributes) {
    for (int i = 0; attributes[i]; i += 2) {
        // Names, not numbers (class="infinite").
        const std::string name = attributes[i];
        if (name == "class" || name.rfind("data-", 0) == 0)
            continue;
        const std::string value = attributes[i + 1];
        check(value.find("nan") == std::string::npos && value.find("inf") == std::string::npos,
              "no nan or inf in a numeric attribute");
    }
}

void XMLCALL on_end(void *, const XML_Char *) {}

void check_svg(const std::string &svg) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(parser, on_start, on_end);
    const bool parsed =
        XML_Parse(parser, svg.data(), static_cast<int>(svg.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    check(parsed, "the SVG is well-formed");
}

// The frames again and again, `times` times over, as one long report.
report_plot repeated_plot(const std::string &name, const report_data &report, long long times) {
    report_plot plot;
    plot.file = name;
    const std::size_t n = report.psnr[0].size();
    long long frame = 0;
    for (long long k = 0; k < times && n > 0; ++k) {
        for (std::size_t i = 0; i < n; ++i) {
            frame_line line;
            line.frame = frame++;
            for (int p = 0; p < 3; ++p) {
                line.psnr[p] = report.psnr[p][i];
                line.ppe[p] = report.ppe[p][i];
            }
            add_plot_frame(&plot, line);
        }
    }
    return plot;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    report_data whole;
    parse_problem problem;
    const parse_status status = parse_report_text(text.data(), text.size(), &whole, &problem);
    report_data streamed;
    std::string message;
    const read_status read = read_as_file(text, &streamed, &message);
    if (status != parse_ok) {
        check(read == read_bad_line, "both readers refuse");
        check(message.rfind("r:" + std::to_string(problem.line_number) + ": ", 0) == 0,
              "both name the same line");
        return 0;
    }
    check(read == read_ok, "both readers accept");
    check(streamed.has_trailer == whole.has_trailer, "both see the trailer");
    for (int p = 0; p < 3; ++p) {
        check(
            streamed.ppe[p] == whole.ppe[p] && streamed.psnr[p].size() == whole.psnr[p].size() &&
                (whole.psnr[p].empty() || std::memcmp(streamed.psnr[p].data(), whole.psnr[p].data(),
                                                      whole.psnr[p].size() * sizeof(double)) == 0),
            "both read the same frames");
    }
    check_lines(text, whole);

    // The name comes from the text, so that odd bytes reach every format.
    whole.file = text.substr(0, std::min<std::size_t>(size, 12));
    report_summary summary = summarise(whole);
    check_figures(whole, summary.figures);
    check_json(summary);
    format_csv({summary});
    format_text({summary});
    // The plot's options from the input's length and a byte in its middle:
    // PPE panels, and a fixed range that the values may pass on either side.
    plot_options options;
    options.ppe_all_planes = size % 2 != 0;
    if (size % 4 >= 2) {
        const int pick = data[size / 2];
        options.fixed_psnr_range = true;
        options.psnr_low = pick % 60 - 10;
        options.psnr_high = options.psnr_low + 0.001 + pick % 70;
    }
    check_svg(render_plot(std::vector<report_data>{whole}, options));
    // Now and then (it is slow) a long report, up to about 8,000 frames:
    // enough for the bins to merge twice.
    const long long frames = static_cast<long long>(whole.psnr[0].size());
    if (size > 0 && frames > 0 && data[size - 1] >= 0xC0) {
        const long long times = std::min((data[size - 1] - 0xBFLL) * 130, 8000 / frames + 1);
        check_svg(render_plot(std::vector<report_plot>{repeated_plot(whole.file, whole, times)},
                              options));
    }
    return 0;
}
