// Scoring one pair whose entries may be commands: each command runs under
// sh -c with its standard output in a pipe to this process, which counts
// every byte and passes it on to the scoring program through a second pipe.
// vqmeter reads ahead, so what it left unread cannot tell a decode one frame
// too long; the count can. When the scorer is done, the rest of each decode
// is read to its end (and counted), so that its length and status are known.
//
// A decode is stopped as soon as it has written more bytes than the other
// input holds (a file's size, or the other decode's total once it ended): a
// `|cat /dev/zero` row fails at once instead of filling a disk or running
// forever. The whole scoring has a deadline, and a stop signal ends it; every
// program it started is stopped with it, process group and all.
#ifndef VQMETER_BATCH_DECODE_PUMP_H
#define VQMETER_BATCH_DECODE_PUMP_H

#include "child_process.h"

#include <string>
#include <vector>

struct scored_input {
    bool command = false;
    std::string entry;    // a file's path, or the command (the text after |)
    long long bytes = -1; // a file's size, which bounds a decode on the other side
};

struct scoring_setup {
    // The scorer's command line is argv_before, the two inputs (a file's path,
    // or /dev/fd/N for a decode), then argv_after. For vqmeter:
    // {vqmeter, W, H} and {REPORT}.
    std::vector<std::string> argv_before;
    std::vector<std::string> argv_after;
    scored_input inputs[2];
    std::string shell = "/bin/sh";
    long long deadline_ms = -1;
};

// What the programs say is kept in memory, never on OUTDIR's disk, which may
// be the full disk the row fails on.
const std::size_t kept_output = 4 * 1024 * 1024;

struct scoring_result {
    std::string start_error;   // a program that could not be started, with why
    std::string scorer_output; // its standard output and error (the first 64 KiB)
    std::string decode_errors; // the commands' standard error (the last kept_output bytes)
    child_status scorer;
    child_status decoder[2];      // of a command input
    bool stopped_decoder[2] = {}; // stopped by this process, its status says nothing
    long long decoded_bytes[2] = {0, 0};
    bool too_long[2] = {};         // stopped for writing more than the other input holds
    long long limit[2] = {-1, -1}; // the bytes it was held to, for the message
    bool timed_out = false;
    int stop_signal = 0; // the signal that ended it, or 0
};

void run_scoring(const scoring_setup &setup, scoring_result *result);

#endif
