// Opening the report: never over one of the inputs, never read back.
#ifndef VQMETER_REPORT_FILE_H
#define VQMETER_REPORT_FILE_H

#include <cstdio>

// True when `path` names the same file as one of the open descriptors
// `first` and `second` (same device and inode, links followed), or when `path`
// exists but what it names cannot be found out: emptying the report must never
// destroy an input, whatever path, link, device or pipe leads to it.
bool report_names_an_input(const char *path, int first, int second);

// Creates or empties the report for writing only ("w"): a pipe or FIFO report
// gets its bytes and nothing else, and a FIFO waits here for its reader. A
// reader that goes away fails the next write (EPIPE) instead of killing the
// tool with SIGPIPE, so the run ends with its own message and status.
std::FILE *open_report(const char *path);

#endif
