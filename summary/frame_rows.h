// Per-frame rows of reports (--frames), in CSV or JSON, written as they are
// read: a second pass over reports a first pass has checked.
#ifndef VQMETER_SUMMARY_FRAME_ROWS_H
#define VQMETER_SUMMARY_FRAME_ROWS_H

#include "output_file.h"

#include <cstdio>
#include <string>
#include <vector>

enum frame_row_format { frame_rows_csv, frame_rows_json };

// A report whose rows are to be written, as the first pass found it.
struct frame_source {
    std::string file;
    std::string label;
    file_identity identity;    // of what the first pass opened
    std::FILE *copy = nullptr; // a pipe, FIFO or device: its bytes, kept for the second pass
    long long frames = 0;
    double weights[3] = {4, 1, 1}; // of the planes in a frame's psnr_avg; 0s: unknown
};

// A report that is not a regular file can be read only once: copies the rest
// of `stream` into an unnamed temporary file (in $TMPDIR, removed when it is
// closed) and returns it rewound, or null with `message` naming `file`.
std::FILE *keep_a_copy(std::FILE *stream, const std::string &file, std::string *message);

// Reads every source again and writes its rows to standard output in blocks
// of about 1 MiB: a header, the rows in report and frame order, and for JSON
// the document's end. Fails, naming the file, when a report no longer is what
// the first pass read (rows may then have been written), or when standard
// output cannot be written.
bool write_frame_rows(const std::vector<frame_source> &sources, frame_row_format format,
                      std::string *message);

void close_copies(std::vector<frame_source> *sources);

#endif
