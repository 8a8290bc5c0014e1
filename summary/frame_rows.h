// Per-frame rows of reports (--frames), in CSV or JSON, written as they are
// read: a second pass over reports a first pass has checked.
#ifndef VQMETER_SUMMARY_FRAME_ROWS_H
#define VQMETER_SUMMARY_FRAME_ROWS_H

#include "output_file.h"
#include "report_reader.h"

#include <cstdio>
#include <string>
#include <vector>

enum frame_row_format { frame_rows_csv, frame_rows_json };

// A report whose rows are to be written, as the first pass found it.
struct frame_source {
    std::string file;
    std::string label;
    file_identity identity; // of what the first pass opened
    // A pipe, FIFO or device: its bytes, kept for the second pass by the
    // caller, who closes it; the sequences of one file share it.
    std::FILE *copy = nullptr;
    long long frames = 0;
    double weights[3] = {4, 1, 1}; // of the planes in a frame's psnr_avg; 0s: unknown
    // Of a file of several distorted sequences, the one this report is.
    long long sequence = 0;
    long long sequences = 1;
};

// A report that is not a regular file can be read only once: copies the rest
// of `stream` into an unnamed temporary file (in $TMPDIR, removed when it is
// closed) and returns it rewound, or null with `message` naming `file`.
std::FILE *keep_a_copy(std::FILE *stream, const std::string &file, std::string *message);

struct reference_frames;

// Reads every source again and writes its rows to standard output in blocks
// of about 1 MiB: a header, the rows in report and frame order, and for JSON
// the document's end. Fails, naming the file, when a report no longer is what
// the first pass read (rows may then have been written), or when standard
// output cannot be written. With `reference` (--delta-from), each row also
// has each plane's PSNR minus the reference's in the same frame.
bool write_frame_rows(const std::vector<frame_source> &sources, frame_row_format format,
                      reference_frames *reference, std::string *message);

// Reads a source again, the same file unchanged or its copy, handing every
// frame of its sequence to `visit`; fails, naming the file, when it is no
// longer what the first reading read.
bool read_again(const frame_source &source, frame_visitor visit, void *context,
                std::string *message);

// --delta-from: the reference report's PSNRs, kept frame by frame in an
// unnamed temporary file so that every other report can be read in step
// with them in constant memory.
struct reference_record {
    double psnr[3];
    long long millionths[3];
    bool exact;
};

struct reference_frames {
    std::FILE *spill = nullptr;
};

// Reads `source` again into `reference` (rewound, ready for next_reference).
bool spill_reference(const frame_source &source, reference_frames *reference, std::string *message);

// The next frame's record; false past the reference's last frame.
bool next_reference(reference_frames *reference, reference_record *record);

// A PSNR minus the reference's: infinite where one is identical and the
// other not (positive when the report is the identical one), 0 where both
// are, not-a-number where either plane has no samples.
double psnr_delta(double psnr, double reference);

#endif
