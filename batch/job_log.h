// GNU parallel's job log (OUTDIR/joblog): a header line, then one line per
// job run, tab-separated: Seq, Host, Starttime, JobRuntime, Send, Receive,
// Exitval, Signal, Command. Seq is the row's number; a row run again (by
// --resume) has a line for each run.
#ifndef VQMETER_BATCH_JOB_LOG_H
#define VQMETER_BATCH_JOB_LOG_H

#include <string>
#include <vector>

struct job_outcome {
    bool ran = false; // the row has a line
    int exit_value = 0;
    int signal = 0;         // of its last line
    bool succeeded = false; // any of its lines (as parallel --resume-failed reads them)
};

// The outcome of rows 1..rows (index 0 unused). False when a line is not a
// job log line.
bool read_job_log(const std::string &text, long long rows, std::vector<job_outcome> *outcomes);

// The job log without the lines that record a success of a row marked in
// `redo` (index = row number), so that parallel --resume-failed runs those
// rows again.
std::string job_log_without_successes(const std::string &text, const std::vector<bool> &redo);

#endif
