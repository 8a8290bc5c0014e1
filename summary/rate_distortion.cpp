/*
 * Builds rate-distortion curves from report summaries and the BD tables that compare configs
 * against an anchor, then renders those tables as text, CSV or JSON. rd_quality reads one metric's
 * value from a report. rd_curves groups the reports that have both a finite bitrate and a finite
 * quality by clip, then by config, and sorts each curve's points by bitrate. bd_figures sets each
 * non-anchor curve of a clip against that clip's anchor curve through bd_rate and bd_quality,
 * collecting warnings and per-config means. Calls run rd_curves, then bd_figures, then one
 * formatter.
 */
#include "rate_distortion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::ordered_json;

// Formats one number into a 64-byte buffer; snprintf truncates anything longer, which the "%.4f",
// "%.6f" and "%.17g" uses here stay well within.
std::string printed(const char *format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string quoted(const std::string &name) {
    return "'" + name + "'";
}

// An empty `why` marks a defined figure. This and why_or_null are used as a pair, so that in JSON
// exactly one of the figure and its warning is non-null.
json figure_or_null(const bd_figure &f) {
    return f.why.empty() ? json(f.value) : json(nullptr);
}

json why_or_null(const bd_figure &f) {
    return f.why.empty() ? json(nullptr) : json(f.why);
}

} // namespace

// Built once, on the first call. Order matters: psnr_y comes first as the default.
const std::vector<rd_metric> &rd_metrics() {
    static const std::vector<rd_metric> metrics = {
        {"psnr_y", "psnr_y: the mean of the per-frame Y PSNRs (identical frames left out)", "dB"},
        {"psnr_y_global", "psnr_y_global: the Y PSNR of the mean MSE over the frames", "dB"},
        {"psnr_avg",
         "psnr_avg: the PSNR of the mean MSE over all samples of all planes (ffmpeg's average)",
         "dB"},
        {"psnr_yuv", "psnr_yuv: (6 Y + U + V) / 8 of the planes' global PSNRs", "dB"},
        {"ssim_all", "ssim_all: the mean of the per-frame SSIMs of all planes", ""},
        {"ssim_y", "ssim_y: the mean of the per-frame Y SSIMs", ""},
    };
    return metrics;
}

// Linear search by exact name; an unknown name gives null and leaves the error to the caller.
const rd_metric *find_rd_metric(const std::string &name) {
    for (const rd_metric &m : rd_metrics())
        if (m.name == name)
            return &m;
    return nullptr;
}

// For psnr_y, when every Y frame is identical (all infinite) and there is at least one frame,
// returns HUGE_VAL so rd_curves can report "identical throughout". Otherwise it returns the mean,
// which leaves identical frames out. With zero frames the test fails and psnr_mean is returned as
// it stands. An unmatched metric name gives NaN.
double rd_quality(const report_summary &report, const rd_metric &metric) {
    const report_figures &f = report.figures;
    if (metric.name == "psnr_y")
        return f.planes[0].infinite_frames == f.planes[0].frames && f.planes[0].frames > 0
                   ? HUGE_VAL
                   : f.planes[0].psnr_mean;
    if (metric.name == "psnr_y_global")
        return f.planes[0].psnr_global;
    if (metric.name == "psnr_avg")
        return f.psnr_avg;
    if (metric.name == "psnr_yuv")
        return f.psnr_yuv;
    if (metric.name == "ssim_all")
        return f.ssim_all_mean;
    if (metric.name == "ssim_y")
        return f.ssim_mean[0];
    return std::nan("");
}

std::string config_name(const std::string &config) {
    return config.empty() ? "(no config)" : config;
}

std::string clip_name(const std::string &clip) {
    return clip.empty() ? "(no clip)" : clip;
}

std::vector<rd_clip> rd_curves(const std::vector<report_summary> &reports, const rd_metric &metric,
                               std::vector<std::string> *warnings) {
    std::vector<rd_clip> clips;
    // The report index i is kept in each point so later output can refer back to the report the
    // point came from.
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const report_summary &r = reports[i];
        const double quality = rd_quality(r, metric);
        // Bitrate is checked before quality, so a report missing both gets only the bitrate
        // warning.
        if (!std::isfinite(r.kbps)) {
            warnings->push_back(report_name(r) +
                                ": no bitrate (no sidecar with one, no --bitrate " + r.label +
                                "=KBPS); left out of the rate-distortion figures");
            continue;
        }
        // An infinite value reads, e.g., "identical throughout, so its psnr_y is infinite"; a NaN
        // reads "no psnr_y".
        if (!std::isfinite(quality)) {
            warnings->push_back(report_name(r) + ": " +
                                (std::isinf(quality) ? "identical throughout, so its " : "no ") +
                                metric.name + (std::isinf(quality) ? " is infinite" : "") +
                                "; left out of the rate-distortion figures");
            continue;
        }
        // Reports without a clip or config fall under the empty string and so share one group;
        // clip_name and config_name supply the printed names.
        const std::string clip = r.encode.has_clip ? r.encode.clip : "";
        const std::string config = r.encode.has_config ? r.encode.config : "";
        // A linear search followed by an insert at the end keeps clips, and the curves within
        // them, in the order their first report came.
        auto c = std::find_if(clips.begin(), clips.end(),
                              [&](const rd_clip &x) { return x.clip == clip; });
        if (c == clips.end())
            c = clips.insert(clips.end(), rd_clip{clip, {}});
        auto k = std::find_if(c->curves.begin(), c->curves.end(),
                              [&](const rd_curve &x) { return x.config == config; });
        if (k == c->curves.end())
            k = c->curves.insert(c->curves.end(), rd_curve{config, {}});
        k->points.push_back({i, r.kbps, quality});
    }
    // stable_sort keeps equal bitrates in report order.
    for (rd_clip &c : clips)
        for (rd_curve &k : c.curves)
            std::stable_sort(
                k.points.begin(), k.points.end(),
                [](const rd_curve_point &a, const rd_curve_point &b) { return a.kbps < b.kbps; });
    return clips;
}

bool has_config(const std::vector<rd_clip> &clips, const std::string &config) {
    for (const rd_clip &c : clips)
        for (const rd_curve &k : c.curves)
            if (k.config == config)
                return true;
    return false;
}

const char *bd_method_name(bd_method method) {
    return method == bd_pchip ? "pchip" : "cubic";
}

std::string bd_quality_key(const rd_metric &metric) {
    // rfind at position 0 is a starts-with test: "ssim_all" and "ssim_y" give bd_ssim, and every
    // other name gives bd_psnr.
    return metric.name.rfind("ssim", 0) == 0 ? "bd_ssim" : "bd_psnr";
}

bd_table bd_figures(const std::vector<rd_clip> &clips, const std::string &anchor,
                    const rd_metric &metric, bd_method method) {
    bd_table table;
    table.anchor = anchor;
    table.metric = metric;
    table.method = method;
    // Strips each point down to the bitrate and quality pair that bd_rate and bd_quality take.
    const auto points_of = [](const rd_curve &k) {
        std::vector<rd_point> points;
        for (const rd_curve_point &p : k.points)
            points.push_back({p.kbps, p.quality});
        return points;
    };
    for (const rd_clip &c : clips) {
        // The anchor is looked up once per clip. A clip without one still yields a row for each
        // other config, with both figures undefined.
        const auto a = std::find_if(c.curves.begin(), c.curves.end(),
                                    [&](const rd_curve &k) { return k.config == anchor; });
        for (const rd_curve &k : c.curves) {
            // The anchor is never compared with itself, so neither the rows nor the averages
            // contain it.
            if (k.config == anchor)
                continue;
            bd_row row;
            row.clip = c.clip;
            row.config = k.config;
            row.points = k.points.size();
            if (a == c.curves.end()) {
                // anchor_points stays 0 in this case.
                row.rate.why = row.quality.why = "the clip has no anchor curve";
            } else {
                row.anchor_points = a->points.size();
                row.rate = bd_rate(points_of(*a), points_of(k), method);
                row.quality = bd_quality(points_of(*a), points_of(k), method);
            }
            const std::string where =
                "clip " + quoted(clip_name(c.clip)) + ", config " + quoted(config_name(k.config));
            // Each missing figure gets its own warning line, labelled by which figure is missing.
            if (!row.rate.why.empty())
                table.warnings.push_back("BD-rate: " + where + ": " + row.rate.why + "; no figure");
            if (!row.quality.why.empty())
                table.warnings.push_back(
                    bd_quality_key(metric) == "bd_psnr"
                        ? "BD-PSNR: " + where + ": " + row.quality.why + "; no figure"
                        : "BD-SSIM: " + where + ": " + row.quality.why + "; no figure");
            table.rows.push_back(row);
            // Averages are keyed by config in first-seen order across clips. Only defined figures
            // are summed and counted, so the rate and quality means can cover different numbers of
            // clips.
            auto avg = std::find_if(table.averages.begin(), table.averages.end(),
                                    [&](const bd_average &x) { return x.config == k.config; });
            if (avg == table.averages.end())
                avg = table.averages.insert(table.averages.end(), bd_average{k.config, 0, 0, 0, 0});
            if (row.rate.why.empty()) {
                avg->rate += row.rate.value;
                ++avg->rate_clips;
            }
            if (row.quality.why.empty()) {
                avg->quality += row.quality.value;
                ++avg->quality_clips;
            }
        }
    }
    for (bd_average &avg : table.averages) {
        // The sum is divided by its own count, e.g. rates summing to 10 over 4 clips give 2.5; a
        // count of zero gives NaN.
        avg.rate = avg.rate_clips ? avg.rate / static_cast<double>(avg.rate_clips) : std::nan("");
        avg.quality =
            avg.quality_clips ? avg.quality / static_cast<double>(avg.quality_clips) : std::nan("");
    }
    return table;
}

std::string format_bd_text(const bd_table &t) {
    const bool ssim = bd_quality_key(t.metric) == "bd_ssim";
    const char *quality_head = ssim ? "BD-SSIM" : "BD-PSNR dB";
    const char *quality_format = ssim ? "%.6f" : "%.4f";
    std::string out = "BD-rate and " + std::string(ssim ? "BD-SSIM" : "BD-PSNR") +
                      " against the config " + quoted(config_name(t.anchor)) + ", " +
                      (t.method == bd_pchip ? "PCHIP" : "cubic fit") + " interpolation, in " +
                      t.metric.meaning + "\n";
    // Widths start at the header lengths ("clip" is 4, "config" is 6) and widen to the longest
    // shown() name. That is the same form that is printed, so the padding lines up.
    std::size_t clip_width = 4, config_width = 6;
    for (const bd_row &r : t.rows) {
        clip_width = std::max(clip_width, shown(clip_name(r.clip)).size());
        config_width = std::max(config_width, shown(config_name(r.config)).size());
    }
    clip_width = std::max<std::size_t>(clip_width, 7); // "average"
    // Pads on the right with spaces; text longer than the width is kept whole, not cut.
    const auto cell = [](const std::string &text, std::size_t width) {
        return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
    };
    char line[256];
    std::snprintf(line, sizeof line, " %7s %7s %11s %11s\n", "points", "anchor", "BD-rate %",
                  quality_head);
    out += cell("clip", clip_width) + "  " + cell("config", config_width) + line;
    for (const bd_row &r : t.rows) {
        // Each temporary string from printed() lives until the end of the full expression, so its
        // c_str() stays valid through snprintf. A "-" marks an undefined figure.
        std::snprintf(line, sizeof line, " %7zu %7zu %11s %11s\n", r.points, r.anchor_points,
                      r.rate.why.empty() ? printed("%.4f", r.rate.value).c_str() : "-",
                      r.quality.why.empty() ? printed(quality_format, r.quality.value).c_str()
                                            : "-");
        out += cell(shown(clip_name(r.clip)), clip_width) + "  " +
               cell(shown(config_name(r.config)), config_width) + line;
    }
    for (const bd_average &a : t.averages) {
        // Average lines leave the points and anchor columns blank and show how many clips each
        // mean covers.
        std::snprintf(line, sizeof line, " %7s %7s %11s %11s  (%zu and %zu clips)\n", "", "",
                      a.rate_clips ? printed("%.4f", a.rate).c_str() : "-",
                      a.quality_clips ? printed(quality_format, a.quality).c_str() : "-",
                      a.rate_clips, a.quality_clips);
        out += cell("average", clip_width) + "  " +
               cell(shown(config_name(a.config)), config_width) + line;
    }
    return out;
}

std::string format_bd_csv(const bd_table &t) {
    const std::string q = bd_quality_key(t.metric);
    std::string out = "kind,clip,config,anchor,metric,method,points,anchor_points,clips,bd_rate," +
                      q + ",bd_rate_clips," + q + "_clips,warning\n";
    // "%.17g" keeps enough digits to read back the same double; an undefined figure becomes an
    // empty field.
    const auto number = [](bool defined, double value) {
        return defined ? printed("%.17g", value) : std::string();
    };
    for (const bd_row &r : t.rows) {
        // The warning column joins both reasons, but writes a shared reason only once; e.g. "the
        // clip has no anchor curve" is set on both figures and appears once.
        std::string warning = r.rate.why;
        if (!r.quality.why.empty() && r.quality.why != r.rate.why)
            warning += (warning.empty() ? "" : "; ") + r.quality.why;
        // Clip rows put 1 in clips and leave the two count columns empty. Average rows instead
        // leave clip, points, anchor_points, clips and warning empty.
        out += "clip," + csv_field(r.clip) + "," + csv_field(r.config) + "," + csv_field(t.anchor) +
               "," + t.metric.name + "," + bd_method_name(t.method) + "," +
               std::to_string(r.points) + "," + std::to_string(r.anchor_points) + ",1," +
               number(r.rate.why.empty(), r.rate.value) + "," +
               number(r.quality.why.empty(), r.quality.value) + ",,," + csv_field(warning) + "\n";
    }
    for (const bd_average &a : t.averages) {
        out += "average,," + csv_field(a.config) + "," + csv_field(t.anchor) + "," + t.metric.name +
               "," + bd_method_name(t.method) + ",,,," + number(a.rate_clips > 0, a.rate) + "," +
               number(a.quality_clips > 0, a.quality) + "," + std::to_string(a.rate_clips) + "," +
               std::to_string(a.quality_clips) + ",\n";
    }
    return out;
}

std::string format_bd_json(const bd_table &t) {
    const std::string q = bd_quality_key(t.metric);
    // ordered_json keeps keys in insertion order, so the output follows the order written here.
    // Empty clip and config names become null, and the quality key follows the metric (bd_psnr or
    // bd_ssim).
    json doc = json::object();
    doc["anchor"] = json_text(t.anchor);
    doc["metric"] = t.metric.name;
    doc["metric_meaning"] = t.metric.meaning;
    doc["method"] = bd_method_name(t.method);
    json rows = json::array();
    for (const bd_row &r : t.rows) {
        json row = json::object();
        row["clip"] = r.clip.empty() ? json(nullptr) : json(json_text(r.clip));
        row["config"] = r.config.empty() ? json(nullptr) : json(json_text(r.config));
        row["points"] = r.points;
        row["anchor_points"] = r.anchor_points;
        row["bd_rate"] = figure_or_null(r.rate);
        row[q] = figure_or_null(r.quality);
        row["bd_rate_warning"] = why_or_null(r.rate);
        row[q + "_warning"] = why_or_null(r.quality);
        rows.push_back(row);
    }
    doc["clips"] = rows;
    json averages = json::array();
    for (const bd_average &a : t.averages) {
        json avg = json::object();
        avg["config"] = a.config.empty() ? json(nullptr) : json(json_text(a.config));
        avg["bd_rate"] = a.rate_clips ? json(a.rate) : json(nullptr);
        avg["bd_rate_clips"] = a.rate_clips;
        avg[q] = a.quality_clips ? json(a.quality) : json(nullptr);
        avg[q + "_clips"] = a.quality_clips;
        averages.push_back(avg);
    }
    doc["averages"] = averages;
    json warnings = json::array();
    for (const std::string &w : t.warnings)
        warnings.push_back(json_text(w));
    doc["warnings"] = warnings;
    // Indented by two spaces, with no line end after the closing brace.
    return doc.dump(2);
}
