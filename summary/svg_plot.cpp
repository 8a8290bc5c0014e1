#include "svg_plot.h"
#include "decimal_text.h"
#include "report_figures.h"
#include "svg_style.h"
#include "svg_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

// Sized to fit a laptop screen at 100%: 1240 CSS pixels wide, under 900 high
// for up to 38 reports (the legend's column sets the height past that).
const double svg_width = 1240;
const double plot_left = 64;
const double plot_width = static_cast<double>(plot_columns);
const double plot_right = plot_left + plot_width;
const double legend_left = plot_right + 34;
const double legend_label_left = legend_left + 34;
const double legend_value_right = svg_width - 12;
const double legend_value_room = 74; // "114.357 dB"
const double legend_row = 20;
const std::size_t legend_label_width = 22; // average Latin letters
const double panels_top = 84;
const double panel_gap = 40; // the tick labels below a panel and the next one's title
const double strip_lane_most = 6;
const double strip_most = 36;      // the identical-frame strip of twelve reports or more
const long long dotted_limit = 60; // up to this many frames each one gets a dot

const char *const plane_keys[4] = {"y", "u", "v", "all"};
const char *const plane_labels[4] = {"Y", "U", "V", "All"};
const std::size_t solid_styles = 7; // past these, markers and dashes tell reports apart
const double marker_spacing = 96;   // pixels between a series' shape markers

struct axis {
    double lo;
    double hi;
    double step; // between ticks: 1, 2 or 5 times a power of ten
};

double nice_step(double raw) {
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / magnitude;
    return (f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10) * magnitude;
}

// About `divisions` ticks apart; `widen` rounds the ends out to whole ticks
// (value axes), while the frame axis and a fixed range keep their ends.
axis make_axis(double lo, double hi, double divisions, double min_step, bool widen) {
    axis a;
    a.step = std::max(nice_step((hi - lo) / divisions), min_step);
    a.lo = widen ? std::floor(lo / a.step) * a.step : lo;
    a.hi = widen ? std::ceil(hi / a.step) * a.step : hi;
    if (a.hi <= a.lo)
        a.hi = a.lo + a.step;
    return a;
}

// One panel: a plane's PSNR or PPE. A PSNR panel whose plane is identical in
// some frame of some report has a strip at its top with a row (lane) for each
// such report, and its values are drawn below the strip.
struct panel {
    bool psnr = true; // a PSNR panel, or a PPE one
    int plane = 0;
    double top = 0;
    double height = 0;
    double value_top = 0;
    axis y = {0, 1, 1};
    std::vector<int> lanes; // per report, its row in the strip or -1
    double lane_height = 0;
};

double x_of(const axis &x, double frame) {
    return plot_left + (frame - x.lo) / (x.hi - x.lo) * plot_width;
}

// A value outside the axis lands on the edge it passes.
double y_of(const panel &p, double value) {
    const double bottom = p.top + p.height;
    const double y = bottom - (value - p.y.lo) / (p.y.hi - p.y.lo) * (bottom - p.value_top);
    return std::min(bottom, std::max(p.value_top, y));
}

void draw_panel(std::string *out, const panel &p, const axis &x, const std::string &reference) {
    const double bottom = p.top + p.height;
    append(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"13\" font-weight=\"bold\">%s ", plot_left,
           p.top - 8, plane_labels[p.plane]);
    *out += !p.psnr             ? "PPE (largest absolute sample difference) per frame"
            : reference.empty() ? "PSNR per frame"
                                : "PSNR minus " + xml_text(reference) + "'s, per frame";
    *out += "</text>\n";
    append(out,
           "<rect class=\"panel\" data-panel=\"%s\" data-plane=\"%s\" data-lo=\"%.9g\" "
           "data-hi=\"%.9g\" data-value-top=\"%.1f\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
           "height=\"%.1f\" fill=\"#fff\" stroke=\"#444\"/>\n",
           p.psnr ? "psnr" : "ppe", plane_keys[p.plane], p.y.lo, p.y.hi, p.value_top, plot_left,
           p.top, plot_width, p.height);
    if (p.value_top > p.top) {
        append(out,
               "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#eef0f4\"/>"
               "<path d=\"M%.1f,%.1fH%.1f\" stroke=\"#bbb\"/>\n",
               plot_left + 0.5, p.top + 0.5, plot_width - 1, p.value_top - p.top - 0.5, plot_left,
               p.value_top, plot_right);
        // The strip is the axis's infinite row: say so where the values are read.
        append(out,
               "<text class=\"inf-label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" "
               "font-weight=\"bold\">inf</text>\n",
               plot_left - 8, (p.top + p.value_top) / 2 + 4);
    }
    const int decimals =
        p.y.step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(p.y.step) - 1e-9));
    // A tick label too close to the strip's "inf" would be read as it.
    const long long first_y = std::llround(std::ceil(p.y.lo / p.y.step - 1e-9));
    const long long last_y = std::llround(std::floor(p.y.hi / p.y.step + 1e-9));
    for (long long k = first_y; k <= last_y; ++k) {
        const double value = static_cast<double>(k) * p.y.step;
        const double py = y_of(p, value);
        append(out, "<path d=\"M%.1f,%.1fH%.1f\" stroke=\"#e4e4e4\"/>\n", plot_left, py,
               plot_right);
        append(out, "<path d=\"M%.1f,%.1fh-5\" stroke=\"#444\"/>\n", plot_left, py);
        if (p.value_top > p.top && py < p.value_top + 9)
            continue;
        append(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.*f</text>\n", plot_left - 8,
               py + 4, decimals, value);
    }
    const long long first_x = std::llround(std::ceil(x.lo / x.step - 1e-9));
    const long long last_x = std::llround(std::floor(x.hi / x.step + 1e-9));
    for (long long k = first_x; k <= last_x; ++k) {
        const double frame = static_cast<double>(k) * x.step;
        const double px = x_of(x, frame);
        append(out, "<path d=\"M%.1f,%.1fV%.1f\" stroke=\"#eee\"/>\n", px, p.value_top, bottom);
        append(out, "<path d=\"M%.1f,%.1fv5\" stroke=\"#444\"/>\n", px, bottom);
        append(out, "<text class=\"frame-tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", px,
               bottom + 17);
        *out += grouped(std::llround(frame)) + "</text>\n";
    }
    append(out,
           "<text transform=\"translate(%.1f,%.1f) rotate(-90)\" text-anchor=\"middle\" "
           "fill=\"#555\">%s</text>\n",
           16.0, p.top + p.height / 2, p.psnr ? "dB" : "levels");
}

// What one series adds to a panel: its line in runs of frames with finite
// values, the bars of its identical frames and the marks of its values past
// the panel's edges.
struct series_marks {
    std::string runs;
    std::string run;
    int run_points = 0;
    double last_x = 0;
    double last_y = 0;
    std::string dots;
    std::string bars;
    bool bar_open = false;
    double bar_start = 0;
    double bar_end = 0;
    std::string clamps;
    std::string band;        // the min-max band of a thinned series, one outline per run
    std::string band_top;    // the current run's upper edge, left to right
    std::string band_bottom; // and its lower edge, as points to add right to left
    std::string markers;
    double next_marker = 0;
};

void end_band(series_marks *m) {
    if (m->band_top.empty())
        return;
    m->band += "M" + m->band_top + m->band_bottom + "Z";
    m->band_top.clear();
    m->band_bottom.clear();
}

void end_run(series_marks *m, const char *colour) {
    if (m->run_points >= 2) {
        m->run.pop_back();
        m->runs += "<polyline points=\"" + m->run + "\"/>";
    } else if (m->run_points == 1) {
        // A line needs two points: a frame alone between gaps (a bad frame
        // among identical ones) is a marker large enough to be seen at once.
        append(&m->runs,
               "<circle class=\"lone\" cx=\"%.1f\" cy=\"%.1f\" r=\"4.5\" fill=\"%s\" "
               "stroke=\"#fff\" stroke-width=\"1.5\" stroke-dasharray=\"none\"/>",
               m->last_x, m->last_y, colour);
    }
    m->run.clear();
    m->run_points = 0;
}

void end_bar(series_marks *m, const panel &p, int lane) {
    if (!m->bar_open)
        return;
    const double lane_top = p.top + 1 + p.lane_height * lane;
    // Within the panel: a run at its first or last frame ends on its edge.
    double start = std::max(plot_left, m->bar_start);
    double width = std::min(plot_right, m->bar_end) - start;
    if (width < 2) {
        start -= (2 - width) / 2;
        width = 2;
    }
    append(&m->bars, "M%.1f,%.1fh%.1fv%.1fh%.1fz", start, lane_top + 0.4, width,
           p.lane_height - 0.8, -width);
    m->bar_open = false;
}

void add_point(series_marks *m, double px, double py) {
    append(&m->run, "%.1f,%.1f ", px, py);
    ++m->run_points;
    m->last_x = px;
    m->last_y = py;
}

// A series as a panel shows it. While every frame has its own pixel column,
// a line through the values. A longer series has, for each pixel column,
// the lowest, highest and median of its frames: a band from lowest to
// highest (`bands`, drawn under every report's line, so no band hides
// another's median) and a line through the medians, so a single bad frame
// among 100,000 still shows as the band's edge. Infinite and not-a-number
// values have no place on the axis and are left out: lines break there.
void draw_series(std::string *bands, std::string *out, const panel &p, const plot_series &series,
                 const axis &x, std::size_t report, const std::string &title, bool clamp_marks) {
    const series_style style = style_of(report);
    const int lane = p.lanes.empty() ? -1 : p.lanes[report];
    const double bottom = p.top + p.height;
    const bool thinned = series.frames > plot_columns;
    // Half the room of a frame on the axis, within a dot's width and a bar's.
    const double half = std::min(3.0, std::max(0.5, plot_width / (x.hi - x.lo) / 2));
    series_marks m;
    m.next_marker = plot_left + std::fmod(static_cast<double>(report) * 37.0, marker_spacing);
    for (const plot_bin &column : columns_of(series)) {
        const double px = x_of(
            x, (static_cast<double>(column.first_frame) + static_cast<double>(column.last_frame)) /
                   2.0);
        if (column.low_frame >= 0) {
            if (thinned) {
                const double median = median_of(column);
                add_point(&m, px, y_of(p, median));
                append(&m.band_top, "%s%.1f,%.1f", m.band_top.empty() ? "" : "L", px,
                       y_of(p, column.high));
                std::string point;
                append(&point, "L%.1f,%.1f", px, y_of(p, column.low));
                m.band_bottom.insert(0, point);
            } else {
                add_point(&m, px, y_of(p, column.low));
                if (series.frames <= dotted_limit)
                    append(&m.dots, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2.3\"/>", px,
                           y_of(p, column.low));
            }
            if (report >= solid_styles && px >= m.next_marker) {
                m.markers += marker_element(style.marker, px, m.last_y, 7, style.colour, "#fff");
                m.next_marker = px + marker_spacing;
            }
            if (clamp_marks && column.low < p.y.lo)
                append(&m.clamps, "M%.1f,%.1fh7l-3.5,6z", px - 3.5, bottom - 6);
            if (clamp_marks && column.high > p.y.hi)
                append(&m.clamps, "M%.1f,%.1fh7l-3.5,-6z", px - 3.5, p.value_top + 6);
        } else {
            end_run(&m, style.colour);
            end_band(&m);
        }
        if (column.infinite && lane >= 0) {
            if (!m.bar_open)
                m.bar_start = x_of(x, static_cast<double>(column.first_frame)) - half;
            m.bar_open = true;
            m.bar_end = x_of(x, static_cast<double>(column.last_frame)) + half;
        } else {
            end_bar(&m, p, lane);
        }
    }
    end_run(&m, style.colour);
    end_band(&m);
    end_bar(&m, p, lane);
    const char *panel_key = p.psnr ? "psnr" : "ppe";
    if (!m.band.empty()) {
        append(bands,
               "<path class=\"band\" data-panel=\"%s\" data-plane=\"%s\" data-report=\"%zu\" "
               "fill=\"%s\" fill-opacity=\"0.16\" stroke=\"%s\" stroke-opacity=\"0.55\" "
               "stroke-width=\"0.8\" d=\"",
               panel_key, plane_keys[p.plane], report, style.colour, style.colour);
        *bands += m.band + "\"/>\n";
    }
    append(out,
           "<g class=\"series\" data-panel=\"%s\" data-plane=\"%s\" data-report=\"%zu\" "
           "fill=\"none\" stroke=\"%s\" stroke-width=\"1.4\" stroke-opacity=\"0.9\" "
           "stroke-linejoin=\"round\" stroke-dasharray=\"%s\">",
           panel_key, plane_keys[p.plane], report, style.colour, style.dash);
    *out += "<title>" + title + " " + plane_labels[p.plane] +
            (thinned ? " (line: median of each pixel column; band: lowest to highest)" : "") +
            "</title>" + m.runs + "</g>\n";
    if (!m.dots.empty())
        *out += std::string("<g fill=\"") + style.colour + "\">" + m.dots + "</g>\n";
    if (!m.markers.empty())
        *out += "<g class=\"markers\" data-report=\"" + std::to_string(report) + "\">" + m.markers +
                "</g>\n";
    if (!m.bars.empty()) {
        append(out,
               "<path class=\"infinite\" data-panel=\"%s\" data-plane=\"%s\" data-report=\"%zu\" "
               "fill=\"%s\" d=\"",
               panel_key, plane_keys[p.plane], report, style.colour);
        *out += m.bars + "\"/>\n";
    }
    if (!m.clamps.empty()) {
        append(out,
               "<path class=\"clamped\" data-panel=\"%s\" data-plane=\"%s\" data-report=\"%zu\" "
               "fill=\"%s\" d=\"",
               panel_key, plane_keys[p.plane], report, style.colour);
        *out += m.clamps + "\"/>\n";
    }
}

bool any_infinite(const plot_series &series) {
    return std::any_of(series.bins.begin(), series.bins.end(),
                       [](const plot_bin &bin) { return bin.infinite; });
}

// The series a panel shows of a report: its PSNR, or with --delta-from its
// PSNR minus the reference's, or its PPE.
const plot_series &series_of(const report_plot &r, bool psnr, int plane, bool delta) {
    return (psnr ? (delta ? r.delta : r.psnr) : r.ppe)[plane];
}

// The lowest and highest finite value of a plane's series over all reports;
// false if there is none.
bool value_range(const std::vector<report_plot> &reports, bool psnr, int plane, bool delta,
                 double *lo, double *hi) {
    bool any = false;
    for (const report_plot &r : reports) {
        for (const plot_bin &bin : series_of(r, psnr, plane, delta).bins) {
            if (bin.low_frame < 0)
                continue;
            *lo = any ? std::min(*lo, bin.low) : bin.low;
            *hi = any ? std::max(*hi, bin.high) : bin.high;
            any = true;
        }
    }
    return any;
}

// The panels from top to bottom, their value axes and strips.
std::vector<panel> lay_out_panels(const std::vector<report_plot> &reports,
                                  const plot_options &options) {
    std::vector<panel> panels;
    const std::vector<panel_choice> choices = chosen_panels(options);
    const std::size_t n = choices.size();
    const double psnr_height = n == 1 ? 330 : n == 2 ? 230 : n <= 4 ? 150 : 110;
    const double ppe_height = n == 1 ? 330 : n == 2 ? 230 : n <= 4 ? 130 : 76;
    double top = panels_top;
    for (const panel_choice &choice : choices) {
        panel p;
        p.psnr = choice.psnr;
        p.plane = choice.plane;
        p.top = top;
        p.height = p.psnr ? psnr_height : ppe_height;
        p.value_top = top;
        top += p.height + panel_gap;
        double lo = 0;
        double hi = 0;
        const bool delta = options.delta && p.psnr;
        const bool any = value_range(reports, p.psnr, p.plane, delta, &lo, &hi);
        if (p.psnr) {
            int lanes = 0;
            for (const report_plot &r : reports)
                p.lanes.push_back(any_infinite(series_of(r, true, p.plane, delta)) ? lanes++ : -1);
            if (lanes > 0) {
                p.lane_height = std::min(strip_lane_most, strip_most / lanes);
                p.value_top = p.top + 2 + p.lane_height * lanes;
            }
        }
        // Tick labels at least 30 pixels apart.
        const double divisions = std::max(2.0, std::floor((p.top + p.height - p.value_top) / 30));
        if (delta) {
            // Differences either side of 0, which is always on the axis.
            lo = any ? std::min(lo, 0.0) : -1;
            hi = any ? std::max(hi, 0.0) : 1;
            const double pad = std::max(0.05, (hi - lo) * 0.04);
            p.y = make_axis(lo - pad, hi + pad, divisions, 0, true);
        } else if (p.psnr) {
            if (options.fixed_psnr_range) {
                p.y = make_axis(options.psnr_low, options.psnr_high, divisions, 0, false);
            } else {
                lo = any ? lo : 0;
                hi = any ? hi : 50;
                // Room above and below so that no line runs along the frame;
                // a PSNR is never negative.
                const double pad = std::max(0.25, (hi - lo) * 0.04);
                p.y = make_axis(std::max(0.0, lo - pad), hi + pad, divisions, 0, true);
            }
        } else {
            hi = any ? hi : 1;
            p.y = make_axis(0, hi + std::max(1.0, hi * 0.04), divisions, 1, true);
            p.y.hi = std::min(p.y.hi, 260.0); // no PPE exceeds 255
        }
        panels.push_back(p);
    }
    return panels;
}

std::string legend_value(double psnr) {
    if (std::isnan(psnr))
        return "-";
    if (std::isinf(psnr))
        return "inf";
    std::string text;
    append(&text, "%.3f dB", psnr);
    return text;
}

// The legend's text for each report, in lines of the column's width: cut
// from the middle where a label is too long (its start and end tell encodes
// apart more often than its middle), on more lines where cutting to one line
// would make two entries read the same. The full label is in the tooltip.
std::vector<std::vector<std::string>> legend_texts(const std::vector<std::string> &labels) {
    std::size_t longest = 1;
    for (const std::string &label : labels)
        longest = std::max(longest, label.size());
    for (std::size_t lines = 1;; ++lines) {
        std::vector<std::string> cut;
        cut.reserve(labels.size());
        for (const std::string &label : labels)
            cut.push_back(shortened_middle(label, legend_label_width * lines));
        std::vector<std::string> sorted = cut;
        std::sort(sorted.begin(), sorted.end());
        const bool apart = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
        if (apart || legend_label_width * lines >= 2 * longest) {
            std::vector<std::vector<std::string>> texts;
            texts.reserve(cut.size());
            for (const std::string &text : cut)
                texts.push_back(wrapped(text, legend_label_width));
            return texts;
        }
    }
}

// A row per report: its line's style, its label (in full in the tooltip) and
// its Y global PSNR. Returns where the legend ends.
double draw_legend(std::string *out, const std::vector<report_plot> &reports,
                   const std::vector<std::string> &titles,
                   const std::vector<std::vector<std::string>> &texts, double height) {
    append(out,
           "<defs><clipPath id=\"legend-labels\"><rect x=\"%.1f\" y=\"0\" width=\"%.1f\" "
           "height=\"%.0f\"/></clipPath></defs>\n",
           legend_label_left, legend_value_right - legend_value_room - legend_label_left, height);
    const double header = panels_top - 8;
    append(out,
           "<text x=\"%.1f\" y=\"%.1f\" font-weight=\"bold\">Report</text>"
           "<text x=\"%.1f\" y=\"%.1f\" font-weight=\"bold\" text-anchor=\"end\">Y global "
           "PSNR</text>\n",
           legend_left, header, legend_value_right, header);
    double row = panels_top + 14;
    for (std::size_t r = 0; r < reports.size(); ++r) {
        const series_style style = style_of(r);
        append(out,
               "<g class=\"legend-entry\" data-report=\"%zu\"><path d=\"M%.1f,%.1fh26\" "
               "stroke=\"%s\" stroke-width=\"2.5\" stroke-dasharray=\"%s\"/>",
               r, legend_left, row - 4, style.colour, style.dash);
        *out += "<title>" + titles[r] + "</title>";
        for (std::size_t line = 0; line < texts[r].size(); ++line) {
            append(out,
                   "<text class=\"legend-label\" x=\"%.1f\" y=\"%.1f\" "
                   "clip-path=\"url(#legend-labels)\">",
                   legend_label_left, row + 15 * static_cast<double>(line));
            *out += xml_text(texts[r][line]) + "</text>";
        }
        append(out, "<text class=\"psnr-global\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">",
               legend_value_right, row);
        *out += legend_value(reports[r].y_psnr_global) + "</text>";
        if (r >= solid_styles)
            *out +=
                marker_element(style.marker, legend_left + 13, row - 4, 8, style.colour, "#fff");
        *out += "</g>\n";
        row += legend_row + 15 * static_cast<double>(texts[r].size() - 1);
    }
    return row;
}

// Height of the legend's rows.
double legend_height(const std::vector<std::vector<std::string>> &texts) {
    double h = 0;
    for (const auto &lines : texts)
        h += legend_row + 15 * static_cast<double>(lines.size() - 1);
    return h;
}

} // namespace

void add_plot_frame(report_plot *plot, const frame_line &line) {
    for (int p = 0; p < 3; ++p) {
        add_series_value(&plot->psnr[p], line.psnr[p]);
        // A plane of no samples has no peak either: its PPE is left out like its PSNR.
        add_series_value(&plot->ppe[p], std::isnan(line.psnr[p]) || !line.has_ppe
                                            ? std::nan("")
                                            : static_cast<double>(line.ppe[p]));
    }
}

std::string parse_psnr_range(const std::string &text, plot_options *options) {
    const std::size_t colon = text.find(':');
    double lo = 0;
    double hi = 0;
    if (colon == std::string::npos || !plain_number(text.substr(0, colon), &lo) ||
        !plain_number(text.substr(colon + 1), &hi))
        return "'" + text + "' is not LO:HI, two numbers of dB such as 20:50";
    if (!(lo < hi))
        return "'" + text + "': LO must be below HI";
    if (lo < -1000 || hi > 1000)
        return "'" + text + "': LO and HI must lie within -1000..1000 dB";
    options->fixed_psnr_range = true;
    options->psnr_low = lo;
    options->psnr_high = hi;
    return std::string();
}

std::vector<panel_choice> chosen_panels(const plot_options &options) {
    if (!options.panels.empty())
        return options.panels;
    std::vector<panel_choice> choices = {{true, 0}, {true, 1}, {true, 2}, {false, 0}};
    if (options.ppe_all_planes)
        choices.insert(choices.end(), {{false, 1}, {false, 2}});
    return choices;
}

std::string parse_panels(const std::string &text, plot_options *options) {
    std::vector<panel_choice> choices;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string name =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        panel_choice c = {true, -1};
        for (int plane = 0; plane < 3; ++plane) {
            const std::string key = plane_keys[plane];
            if (name == key || name == "psnr-" + key)
                c = {true, plane};
            if (name == "ppe-" + key)
                c = {false, plane};
        }
        if (c.plane < 0)
            return "'" + name +
                   "' is not a panel: y, u, v (PSNR) or ppe-y, ppe-u, ppe-v, separated by commas";
        for (const panel_choice &earlier : choices)
            if (earlier.psnr == c.psnr && earlier.plane == c.plane)
                return "'" + name + "' is given twice";
        choices.push_back(c);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    options->panels = choices;
    return std::string();
}

std::string render_plot(const std::vector<report_plot> &reports, const plot_options &options) {
    long long most_frames = 0;
    for (const report_plot &r : reports)
        most_frames = std::max(most_frames, r.psnr[0].frames);
    const axis x = make_axis(0, static_cast<double>(std::max(most_frames - 1, 1LL)), 5, 1, false);
    const std::vector<panel> panels = lay_out_panels(reports, options);
    const panel &last = panels.back();
    std::vector<std::string> labels;
    labels.reserve(reports.size());
    for (const report_plot &r : reports)
        labels.push_back(r.label.empty() ? r.file : r.label);
    const std::vector<std::vector<std::string>> texts = legend_texts(labels);
    const double legend_bottom = panels_top + 14 + legend_height(texts) + 10;
    const double height = std::ceil(std::max(last.top + last.height + 48, legend_bottom));
    const std::string heading =
        options.title.empty() ? std::string(std::any_of(panels.begin(), panels.end(),
                                                        [](const panel &p) { return !p.psnr; })
                                                ? "PSNR and PPE per frame"
                                                : "PSNR per frame")
                              : options.title;

    std::string out = svg_start(svg_width, height, heading);
    append(&out, "<text class=\"title\" x=\"%.1f\" y=\"24\" font-size=\"15\" font-weight=\"bold\">",
           plot_left);
    out += xml_text(heading) + "</text>\n";
    // Notes only on what this plot shows: identical frames, a fixed range,
    // thinned reports.
    std::vector<std::string> notes;
    const bool any_identical = std::any_of(panels.begin(), panels.end(),
                                           [](const panel &p) { return p.value_top > p.top; });
    if (any_identical)
        notes.emplace_back("Bars in a PSNR panel's top strip: identical frames (infinite PSNR), a "
                           "row for each report that has any, in legend order; lines break over "
                           "them.");
    std::string other;
    if (options.fixed_psnr_range)
        append(&other,
               "\xE2\x96\xB2\xE2\x96\xBC on a PSNR panel's edge: values outside %g to %g dB. ",
               options.psnr_low, options.psnr_high);
    if (most_frames > plot_columns)
        other += "Long reports: a band from the lowest to the highest value of each pixel "
                 "column's frames, and a line through their median.";
    if (!other.empty())
        notes.push_back(other);
    for (std::size_t i = 0; i < notes.size(); ++i)
        append(&out, "<text x=\"%.1f\" y=\"%.0f\" fill=\"#555\" font-size=\"11\">%s</text>\n",
               plot_left, 44 + 16 * static_cast<double>(i), notes[i].c_str());

    std::vector<std::string> titles;
    for (const report_plot &r : reports) {
        const std::string &label = r.label.empty() ? r.file : r.label;
        // A tooltip names the file in full, which the legend leaves out.
        titles.push_back(label == r.file ? xml_text(label)
                                         : xml_text(label) + " (" + xml_text(r.file) + ")");
    }
    draw_legend(&out, reports, titles, texts, height);
    for (const panel &p : panels) {
        draw_panel(&out, p, x, options.delta ? options.delta_label : std::string());
        // Every band first, then every line: no band covers a median.
        std::string bands, lines;
        for (std::size_t r = 0; r < reports.size(); ++r)
            draw_series(&bands, &lines, p, series_of(reports[r], p.psnr, p.plane, options.delta), x,
                        r, titles[r], p.psnr && options.fixed_psnr_range && !options.delta);
        if (options.delta && p.psnr)
            append(&out,
                   "<path class=\"zero\" d=\"M%.1f,%.1fH%.1f\" stroke=\"#555\" "
                   "stroke-width=\"1\"/>\n",
                   plot_left, y_of(p, 0), plot_right);
        out += bands + lines;
        double lo = 0;
        double hi = 0;
        if (!value_range(reports, p.psnr, p.plane, options.delta, &lo, &hi))
            append(&out,
                   "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#555\">%s</text>\n",
                   plot_left + plot_width / 2, p.value_top + (p.top + p.height - p.value_top) / 2,
                   p.psnr ? "no finite PSNR in any report" : "no samples in any report");
    }
    append(&out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">frame</text>\n",
           plot_left + plot_width / 2, last.top + last.height + 36);
    out += "</svg>\n";
    return out;
}

std::string render_plot(const std::vector<report_data> &reports, const plot_options &options) {
    std::vector<report_plot> plots(reports.size());
    for (std::size_t r = 0; r < reports.size(); ++r) {
        plots[r].file = reports[r].file;
        plots[r].y_psnr_global = summarise_plane(reports[r].psnr[0], reports[r].ppe[0]).psnr_global;
        for (std::size_t i = 0; i < reports[r].psnr[0].size(); ++i) {
            frame_line line;
            line.frame = static_cast<long long>(i);
            for (int p = 0; p < 3; ++p) {
                line.psnr[p] = reports[r].psnr[p][i];
                line.ppe[p] = reports[r].ppe[p][i];
            }
            add_plot_frame(&plots[r], line);
        }
    }
    return render_plot(plots, options);
}
