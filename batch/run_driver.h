// A whole run: the manifest read and checked, OUTDIR locked, the rows handed
// to GNU parallel (one job of vqmeter-batch-row per row), each row's outcome
// checked, the failures listed and the summaries written. The shell script
// vqmeter-batch reads the command line and starts this; no label, path or
// status of a row passes through a shell or a text tool.
#ifndef VQMETER_BATCH_RUN_DRIVER_H
#define VQMETER_BATCH_RUN_DRIVER_H

#include <string>

struct run_options {
    std::string manifest;
    std::string outdir;
    std::string worker;       // the path GNU parallel runs each row's job by
    std::string jobs;         // -j; "" for one per core
    std::string sshloginfile; // "" for this machine only
    bool resume = false;
    bool no_commands = false;
    long long row_timeout_s = 0; // 0 for none
};

// Returns the exit status: 0 every row scored and summarised, 1 a row failed
// or a summary could not be written, 2 nothing was run, 128 + N after signal N.
int run_batch(const run_options &options);

#endif
