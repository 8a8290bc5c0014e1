// Reading vqmeter reports back into per-frame figures.
#ifndef VQMETER_SUMMARY_REPORT_READER_H
#define VQMETER_SUMMARY_REPORT_READER_H

#include <cmath>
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
    long long frame = 0;    // from 0 in each sequence
    long long sequence = 0; // which distorted sequence of a file of several, from 0
    double psnr[3] = {0, 0, 0};
    long long millionths[3] = {0, 0, 0};
    int ppe[3] = {0, 0, 0};
    // What other sources than vqmeter's reports carry, or leave out:
    bool exact = true; // the PSNRs are whole millionths (`millionths` holds them)
    bool has_psnr = true;
    bool has_ppe = true;
    // Per-frame SSIM of Y, U, V and all planes; not-a-number where absent.
    double ssim[4] = {NAN, NAN, NAN, NAN};
    // The frame's MSE over all its samples relative to the peak squared,
    // 10^(-psnr_avg / 10), where the source gives psnr_avg (ffmpeg's log);
    // not-a-number otherwise.
    double avg_relative_mse = NAN;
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
    // What kind of file it was and what it carries.
    std::string source = "vqmeter";
    int psnr_decimals = 6; // the PSNRs' printed decimals; 0 when printed in full
    bool has_psnr = true;
    bool has_ppe = true;
    bool has_ssim = false;
    // The planes' weights in psnr_avg, by sample count: 4:1:1 in 4:2:0; all
    // zero when the source does not say (a CSV without its pixel format).
    double weights[3] = {4, 1, 1};
    // The distorted file's name as vqmeter-score's JSON or CSV gives it;
    // empty for the other kinds, which do not name it.
    std::string sequence_file;
};

// Reads the file `file` in blocks, in constant memory however long it is,
// and hands every frame line to `visit`. On failure `message` says what went
// wrong, naming the file (and the line, for a bad line). `stream` is the open
// file, read from its current position.
// `prefix` holds bytes already taken from the stream, which come first.
read_status read_report_stream(std::FILE *stream, const std::string &file, frame_visitor visit,
                               void *context, report_reading *reading, std::string *message,
                               const std::string &prefix = std::string());

// Opens report->file and reads it whole into `report`.
read_status read_report(report_data *report, std::string *message);

#endif
