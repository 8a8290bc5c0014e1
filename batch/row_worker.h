// One row of a run, as GNU parallel starts it on whichever host: read the row
// from OUTDIR/joblog.rows, probe its files, score it (decoding its commands
// with their bytes counted and a time limit), check the report, and record
// the outcome in OUTDIR: LABEL.psnr with LABEL.meta.json, or LABEL.failed.
// No name or status passes through a shell on the way; only a |command
// entry is run by sh, by design.
#ifndef VQMETER_BATCH_ROW_WORKER_H
#define VQMETER_BATCH_ROW_WORKER_H

#include <string>

struct row_job {
    long long row = 0;       // 1-based, as in the manifest's rows
    std::string outdir;      // absolute
    long long timeout_s = 0; // --row-timeout; 0 for none
    bool no_commands = false;
};

// The job's exit status.
const int row_succeeded = 0;
const int row_failed = 1;            // the reason is in LABEL.failed
const int row_not_started = 2;       // the job could not find its row
const int row_failed_unrecorded = 3; // failed, and LABEL.failed could not be written

// Runs the row; returns the job's exit status (128 + N after signal N).
int run_row(const row_job &job);

#endif
