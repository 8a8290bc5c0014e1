// Reading vqmeter reports back into per-frame figures.
#ifndef VQMETER_SUMMARY_REPORT_READER_H
#define VQMETER_SUMMARY_REPORT_READER_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// The largest PSNR a report can hold, in millionths of a dB: a plane of at
// most 2048 x 2048 samples that differs by 1 in a single sample has an MSE of
// 1 / 4194304 and a PSNR of 10 log10(65025 * 4194304) = 114.35740265... dB,
// which the report prints as 114.357403. Any fewer samples, or any larger
// difference, gives a lower PSNR.
const long long largest_psnr_millionths = 114357403;

// One frame line. A PSNR may be infinite (identical planes) or not-a-number
// (a plane of no samples); `millionths` is the printed value of a finite one.
struct frame_line {
    long long frame = 0;
    double psnr[3] = {0, 0, 0};
    long long millionths[3] = {0, 0, 0};
    int ppe[3] = {0, 0, 0};
};

// Called for every frame line, in order, as soon as the line has been checked.
typedef void (*frame_visitor)(const frame_line &line, void *context);

// One report as vqmeter wrote it, kept whole: a column per plane (Y, U, V) and
// figure, indexed by frame number. For tests and fuzzing; the tool itself
// never holds a report's frames.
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

// What reading a report file found out besides its frames.
struct report_reading {
    long long frames = 0;
    bool has_trailer = false;
};

// Reads the file `file` in blocks, in constant memory however long it is,
// and hands every frame line to `visit`. On failure `message` says what went
// wrong, naming the file (and the line, for a bad line). `stream` is the open
// file, read from its current position.
read_status read_report_stream(std::FILE *stream, const std::string &file, frame_visitor visit,
                               void *context, report_reading *reading, std::string *message);

// Opens report->file and reads it whole into `report`.
read_status read_report(report_data *report, std::string *message);

#endif
