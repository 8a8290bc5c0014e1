// Short names for reports in tables, legends and exports.
#ifndef VQMETER_SUMMARY_REPORT_LABELS_H
#define VQMETER_SUMMARY_REPORT_LABELS_H

#include <string>
#include <vector>

// The shortest names that still tell the reports apart: the directories all
// of them share are dropped from the front, and the trailing pieces all of
// them share (".psnr", "_report.txt"; pieces begin at '.', '_', '-', '/' or
// a blank) from the end. A single report keeps its file name without
// directories and extension. A name given twice gets " (2)", " (3)", ...
std::vector<std::string> default_labels(const std::vector<std::string> &files);

#endif
