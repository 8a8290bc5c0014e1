// A self-contained SVG of the per-frame figures of one or more reports.
#ifndef VQMETER_SUMMARY_SVG_PLOT_H
#define VQMETER_SUMMARY_SVG_PLOT_H

#include "report_reader.h"

#include <string>
#include <vector>

// A run of frames of one series: its lowest and highest finite value and the
// frames that have them (-1 if none is finite), and whether any is infinite.
struct plot_bin {
    long long first_frame = 0;
    long long last_frame = 0;
    long long low_frame = -1;
    long long high_frame = -1;
    double low = 0;
    double high = 0;
    bool infinite = false;
};

// One series (a plane's PSNR or PPE) in a fixed number of bins: each bin
// holds bin_frames frames, and when the bins are full, neighbours merge and
// bin_frames doubles. So a series takes the same memory for any length, and
// there are always at least as many bins as the panel has pixel columns.
struct plot_series {
    std::vector<plot_bin> bins;
    long long frames = 0;
    long long bin_frames = 1;
};

struct report_plot {
    std::string file;
    std::string label;   // the legend's name for it; the file if empty
    plot_series psnr[3]; // Y, U, V
    plot_series ppe[3];
};

// Adds the next frame of a report.
void add_plot_frame(report_plot *plot, const frame_line &line);

// Four panels (Y, U, V PSNR and PPE) sharing a frame axis, every report
// overlaid in its own colour. Long reports are drawn from the lowest and
// highest value of each pixel column, so no spike is lost and the file stays
// small; identical frames show as markers on a panel's top edge.
std::string render_plot(const std::vector<report_plot> &reports);

// The same from reports held whole.
std::string render_plot(const std::vector<report_data> &reports);

#endif
