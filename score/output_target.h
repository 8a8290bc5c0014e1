// Where vqmeter-score's output goes, and how, so that no run destroys a file
// or leaves one that looks complete when it is not: every POSIX call the tool
// makes for its output is in output_target.cpp.
//
// - A regular file (or a path that does not exist yet) is written to a
//   temporary file beside it and renamed over it only once the run has
//   succeeded; a failed run leaves it as it was.
// - Standard output that is a regular file (a shell's redirection) is written
//   to an unnamed temporary file first and copied there on success.
// - Anything else (a pipe, a FIFO, a terminal, a device) is written as the
//   run goes; a failed run ends with status 1, never claiming success.
#ifndef VQMETER_SCORE_OUTPUT_TARGET_H
#define VQMETER_SCORE_OUTPUT_TARGET_H

#include <cstdio>
#include <string>

enum output_way { output_renamed, output_copied, output_streamed };

struct output_target {
    std::string path; // as given; "-" for standard output
    output_way way = output_streamed;
    std::string final_path; // output_renamed: the file renamed over (links followed)
    std::string temporary;  // output_renamed: the temporary file, once made
    int fd = -1;            // where the text goes first
    std::FILE *stream = nullptr;
};

// Whether `path` ("-": standard output) is the same file as one of the open
// inputs, or cannot be examined: such an output is refused.
bool output_is_an_input(const std::string &path, const int *inputs, int count);

// Opens the output; false with the reason in *why.
bool open_output(const std::string &path, output_target *out, std::string *why);

// Whether a pipe or FIFO output has lost its reader, so that the run can stop
// at once instead of scoring on.
bool output_closed(const output_target &out);

// Makes the output final (flushes, renames, copies); false with the reason.
bool commit_output(output_target *out, std::string *why);

// Drops what a failed run wrote where it can (a temporary file).
void abandon_output(output_target *out);

// A broken pipe is then a write error to report, not a signal that ends the run.
void ignore_broken_pipes();

#endif
