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

// A report file as the labels see it: the label given to it (by --label or
// its sidecar; empty for none), its path, and the name of each distorted
// sequence it holds as the file gives it (one entry per report; a
// vqmeter-score JSON or CSV of a ladder holds several).
struct labelled_file {
    std::string given;
    std::string path;
    std::vector<std::string> sequences;
};

// A label for every report, file by file and sequence by sequence. A file
// with a given label names its one report LABEL and its several LABEL#1,
// LABEL#2, ... Otherwise the files of one report are named by default_labels
// of their paths, and the sequences of the files of several by default_labels
// of their distorted files' names, those of every such file together. A label
// that then reads as an earlier one gets " (2)", " (3)", ...
std::vector<std::string> report_labels(const std::vector<labelled_file> &files);

#endif
