// The summary in the three forms a person or a script asks for.
#ifndef VQMETER_SUMMARY_SUMMARY_OUTPUT_H
#define VQMETER_SUMMARY_SUMMARY_OUTPUT_H

#include "report_figures.h"
#include "sidecar.h"

#include <string>
#include <vector>

struct report_summary {
    std::string file;
    std::string label; // what tables, legends and exports call the report
    long long frames = 0;
    bool has_trailer = false;
    report_figures figures;
    report_reading reading; // what kind of file it was and what its frames carry
    encode_info encode;     // from its sidecar and the command line
    double kbps = NAN;      // its bitrate, when that is known
    // A file may hold several distorted sequences (vqmeter-score's output for
    // a ladder): which one this report is, from 0, and how many there are.
    long long sequence = 0;
    long long sequences = 1;
};

report_summary summarise(const report_data &report);

// What messages and tooltips call a report: its file, or FILE#N (N from 1)
// for a sequence of a file of several.
std::string report_name(const report_summary &summary);

// One block per report, aligned for reading; infinite figures read "inf" and
// figures no frame defines read "-".
std::string format_text(const std::vector<report_summary> &summaries);

// Reports side by side, a row each: label, frames, the planes' global PSNRs,
// psnr_yuv, the lowest Y PSNR and the largest PPE of any plane, each with
// the first frame that has it. PSNRs read as in format_text.
std::string format_comparison(const std::vector<report_summary> &summaries);

// A header row, then one row per report and plane; "inf" for infinite figures
// and an empty field for undefined ones, which spreadsheets and pandas read as
// infinity and missing.
std::string format_csv(const std::vector<report_summary> &summaries);

// {"reports":[...]}, with infinite and undefined figures as null: JSON has no
// number for them, and infinite_frames and empty_frames say which it was.
// `extra_key`, when not empty, adds that key after "reports" with
// `extra_object`, a JSON object's text, as its value.
std::string format_json(const std::vector<report_summary> &summaries,
                        const std::string &extra_key = std::string(),
                        const std::string &extra_object = std::string());

// A file name or label as format_json writes it, unquoted.
std::string json_text(const std::string &name);

// A field of a CSV row: as it is, or quoted as RFC 4180 quotes it; one that
// starts with =, +, - or @ is quoted with a ' before it, so that a spreadsheet
// shows it as text rather than running it as a formula.
std::string csv_field(const std::string &text);

// A file name, label or message as a terminal or text file may show it: each
// byte that is a control character (an escape sequence's ESC, a CR that would
// overwrite the line) or not part of well-formed UTF-8 is written as \xHH,
// and a backslash as two, so no name can move the cursor or pass for another.
std::string shown(const std::string &text);

// A file name or label as a quoted JSON string, with its bytes written as
// format_json writes them.
std::string json_string(const std::string &name);

#endif
