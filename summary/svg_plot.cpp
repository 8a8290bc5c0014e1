#include "svg_plot.h"
#include "utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

const double svg_width = 960;
const double plot_left = 76;
const double plot_width = 860; // also the number of columns a long report is thinned to
const double panel_height = 170;
const double panel_pitch = 240;
const double legend_row = 18;
const long long dotted_limit = 60; // up to this many frames each one gets a dot

const char *const palette[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                               "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
const std::size_t palette_size = sizeof palette / sizeof palette[0];
const char *const plane_keys[3] = {"y", "u", "v"};
const char *const plane_labels[3] = {"Y", "U", "V"};
// The PPE panel holds all three planes, told apart by the dash.
const char *const plane_dashes[3] = {"none", "7 3", "2 2"};

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void append(std::string *out, const char *format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n > 0)
        out->append(buffer, std::min(static_cast<std::size_t>(n), sizeof buffer - 1));
}

// Length of the well-formed UTF-8 character at s[i] that XML accepts, or 0.
std::size_t xml_utf8_length(const std::string &s, std::size_t i) {
    const std::size_t n = utf8_length(s, i);
    // U+FFFE and U+FFFF are not XML characters.
    if (n == 3 && static_cast<unsigned char>(s[i]) == 0xEF &&
        static_cast<unsigned char>(s[i + 1]) == 0xBF &&
        static_cast<unsigned char>(s[i + 2]) >= 0xBE)
        return 0;
    return n;
}

// Report names come from the command line and may hold anything; what XML
// cannot carry becomes '?'.
std::string xml_text(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t n = xml_utf8_length(text, i);
            out += n ? text.substr(i, n) : "?";
            i += n ? n : 1;
            continue;
        }
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (c < 0x20)
            out += '?';
        else
            out += static_cast<char>(c);
        ++i;
    }
    return out;
}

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

// `widen` rounds the ends out to whole ticks (value axes); the frame axis
// keeps its ends so the first and last frame sit on the panel's edges.
axis make_axis(double lo, double hi, double min_step, bool widen) {
    axis a;
    a.step = std::max(nice_step((hi - lo) / 5), min_step);
    a.lo = widen ? std::floor(lo / a.step) * a.step : lo;
    a.hi = widen ? std::ceil(hi / a.step) * a.step : hi;
    if (a.hi <= a.lo)
        a.hi = a.lo + a.step;
    return a;
}

double x_of(const axis &x, double frame) {
    return plot_left + (frame - x.lo) / (x.hi - x.lo) * plot_width;
}

double y_of(const axis &y, double top, double value) {
    return top + panel_height - (value - y.lo) / (y.hi - y.lo) * panel_height;
}

void draw_panel(std::string *out, double top, const axis &x, const axis &y, const char *title,
                const char *unit) {
    append(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"13\" font-weight=\"bold\">%s</text>\n",
           plot_left, top - 12, title);
    append(out,
           "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#fff\" "
           "stroke=\"#444\"/>\n",
           plot_left, top, plot_width, panel_height);
    const int decimals = y.step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(y.step) - 1e-9));
    const long long first_y = std::llround(std::ceil(y.lo / y.step - 1e-9));
    const long long last_y = std::llround(std::floor(y.hi / y.step + 1e-9));
    for (long long k = first_y; k <= last_y; ++k) {
        const double value = static_cast<double>(k) * y.step;
        const double py = y_of(y, top, value);
        append(out, "<path d=\"M%.1f,%.1fH%.1f\" stroke=\"#ddd\"/>\n", plot_left, py,
               plot_left + plot_width);
        append(out, "<path d=\"M%.1f,%.1fh-5\" stroke=\"#444\"/>\n", plot_left, py);
        append(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.*f</text>\n", plot_left - 8,
               py + 4, decimals, value);
    }
    const long long first_x = std::llround(std::ceil(x.lo / x.step - 1e-9));
    const long long last_x = std::llround(std::floor(x.hi / x.step + 1e-9));
    for (long long k = first_x; k <= last_x; ++k) {
        const double frame = static_cast<double>(k) * x.step;
        const double px = x_of(x, frame);
        append(out, "<path d=\"M%.1f,%.1fV%.1f\" stroke=\"#eee\"/>\n", px, top, top + panel_height);
        append(out, "<path d=\"M%.1f,%.1fv5\" stroke=\"#444\"/>\n", px, top + panel_height);
        append(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%.0f</text>\n", px,
               top + panel_height + 18, frame);
    }
    append(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">frame</text>\n",
           plot_left + plot_width / 2, top + panel_height + 34);
    append(out,
           "<text transform=\"translate(%.1f,%.1f) rotate(-90)\" "
           "text-anchor=\"middle\">%s</text>\n",
           20.0, top + panel_height / 2, unit);
}

struct series_style {
    const char *panel; // "psnr" or "ppe"
    int plane;
    std::size_t report;
    const char *colour;
    const char *dash;
};

// The frames of one pixel column, merged from the bins that fall in it.
void merge_bin(plot_bin *into, const plot_bin &bin) {
    into->last_frame = bin.last_frame;
    into->infinite = into->infinite || bin.infinite;
    if (bin.low_frame < 0)
        return;
    if (into->low_frame < 0 || bin.low < into->low) {
        into->low = bin.low;
        into->low_frame = bin.low_frame;
    }
    if (into->high_frame < 0 || bin.high > into->high) {
        into->high = bin.high;
        into->high_frame = bin.high_frame;
    }
}

// The series as the panel shows it: a point per frame when every frame has
// its own pixel column, otherwise the bins merged into pixel columns.
std::vector<plot_bin> columns_of(const plot_series &series) {
    const long long columns = static_cast<long long>(plot_width);
    std::vector<plot_bin> bins = series.bins;
    if (!bins.empty())
        bins.back().last_frame = series.frames - 1; // the last bin may not be full
    if (series.frames <= columns)
        return bins; // one frame per bin while the bins are not full
    std::vector<plot_bin> merged;
    long long current = -1;
    for (const plot_bin &bin : bins) {
        const double middle =
            (static_cast<double>(bin.first_frame) + static_cast<double>(bin.last_frame)) / 2;
        const long long column = std::min(
            columns - 1,
            static_cast<long long>(middle / static_cast<double>(series.frames) * plot_width));
        if (column != current) {
            merged.push_back(bin);
            current = column;
        } else {
            merge_bin(&merged.back(), bin);
        }
    }
    return merged;
}

// One polyline per series. A long series keeps, for each pixel column, its
// lowest and highest finite value in frame order, so spikes survive thinning.
// Infinite values become markers on the top edge; not-a-number ones have no
// samples behind them and are left out.
void draw_series(std::string *out, const plot_series &series, const axis &x, const axis &y,
                 double top, const series_style &style, const std::string &name) {
    std::string points;
    std::string markers;
    std::string dots;
    for (const plot_bin &column : columns_of(series)) {
        const double px = x_of(
            x, (static_cast<double>(column.first_frame) + static_cast<double>(column.last_frame)) /
                   2.0);
        if (column.low_frame >= 0) {
            const bool low_first = column.low_frame <= column.high_frame;
            const double a = low_first ? column.low : column.high;
            const double b = low_first ? column.high : column.low;
            const double ya = y_of(y, top, a);
            append(&points, "%.1f,%.1f ", px, ya);
            if (column.low_frame != column.high_frame)
                append(&points, "%.1f,%.1f ", px, y_of(y, top, b));
            if (series.frames <= dotted_limit)
                append(&dots, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2.5\"/>", px, ya);
        }
        if (column.infinite)
            append(&markers, "M%.1f,%.1fl5,-9l5,9z", px - 5, top);
    }
    if (!points.empty())
        points.pop_back();
    append(out,
           "<polyline class=\"series\" data-panel=\"%s\" data-plane=\"%s\" data-report=\"%zu\" "
           "fill=\"none\" stroke=\"%s\" stroke-width=\"1.3\" stroke-opacity=\"0.85\" "
           "stroke-linejoin=\"round\" "
           "stroke-dasharray=\"%s\" points=\"",
           style.panel, plane_keys[style.plane], style.report, style.colour, style.dash);
    *out += points;
    *out += "\"><title>" + name + " " + plane_labels[style.plane] + "</title></polyline>\n";
    if (!dots.empty())
        *out += std::string("<g fill=\"") + style.colour + "\">" + dots + "</g>\n";
    if (!markers.empty())
        *out += std::string("<path class=\"infinite\" fill=\"") + style.colour + "\" d=\"" +
                markers + "\"/>\n";
}

const std::size_t bin_capacity = 2 * static_cast<std::size_t>(plot_width);

void add_value(plot_series *series, double value) {
    const long long frame = series->frames++;
    if (series->bins.empty() || frame > series->bins.back().last_frame) {
        if (series->bins.size() == bin_capacity) {
            // Full: pairs merge, and every bin holds twice as many frames.
            for (std::size_t i = 0; i < bin_capacity / 2; ++i) {
                plot_bin pair = series->bins[2 * i];
                merge_bin(&pair, series->bins[2 * i + 1]);
                series->bins[i] = pair;
            }
            series->bins.resize(bin_capacity / 2);
            series->bin_frames *= 2;
        }
        if (series->bins.empty() || frame > series->bins.back().last_frame) {
            plot_bin fresh;
            fresh.first_frame = frame;
            fresh.last_frame = frame + series->bin_frames - 1;
            series->bins.push_back(fresh);
        }
    }
    plot_bin &bin = series->bins.back();
    if (std::isinf(value)) {
        bin.infinite = true;
    } else if (!std::isnan(value)) {
        plot_bin single;
        single.low = single.high = value;
        single.low_frame = single.high_frame = frame;
        single.last_frame = bin.last_frame;
        merge_bin(&bin, single);
    }
}

} // namespace

std::string render_plot(const std::vector<report_plot> &reports) {
    long long most_frames = 0;
    double psnr_lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    double psnr_hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    int ppe_hi = 1;
    for (const report_plot &r : reports) {
        most_frames = std::max(most_frames, r.psnr[0].frames);
        for (int p = 0; p < 3; ++p) {
            for (const plot_bin &bin : r.psnr[p].bins) {
                if (bin.low_frame >= 0) {
                    psnr_lo[p] = std::min(psnr_lo[p], bin.low);
                    psnr_hi[p] = std::max(psnr_hi[p], bin.high);
                }
            }
            for (const plot_bin &bin : r.ppe[p].bins) {
                if (bin.high_frame >= 0)
                    ppe_hi = std::max(ppe_hi, static_cast<int>(bin.high));
            }
        }
    }
    const axis x = make_axis(0, static_cast<double>(std::max(most_frames - 1, 1LL)), 1, false);

    const double panels_top = 96 + legend_row * static_cast<double>(reports.size());
    const double height = panels_top + 3 * panel_pitch + panel_height + 50;
    std::string out;
    append(&out,
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
           "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
           svg_width, height, svg_width, height);
    out += "<title>vqmeter-summary: PSNR and PPE per frame</title>\n";
    append(&out, "<rect width=\"%.0f\" height=\"%.0f\" fill=\"#fafafa\"/>\n", svg_width, height);
    append(&out,
           "<text x=\"%.1f\" y=\"26\" font-size=\"15\" font-weight=\"bold\">PSNR and PPE per "
           "frame</text>\n",
           plot_left);
    std::vector<std::string> names;
    std::vector<std::string> titles;
    for (std::size_t r = 0; r < reports.size(); ++r) {
        const std::string &label = reports[r].label.empty() ? reports[r].file : reports[r].label;
        names.push_back(xml_text(label));
        // A series' tooltip names the file in full, which the legend leaves out.
        titles.push_back(label == reports[r].file
                             ? names.back()
                             : names.back() + " (" + xml_text(reports[r].file) + ")");
        const double row = 48 + legend_row * static_cast<double>(r);
        append(&out,
               "<path d=\"M%.1f,%.1fh24\" stroke=\"%s\" stroke-width=\"3\"/>"
               "<text x=\"%.1f\" y=\"%.1f\">",
               plot_left, row - 4, palette[r % palette_size], plot_left + 32, row);
        out += names.back() + "</text>\n";
    }
    append(&out,
           "<text x=\"%.1f\" y=\"%.1f\" fill=\"#555\">\xE2\x96\xB2 on a panel's top edge: an "
           "identical plane (infinite PSNR). PPE: Y solid, U dashed, V dotted.</text>\n",
           plot_left, 48 + legend_row * static_cast<double>(reports.size()));

    for (int p = 0; p < 3; ++p) {
        const double top = panels_top + panel_pitch * p;
        const bool any_finite = psnr_lo[p] <= psnr_hi[p];
        double lo = any_finite ? psnr_lo[p] : 0;
        double hi = any_finite ? psnr_hi[p] : 50;
        // Room above and below so that no line runs along the frame; a PSNR
        // is never negative.
        const double pad = std::max(0.25, (hi - lo) * 0.04);
        lo = std::max(0.0, lo - pad);
        hi += pad;
        const axis y = make_axis(lo, hi, 0, true);
        char title[64];
        std::snprintf(title, sizeof title, "%s PSNR per frame", plane_labels[p]);
        draw_panel(&out, top, x, y, title, "PSNR (dB)");
        for (std::size_t r = 0; r < reports.size(); ++r) {
            const series_style style = {"psnr", p, r, palette[r % palette_size], "none"};
            draw_series(&out, reports[r].psnr[p], x, y, top, style, titles[r]);
        }
        if (!any_finite)
            append(&out,
                   "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#555\">no "
                   "finite %s PSNR in any report</text>\n",
                   plot_left + plot_width / 2, top + panel_height / 2, plane_labels[p]);
    }
    const double top = panels_top + panel_pitch * 3;
    axis y = make_axis(0, ppe_hi + std::max(1.0, ppe_hi * 0.04), 1, true);
    y.hi = std::min(y.hi, 260.0); // no PPE exceeds 255

    draw_panel(&out, top, x, y, "PPE (largest absolute sample difference) per frame",
               "PPE (8-bit levels)");
    for (std::size_t r = 0; r < reports.size(); ++r) {
        for (int p = 0; p < 3; ++p) {
            const series_style style = {"ppe", p, r, palette[r % palette_size], plane_dashes[p]};
            draw_series(&out, reports[r].ppe[p], x, y, top, style, titles[r]);
        }
    }
    out += "</svg>\n";
    return out;
}

void add_plot_frame(report_plot *plot, const frame_line &line) {
    for (int p = 0; p < 3; ++p) {
        add_value(&plot->psnr[p], line.psnr[p]);
        // A plane of no samples has no peak either: its PPE is left out like its PSNR.
        add_value(&plot->ppe[p], std::isnan(line.psnr[p]) ? line.psnr[p] : line.ppe[p]);
    }
}

std::string render_plot(const std::vector<report_data> &reports) {
    std::vector<report_plot> plots(reports.size());
    for (std::size_t r = 0; r < reports.size(); ++r) {
        plots[r].file = reports[r].file;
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
    return render_plot(plots);
}
