// A self-contained SVG of the per-frame figures of one or more reports.
#ifndef VQMETER_SUMMARY_SVG_PLOT_H
#define VQMETER_SUMMARY_SVG_PLOT_H

#include "report_reader.h"

#include <string>
#include <vector>

// Four panels (Y, U, V PSNR and PPE) sharing a frame axis, every report
// overlaid in its own colour. Long reports are thinned to the lowest and
// highest value of each pixel column, so no spike is lost and the file stays
// small; identical frames show as markers on a panel's top edge.
std::string render_plot(const std::vector<report_data> &reports);

#endif
