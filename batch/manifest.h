// The manifest: a CSV header naming the columns, then one row per pair. Read
// and checked whole before anything runs, so that a fault in row 900 does not
// surface after 899 rows have been scored.
#ifndef VQMETER_BATCH_MANIFEST_H
#define VQMETER_BATCH_MANIFEST_H

#include <array>
#include <string>
#include <vector>

// The columns the batch reads. The first five are required; the others are
// optional: a row's bitrate and grouping, carried into its sidecar, and the
// format and metrics that make vqmeter-score score the row.
enum manifest_column {
    column_label,
    column_width,
    column_height,
    column_reference,
    column_distorted,
    column_bitrate, // kbit/s
    column_encoded, // the compressed file, whose size gives the bitrate
    column_fps,
    column_config,  // the curve the row belongs to ("x265 medium")
    column_clip,    // the source it encodes
    column_pix_fmt, // raw inputs' format by ffmpeg's name; other than yuv420p: vqmeter-score
    column_metrics, // vqmeter-score's --metrics ("psnr,ssim"); given: vqmeter-score
    column_count
};
const int required_columns = column_distorted + 1;

const char *column_name(int column);

// The longest field the batch accepts: the longest argument Linux passes to a
// program (MAX_ARG_STRLEN, 32 pages of 4 KiB, less the terminating NUL). An
// entry reaches vqmeter-probe, vqmeter or sh -c as one argument.
const std::size_t longest_field = 131071;

struct manifest_row {
    long long line = 0;                          // in the manifest, 1-based, counting every line
    std::array<std::string, column_count> field; // "" where the manifest has no such column
};

struct manifest {
    bool has_column[column_count] = {};
    std::vector<manifest_row> rows;
};

struct manifest_fault {
    long long line = 0;
    std::string message;
};

// Reads and checks the manifest's text. Rows are kept in order; every fault
// found is appended to `faults` (the manifest is good when there is none).
// `commands_allowed` false (--no-commands) makes a `|command` entry a fault.
void read_manifest(const std::string &text, bool commands_allowed, manifest *out,
                   std::vector<manifest_fault> *faults);

bool is_command(const std::string &entry);

// The metrics vqmeter-score's --metrics takes: psnr, mse, ppe and ssim,
// separated by commas, blanks around each allowed; false for anything else.
// `canonical` gets the list without blanks, repeats dropped.
bool parse_metrics(const std::string &text, std::string *canonical);

#endif
