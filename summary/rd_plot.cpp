/*
 * Renders an SVG rate-distortion figure. render_rd_plot lays the clips out in a grid of one or two
 * columns, sizes the canvas from that grid and the legend, writes the header, and hands each
 * clip's box to draw_panel. draw_panel fits a log-bitrate x axis and a rounded quality y axis to
 * that clip's points and draws the grid and axis titles. It then draws, per curve, a polyline and
 * a marker for each point, buffering the point labels so they are written after every curve of the
 * panel. Configs are indexed once over all clips, so a config's style index is the same in every
 * panel and in the legend; with a BD table, each panel also lists its clip's BD rows beneath it.
 */
#include "rd_plot.h"
#include "svg_style.h"
#include "svg_text.h"

#include <algorithm>
#include <cmath>

namespace {

const double svg_width = 1240;
const double area_left = 70;
const double legend_width = 250;
// 1240 - 250 - 30 = 960, so the panels span x 70 to 960 and leave 30 px before the legend.
const double area_right = svg_width - legend_width - 30;
const double header_height = 78;
const double column_gap = 70;
const double base_row_gap = 86; // tick labels and axis title below, the next title above
// Point labels are shortened to this many characters.
const std::size_t point_label_width = 16;

struct box {
    double left, top, width, height;
};

struct axis {
    double lo, hi;
};

// Rounds a step to 1, 2, 5 or 10 times its power of ten: raw 0.37 has magnitude 0.1 and f 3.7,
// giving 0.5. raw must be positive for log10 to give a finite magnitude.
double nice_step(double raw) {
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / magnitude;
    return (f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10) * magnitude;
}

// Above 100 the value is rounded and handed to grouped; below, 42.3 prints "42", 3.14 prints "3.1"
// and 0.123 prints "0.12".
std::string kbps_text(double kbps) {
    std::string out;
    if (kbps >= 100)
        return grouped(std::llround(kbps));
    append(&out, kbps >= 10 ? "%.0f" : kbps >= 1 ? "%.1f" : "%.2g", kbps);
    return out;
}

// A metric with no unit gets five decimals, any other three.
std::string quality_text(double value, const rd_metric &metric) {
    std::string out;
    append(&out, metric.unit.empty() ? "%.5f" : "%.3f", value);
    return out;
}

// Ticks of a log axis: 1, 2 and 5 times the powers of ten inside it, or
// every whole multiple when that gives fewer than three.
std::vector<double> log_ticks(const axis &x) {
    static const double coarse[] = {1, 2, 5};
    static const double fine[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<double> ticks;
    // The first pass tries 1, 2 and 5 per decade; a second pass with every multiple from 1 to 9
    // runs only when fewer than three land inside. For an axis from 2.0 to 2.5 (100 to 316
    // kbit/s), the coarse pass finds 100 and 200, so the fine pass adds 300.
    for (int pass = 0; pass < 2; ++pass) {
        const double *steps = pass == 0 ? coarse : fine;
        const int count = pass == 0 ? 3 : 9;
        ticks.clear();
        // Axis values are log10 of kbit/s, so a decade is the integer exponent, and floor to ceil
        // covers each power of ten that could hold a tick.
        const int first_decade = static_cast<int>(std::floor(x.lo));
        const int last_decade = static_cast<int>(std::ceil(x.hi));
        for (int decade = first_decade; decade <= last_decade; ++decade)
            for (int i = 0; i < count; ++i) {
                const double t = decade + std::log10(steps[i]);
                // The 1e-9 slack keeps a tick that falls exactly on an axis end despite rounding
                // in log10.
                if (t >= x.lo - 1e-9 && t <= x.hi + 1e-9)
                    ticks.push_back(t);
            }
        // Even if the fine pass finds fewer than three, its ticks are returned as they are.
        if (ticks.size() >= 3)
            break;
    }
    return ticks;
}

// Maps a log10 bitrate linearly onto the box width. x.hi must differ from x.lo; draw_panel's
// minimum pad of 0.05 ensures this.
double px(const box &b, const axis &x, double log_kbps) {
    return b.left + (log_kbps - x.lo) / (x.hi - x.lo) * b.width;
}

// SVG y grows downwards, so the quality is measured up from the bottom edge of the box.
double py(const box &b, const axis &y, double q) {
    return b.top + b.height - (q - y.lo) / (y.hi - y.lo) * b.height;
}

// The configs of every clip, in the order they first appear: a config keeps
// its style in every panel.
std::vector<std::string> all_configs(const std::vector<rd_clip> &clips) {
    std::vector<std::string> configs;
    for (const rd_clip &c : clips)
        for (const rd_curve &k : c.curves)
            if (std::find(configs.begin(), configs.end(), k.config) == configs.end())
                configs.push_back(k.config);
    return configs;
}

// Position of the config in configs, or configs.size() if it is absent. draw_panel asks only for
// configs that all_configs gathered.
std::size_t config_index(const std::vector<std::string> &configs, const std::string &config) {
    return static_cast<std::size_t>(std::find(configs.begin(), configs.end(), config) -
                                    configs.begin());
}

void draw_panel(std::string *out, const box &b, const rd_clip &clip,
                const std::vector<std::string> &configs, const std::vector<report_summary> &reports,
                const rd_metric &metric, const bd_table *bd) {
    // The extents start at opposite infinities, so the first point sets both ends.
    double xlo = HUGE_VAL, xhi = -HUGE_VAL, ylo = HUGE_VAL, yhi = -HUGE_VAL;
    for (const rd_curve &k : clip.curves)
        for (const rd_curve_point &p : k.points) {
            xlo = std::min(xlo, std::log10(p.kbps));
            xhi = std::max(xhi, std::log10(p.kbps));
            ylo = std::min(ylo, p.quality);
            yhi = std::max(yhi, p.quality);
        }
    // Room around the points, and for the labels to the right of the last.
    const double xpad = std::max(0.05, (xhi - xlo) * 0.08);
    // Points from log 2.0 to 3.0 get xpad 0.08 and an axis of 1.92 to 3.2: the right side gets 2.5
    // pads for the labels. The 0.05 minimum gives a single-bitrate clip a nonzero width.
    axis x = {xlo - xpad, xhi + xpad * 2.5};
    // The step aims at about five intervals, with a minimum range so a flat curve still spans one.
    // Qualities 34.2 to 38.9 give 4.7 / 5 = 0.94, so a step of 1, and an axis from floor(33.9) =
    // 33 to ceil(39.2) = 40.
    const double ystep = nice_step(std::max(yhi - ylo, metric.unit.empty() ? 1e-4 : 0.1) / 5);
    axis y = {std::floor((ylo - ystep * 0.3) / ystep) * ystep,
              std::ceil((yhi + ystep * 0.3) / ystep) * ystep};
    // The panel title sits 10 px above the box.
    append(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"13\" font-weight=\"bold\">", b.left,
           b.top - 10);
    *out += "clip " + xml_text(clip_name(clip.clip)) + "</text>\n";
    append(out,
           "<rect class=\"rd-panel\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
           "fill=\"#fff\" stroke=\"#444\"/>\n",
           b.left, b.top, b.width, b.height);
    // Each tick draws a light grid line across the box, a 5 px mark below it, and its bitrate
    // converted back from log form.
    for (double t : log_ticks(x)) {
        const double X = px(b, x, t);
        append(out,
               "<path d=\"M%.1f,%.1fV%.1f\" stroke=\"#e6e6e6\"/><path d=\"M%.1f,%.1fv5\" "
               "stroke=\"#444\"/><text class=\"rate-tick\" x=\"%.1f\" y=\"%.1f\" "
               "text-anchor=\"middle\">",
               X, b.top, b.top + b.height, X, b.top + b.height, X, b.top + b.height + 17);
        *out += kbps_text(std::pow(10.0, t)) + "</text>\n";
    }
    // Enough decimals to show the step: 0.5 gives 1 and 0.02 gives 2. The 1e-9 keeps a step of
    // 0.1, whose log is -1, at one decimal.
    const int decimals = ystep >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(ystep) - 1e-9));
    // Counted in whole steps, so that rounding never adds or drops a tick.
    const int steps = static_cast<int>(std::floor((y.hi - y.lo) / ystep + 1e-6));
    for (int step = 0; step <= steps; ++step) {
        const double v = y.lo + step * ystep;
        const double Y = py(b, y, v);
        append(out,
               "<path d=\"M%.1f,%.1fH%.1f\" stroke=\"#e6e6e6\"/><text x=\"%.1f\" y=\"%.1f\" "
               "text-anchor=\"end\">%.*f</text>\n",
               b.left, Y, b.left + b.width, b.left - 7, Y + 4, decimals, v);
    }
    // The x title sits 36 px below the box, under the tick labels at 17 px.
    append(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#333\">",
           b.left + b.width / 2, b.top + b.height + 36);
    *out += "bitrate (kbit/s, log scale)</text>\n";
    // The y title is rotated about its own anchor, 48 px left of the box, clear of the
    // right-aligned tick values at 7 px.
    append(out,
           "<text transform=\"translate(%.1f,%.1f) rotate(-90)\" text-anchor=\"middle\" "
           "fill=\"#333\">",
           b.left - 48, b.top + b.height / 2);
    *out += metric.name + (metric.unit.empty() ? "" : " (" + metric.unit + ")") + "</text>\n";

    // Labels gather here and are appended after all curves of the panel, so no later polyline or
    // marker is painted over them.
    std::string labels;
    // Each label goes where it overlaps no label placed before it: to the
    // right above its point, right below, left above or left below.
    std::vector<box> placed;
    // Two boxes overlap only when their spans overlap on both axes; boxes that merely touch do
    // not.
    const auto overlaps = [&placed](const box &c) {
        for (const box &o : placed)
            if (c.left < o.left + o.width && o.left < c.left + c.width &&
                c.top < o.top + o.height && o.top < c.top + c.height)
                return true;
        return false;
    };
    for (const rd_curve &k : clip.curves) {
        // n counts configs across all clips, so the colour, dash, marker and data-config match the
        // legend.
        const std::size_t n = config_index(configs, k.config);
        const series_style style = style_of(n);
        append(out,
               "<g class=\"rd-curve\" data-config=\"%zu\" fill=\"none\" stroke=\"%s\" "
               "stroke-width=\"2\" stroke-dasharray=\"%s\">",
               n, style.colour, style.dash);
        *out += "<title>" + xml_text(config_name(k.config)) + "</title><polyline points=\"";
        for (const rd_curve_point &p : k.points)
            append(out, "%.1f,%.1f ", px(b, x, std::log10(p.kbps)), py(b, y, p.quality));
        *out += "\"/></g>\n";
        for (std::size_t i = 0; i < k.points.size(); ++i) {
            const rd_curve_point &p = k.points[i];
            // p.report indexes reports, so it must lie within that vector.
            const report_summary &r = reports[p.report];
            const double X = px(b, x, std::log10(p.kbps));
            const double Y = py(b, y, p.quality);
            // The data attributes carry the raw kbit/s and quality at nine significant digits, not
            // the pixel position.
            append(out,
                   "<g class=\"rd-point\" data-config=\"%zu\" data-kbps=\"%.9g\" "
                   "data-quality=\"%.9g\">",
                   n, p.kbps, p.quality);
            *out += "<title>" + xml_text(r.label) + " (" + xml_text(report_name(r)) +
                    "): " + kbps_text(p.kbps) + " kbit/s, " + metric.name + " " +
                    quality_text(p.quality, metric) + "</title>";
            *out += marker_element(style.marker, X, Y, 9, style.colour, "#fff") + "</g>\n";
            const std::string text = shortened(r.label, point_label_width);
            // Width is estimated at 5.8 px per character of the 10 px font, counting at most
            // point_label_width + 1 characters.
            const double w =
                5.8 * static_cast<double>(std::min(text.size(), point_label_width + 1));
            const double spots[4][2] = {
                {X + 6, Y - 6}, {X + 6, Y + 13}, {X - 6 - w, Y - 6}, {X - 6 - w, Y + 13}};
            int spot = 0;
            // The label box spans 9 px above its baseline and 11 px in all. If all four spots
            // collide, the loop stops at the fourth (left below) and uses it anyway.
            while (spot < 3 && overlaps({spots[spot][0], spots[spot][1] - 9, w, 11}))
                ++spot;
            placed.push_back({spots[spot][0], spots[spot][1] - 9, w, 11});
            // The marker joins placed so later labels avoid it too; the spots' 6 px offset already
            // keeps this label off this marker.
            placed.push_back({X - 5, Y - 5, 10, 10}); // the marker itself
            append(&labels,
                   "<text class=\"point-label\" x=\"%.1f\" y=\"%.1f\" font-size=\"10\" "
                   "fill=\"%s\" stroke=\"#fff\" stroke-width=\"3\" paint-order=\"stroke\">",
                   spots[spot][0], spots[spot][1], style.colour);
            labels += xml_text(text) + "</text>\n";
        }
    }
    *out += labels;
    // Without a BD table the panel ends with its labels.
    if (!bd)
        return;
    std::vector<std::string> lines;
    // Only rows of this clip are kept, one text line each.
    for (const bd_row &row : bd->rows) {
        if (row.clip != clip.clip)
            continue;
        std::string line = xml_text(shortened(config_name(row.config), 18)) + ": BD-rate ";
        // A non-empty why means there is no figure, and "-" is printed; otherwise a signed
        // percentage with two decimals, such as "+3.25%".
        line += row.rate.why.empty() ? "" : "-";
        if (row.rate.why.empty())
            append(&line, "%+.2f%%", row.rate.value);
        // The metric's BD key picks the wording and precision: dB with three decimals for PSNR,
        // five decimals otherwise.
        line += bd_quality_key(metric) == "bd_psnr" ? ", BD-PSNR " : ", BD-SSIM ";
        if (row.quality.why.empty())
            append(&line, bd_quality_key(metric) == "bd_psnr" ? "%+.3f dB" : "%+.5f",
                   row.quality.value);
        else
            line += "-";
        lines.push_back(line);
    }
    // Below the axis title, where no point can be.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Lines are stacked 15 px apart from 56 px below the box, the same 15 px per config that
        // bd_room reserves.
        append(out, "<text class=\"bd-note\" x=\"%.1f\" y=\"%.1f\" font-size=\"11\" fill=\"#222\">",
               b.left, b.top + b.height + 56 + 15 * static_cast<double>(i));
        *out += lines[i] + "</text>\n";
    }
}

} // namespace

// The canvas height is the greater of the panel grid and the legend, so a long legend lengthens a
// short plot.
std::string render_rd_plot(const std::vector<rd_clip> &clips,
                           const std::vector<report_summary> &reports, const rd_metric &metric,
                           const bd_table *bd, const std::string &title) {
    const std::vector<std::string> configs = all_configs(clips);
    // One clip fills one wide column; more fill two columns row by row. Five clips give 3 rows of
    // panels (960 - 70 - 70) / 2 = 410 px wide; one clip gets 890 px.
    const std::size_t columns = clips.size() > 1 ? 2 : 1;
    const std::size_t rows = std::max<std::size_t>(1, (clips.size() + columns - 1) / columns);
    const double panel_width =
        (area_right - area_left - column_gap * static_cast<double>(columns - 1)) /
        static_cast<double>(columns);
    const double panel_height = columns == 1 ? 480 : 300;
    // Room under each panel for its BD lines, one per config but the anchor.
    const double bd_room = bd ? 15.0 * static_cast<double>(configs.size()) : 0;
    const double row_gap = base_row_gap + bd_room;
    // The legend needs its heading and 22 px per config.
    const double legend_bottom = header_height + 30 + 22.0 * static_cast<double>(configs.size());
    // Three clips, two configs, no BD: 2 rows, row gap 86, height 78 + 10 + 2 * 386 = 860, well
    // past the legend's 152.
    const double height = std::ceil(std::max(
        header_height + 10 + static_cast<double>(rows) * (panel_height + row_gap), legend_bottom));

    const std::string heading =
        title.empty() ? "Rate-distortion: " + metric.name + " against bitrate" : title;
    std::string out = svg_start(svg_width, height, heading);
    append(&out,
           "<text class=\"title\" x=\"%.1f\" y=\"26\" font-size=\"16\" "
           "font-weight=\"bold\">",
           area_left);
    out += xml_text(heading) + "</text>\n";
    append(&out, "<text class=\"metric\" x=\"%.1f\" y=\"46\" fill=\"#444\" font-size=\"12\">",
           area_left);
    out += xml_text(metric.meaning) + (metric.unit.empty() ? "" : ", in " + metric.unit) +
           ". Each point is a report, labelled with its label.</text>\n";
    // The third header line appears only with BD figures, naming the anchor and the fitting
    // method.
    if (bd) {
        append(&out, "<text x=\"%.1f\" y=\"62\" fill=\"#444\" font-size=\"12\">", area_left);
        out += "BD figures against " + xml_text(config_name(bd->anchor)) + " (" +
               (bd->method == bd_pchip ? "PCHIP" : "cubic fit") +
               "), under each panel; - where there is none.</text>\n";
    }
    // With no clips a note replaces the panels; the legend heading is still drawn.
    if (clips.empty())
        append(&out,
               "<text x=\"%.1f\" y=\"%.1f\" fill=\"#555\">No report has both a bitrate and a "
               "finite %s.</text>\n",
               area_left, header_height + 40, metric.name.c_str());
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const std::size_t row = i / columns;
        const std::size_t column = i % columns;
        // Panels start 20 px below the header, and each row moves down one panel height plus the
        // row gap.
        const box b = {area_left + static_cast<double>(column) * (panel_width + column_gap),
                       header_height + 20 + static_cast<double>(row) * (panel_height + row_gap),
                       panel_width, panel_height};
        draw_panel(&out, b, clips[i], configs, reports, metric, bd);
    }
    // The legend takes the right 250 px of the canvas, from x = 990.
    const double legend_left = svg_width - legend_width;
    append(&out, "<text x=\"%.1f\" y=\"%.1f\" font-weight=\"bold\">Config</text>\n", legend_left,
           header_height + 12);
    for (std::size_t n = 0; n < configs.size(); ++n) {
        const series_style style = style_of(n);
        // Entries are 22 px apart, the spacing legend_bottom assumes.
        const double row = header_height + 34 + 22 * static_cast<double>(n);
        append(&out,
               "<g class=\"legend-entry\" data-config=\"%zu\"><path d=\"M%.1f,%.1fh30\" "
               "stroke=\"%s\" stroke-width=\"2\" stroke-dasharray=\"%s\"/>",
               n, legend_left, row - 4, style.colour, style.dash);
        out += marker_element(style.marker, legend_left + 15, row - 4, 9, style.colour, "#fff");
        out += "<title>" + xml_text(config_name(configs[n])) + "</title>";
        append(&out, "<text x=\"%.1f\" y=\"%.1f\">", legend_left + 38, row);
        out += xml_text(shortened(config_name(configs[n]), 26)) + "</text></g>\n";
    }
    out += "</svg>\n";
    return out;
}
