// One line of the report, formatted without printf's per-call overhead.
#ifndef VQMETER_REPORT_LINE_H
#define VQMETER_REPORT_LINE_H

#include <vqmeter/plane_metric.h>

#include <cstddef>

namespace vqmeter {

// Room for the longest line any arguments can give (a PSNR of DBL_MAX takes 317
// characters in fixed notation); real lines take about 45.
constexpr std::size_t report_line_capacity = 1024;

// Writes into `line` the same bytes as
//   printf("%3lld: %9.6f %9.6f %9.6f  %d %d %d\n", frame_index, Y, U, V psnr, Y, U, V ppe)
// and returns their number. `line` must hold report_line_capacity bytes.
std::size_t format_report_line(char *line, long long frame_index, const plane_stats planes[3]);

} // namespace vqmeter

#endif
