// Reading vqmeter reports back into per-frame figures.
#ifndef VQMETER_SUMMARY_REPORT_READER_H
#define VQMETER_SUMMARY_REPORT_READER_H

#include <cstddef>
#include <string>
#include <vector>

// One report as vqmeter wrote it: a column per plane (Y, U, V) and figure,
// indexed by frame number. A PSNR may be infinite (identical planes) or
// not-a-number (a plane of no samples).
struct report_data {
    std::string file;
    std::vector<double> psnr[3];
    std::vector<unsigned char> ppe[3];
    bool has_trailer = false;
};

enum parse_status { parse_ok, parse_bad_line };

struct parse_problem {
    long long line_number = 0; // 1-based
    std::string reason;
};

// Checks every line against the exact form vqmeter writes and appends the
// frames to `report`. Stops at the first line that is not a report line.
parse_status parse_report_text(const char *text, std::size_t size, report_data *report,
                               parse_problem *problem);

enum read_status { read_ok, read_unreadable, read_bad_line };

// Reads and parses the file named report->file. On failure `message` says
// what went wrong, naming the file (and the line, for a bad line).
read_status read_report(report_data *report, std::string *message);

#endif
