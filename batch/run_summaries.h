// The run's summaries over the reports of the rows that succeeded, in
// manifest order and named by their labels: summary.txt (with plot.svg),
// summary.csv, summary.json and frames.csv, each written by vqmeter-summary
// into a directory of the run and renamed into OUTDIR together, so that OUTDIR
// never holds a summary of some other set of rows.
#ifndef VQMETER_BATCH_RUN_SUMMARIES_H
#define VQMETER_BATCH_RUN_SUMMARIES_H

#include <string>
#include <vector>

// `report_names` are the reports in OUTDIR, a label's each (LABEL.psnr, or
// LABEL.json from vqmeter-score). False, with the reason in `problem`, when
// vqmeter-summary failed or a summary could not be put in place; the
// summaries are then removed.
bool write_summaries(const std::string &outdir, const std::vector<std::string> &labels,
                     const std::vector<std::string> &report_names,
                     const std::string &summary_program, std::string *problem);

void remove_summaries(const std::string &outdir);

#endif
