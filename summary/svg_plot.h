// A self-contained SVG of the per-frame figures of one or more reports.
#ifndef VQMETER_SUMMARY_SVG_PLOT_H
#define VQMETER_SUMMARY_SVG_PLOT_H

#include "plot_series.h"
#include "report_reader.h"

#include <limits>
#include <string>
#include <vector>

struct report_plot {
    std::string file;
    std::string label; // the legend's name for it; the file if empty
    // The legend shows it beside the label; not-a-number shows as "-".
    double y_psnr_global = std::numeric_limits<double>::quiet_NaN();
    plot_series psnr[3]; // Y, U, V
    plot_series ppe[3];
    plot_series delta[3]; // --delta-from: PSNR minus the reference report's
};

// A panel: the PSNR or the PPE of a plane (0, 1, 2: Y, U, V).
struct panel_choice {
    bool psnr;
    int plane;
};

// What the command line may change about the plot.
struct plot_options {
    bool fixed_psnr_range = false; // every PSNR panel from psnr_low to psnr_high
    double psnr_low = 0;
    double psnr_high = 0;
    bool ppe_all_planes = false;      // a PPE panel for each of Y, U, V, not Y alone
    std::vector<panel_choice> panels; // in order; empty: Y, U, V and the PPE ones above
    std::string title;                // empty: what the panels show
    bool delta = false;               // PSNR panels show each report's PSNR minus delta_label's
    std::string delta_label;
};

// The panels a plot draws, top to bottom.
std::vector<panel_choice> chosen_panels(const plot_options &options);

// Reads --panels: names separated by commas, each y, u, v (or psnr-y, ...)
// for a PSNR panel or ppe-y, ppe-u, ppe-v for a PPE one, none twice. Returns
// an empty string, or what is wrong.
std::string parse_panels(const std::string &text, plot_options *options);

// Adds the next frame of a report.
void add_plot_frame(report_plot *plot, const frame_line &line);

// Reads "LO:HI" for --psnr-range into `options`: two decimal numbers (an
// exponent allowed; no blanks, inf, nan or hex), LO below HI, both within
// -1000..1000 dB. Returns an empty string, or what is wrong with the text.
std::string parse_psnr_range(const std::string &text, plot_options *options);

// Panels of per-frame PSNR for Y, U and V and of PPE for Y (or for each
// plane), sharing a frame axis, every report overlaid in its own style
// (colour, and past the palette a dash pattern) and listed in a legend with
// its Y global PSNR. Long reports are drawn from the lowest and highest value
// of each pixel column, so no spike is lost and the file stays small. Lines
// break over frames that have no finite value; identical frames show as bars
// in a strip at a PSNR panel's top, a row per report, and values outside a
// fixed PSNR range as marks on the edge they pass.
std::string render_plot(const std::vector<report_plot> &reports, const plot_options &options);

// The same from reports held whole.
std::string render_plot(const std::vector<report_data> &reports, const plot_options &options);

#endif
