// Every kind of per-frame file the summary reads, told apart by its content
// whatever its name: vqmeter's reports, vqmeter-score's JSON and CSV, and
// ffmpeg's psnr and ssim stats files.
#ifndef VQMETER_SUMMARY_ANY_REPORT_H
#define VQMETER_SUMMARY_ANY_REPORT_H

#include "report_reader.h"

#include <cstdio>
#include <string>
#include <vector>

// Reads `stream` (named `file` in messages) as whichever kind it is, hands
// every frame to `visit` and says in `reading` what the file was and what
// its frames carry. Each kind is read strictly: a line or value that its
// writer could not have written is refused, naming the file and the line.
// A vqmeter-score JSON or CSV of more than one distorted sequence is refused
// too: `reading` could not tell their frames apart.
read_status read_any_report(std::FILE *stream, const std::string &file, frame_visitor visit,
                            void *context, report_reading *reading, std::string *message);

// The same, but a vqmeter-score JSON or CSV may hold several distorted
// sequences (one reference against a ladder of encodes): each frame carries
// its sequence's index (from 0, in the order the file lists them) in
// frame_line::sequence, and `readings` gets one entry per sequence, in that
// order, with its own frame count and distorted file's name. Every other
// kind of file is one sequence. Sequences may differ in length. `readings`
// holds at least one entry, also after a failure.
read_status read_any_sequences(std::FILE *stream, const std::string &file, frame_visitor visit,
                               void *context, std::vector<report_reading> *readings,
                               std::string *message);

// The readers of the other kinds, given the bytes already taken from the
// stream (`prefix`). The two of vqmeter-score's outputs take several
// sequences only when `several` is set.
read_status read_ffmpeg_log(std::FILE *stream, const std::string &file, const std::string &prefix,
                            frame_visitor visit, void *context, report_reading *reading,
                            std::string *message);
read_status read_score_csv(std::FILE *stream, const std::string &file, const std::string &prefix,
                           bool several, frame_visitor visit, void *context,
                           std::vector<report_reading> *readings, std::string *message);
read_status read_score_json(std::FILE *stream, const std::string &file, const std::string &prefix,
                            bool several, frame_visitor visit, void *context,
                            std::vector<report_reading> *readings, std::string *message);

// Reads the stream line by line in constant memory (a CR before the line end
// tolerated) and hands each line to `take`, which returns false with `why`
// to stop. For the line-based readers.
typedef bool (*line_taker)(const char *begin, const char *end, long long line_number, void *context,
                           std::string *why);
read_status read_lines(std::FILE *stream, const std::string &file, const std::string &prefix,
                       const char *kind, line_taker take, void *context, std::string *message);

#endif
