// The probe's findings as a person reads them and as a script reads them.
#ifndef VQMETER_PROBE_PROBE_OUTPUT_H
#define VQMETER_PROBE_PROBE_OUTPUT_H

#include "file_probe.h"

#include <string>
#include <vector>

// A short block per file, then the list of problems (or "no problems").
std::string format_text(const std::vector<file_report> &reports);

// One JSON object: {"files": [...], "problems": N}, files in argument order.
std::string format_json(const std::vector<file_report> &reports);

// "vqmeter-probe: FILE: PROBLEM" lines for standard error.
std::string format_problem_lines(const std::vector<file_report> &reports);

#endif
