// Whether a report is whole: every line a frame line as vqmeter writes it,
// numbered from 0, then the trailer (two empty lines), and as many frames as
// the inputs hold; for a row vqmeter-score scored, its JSON whole, with as
// many frames. A report cut short by a full disk, or by a run that was
// killed, has no trailer or too few frames, and never passes as a result.
#ifndef VQMETER_BATCH_REPORT_CHECK_H
#define VQMETER_BATCH_REPORT_CHECK_H

#include <string>

// Reads the report at `path`. `expected_frames` -1 takes any number but 0;
// `expected_from` says where the expected number comes from ("the inputs
// hold"). On a fault, `problem` says what is wrong ("has no trailer (it was
// cut short)"), in words that follow the report's name.
bool check_report(const std::string &path, long long expected_frames,
                  const std::string &expected_from, long long *frames, std::string *problem);

// The same for vqmeter-score's JSON, read as vqmeter-summary reads it: the
// whole document, every frame, frames_scored equal to the frames listed.
bool check_score_report(const std::string &path, long long expected_frames,
                        const std::string &expected_from, long long *frames, std::string *problem);

// Whether LABEL.json may be a row's report: not for the label summary
// (summary.json is the run's) nor one ending in .meta (x.meta.json is row x's
// sidecar). vqmeter-score's rows are refused such labels, and LABEL.json is
// never read or removed as their report.
bool json_report_allowed(const std::string &label);

// The report a finished row left in OUTDIR: "LABEL.json" where vqmeter-score
// scored it, else "LABEL.psnr".
std::string finished_report(const std::string &outdir, const std::string &label);

// A row a run finished: OUTDIR/LABEL.psnr (or LABEL.json) whole, with the frame count its
// sidecar OUTDIR/LABEL.meta.json recorded when the row succeeded.
bool check_finished_row(const std::string &outdir, const std::string &label, std::string *problem);

#endif
