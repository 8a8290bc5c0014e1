// The rate-distortion plot: per clip, quality against bitrate (log axis), a
// curve per config, every point labelled with its report.
#ifndef VQMETER_SUMMARY_RD_PLOT_H
#define VQMETER_SUMMARY_RD_PLOT_H

#include "rate_distortion.h"

#include <string>
#include <vector>

// `bd` may be null; when given, each panel lists its configs' BD figures.
std::string render_rd_plot(const std::vector<rd_clip> &clips,
                           const std::vector<report_summary> &reports, const rd_metric &metric,
                           const bd_table *bd, const std::string &title);

#endif
