// OUTDIR/joblog.rows: every row of the run, one line each, as its fields
// length-prefixed (netstrings: "5:hello,"), so that a line holds any bytes a
// field can and reads back unambiguously. A row's job reads its own line;
// --resume compares the lines of the run it resumes with the manifest's.
//
// A line is the directory the run started in, then label, width, height,
// reference and distorted, then "NAME=VALUE" for each optional column the
// manifest has (bitrate, encoded, fps, config, clip, in that order). A
// manifest of the five required columns gives the lines earlier versions
// wrote.
#ifndef VQMETER_BATCH_ROW_RECORD_H
#define VQMETER_BATCH_ROW_RECORD_H

#include "manifest.h"

#include <cstddef>
#include <string>

struct row_record {
    std::string directory; // where relative entries are found and commands run
    bool has_column[column_count] = {};
    std::array<std::string, column_count> field;
};

// The line, with its line end.
std::string encode_row_record(const row_record &record);

// Reads one line (without its line end); false when it is not such a line.
bool decode_row_record(const char *line, std::size_t size, row_record *record);

#endif
