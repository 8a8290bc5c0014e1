/*
 * Checks that a row's report is whole and holds the expected number of frames, and finds which
 * report a finished row left. Both public checks run check_reading, which differs by report kind
 * in three ways: the reader it calls, whether the source must be vqmeter-score's JSON, and whether
 * a trailer is required. check_finished_row takes the frame count recorded in the row's sidecar,
 * picks LABEL.json or LABEL.psnr through finished_report, and holds that report to the recorded
 * count.
 */
#include "report_check.h"
#include "any_report.h"
#include "batch_files.h"
#include "report_reader.h"
#include "row_meta.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The readers count the frames themselves, so each frame line is discarded here.
void ignore_frame(const frame_line &, void *) {}

// Reads the report at `path`, vqmeter's or vqmeter-score's JSON, and holds
// it to what a row's report must be.
bool check_reading(const std::string &path, bool vqmeter_report, long long expected_frames,
                   const std::string &expected_from, long long *frames, std::string *problem) {
    std::FILE *stream = std::fopen(path.c_str(), "rb");
    // errno is read straight after fopen fails, before any other call can change it.
    if (stream == nullptr) {
        *problem = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    report_reading reading;
    std::string message;
    // vqmeter-score's JSON is read as the summary reads it: the whole
    // document, strictly, its frames_scored held to the frames it lists.
    const read_status status =
        vqmeter_report ? read_report_stream(stream, path, ignore_frame, nullptr, &reading, &message)
                       : read_any_report(stream, path, ignore_frame, nullptr, &reading, &message);
    // The stream is closed before the status is looked at, so every return below has already
    // released it.
    std::fclose(stream);
    *frames = reading.frames;
    // *frames is filled before any check can fail, so a caller can tell a report with no frames
    // from one with some.
    if (status == read_unreadable) {
        *problem = "cannot be read: " + message;
        return false;
    }
    if (status == read_bad_line) {
        *problem = (vqmeter_report ? "is not as vqmeter writes one: "
                                   : "is not whole, or not as vqmeter-score writes its JSON: ") +
                   message;
        return false;
    }
    // read_any_report also accepts other kinds of report; reading.source names the kind that was
    // found.
    if (!vqmeter_report && reading.source != "vqmeter-score json") {
        *problem = "is not vqmeter-score's JSON but a " + reading.source + " file";
        return false;
    }
    if (reading.frames == 0) {
        *problem = "has no frames";
        return false;
    }
    // Only vqmeter's reports carry a trailer, so only they are refused for lacking one.
    if (vqmeter_report && !reading.has_trailer) {
        *problem = "has no trailer after its " + std::to_string(reading.frames) +
                   " frames (it was cut short)";
        return false;
    }
    // An expected count of -1 skips this check. Otherwise, with 249 frames read and 250 expected,
    // the problem reads "has 249 frames, but the inputs hold 250".
    if (expected_frames >= 0 && reading.frames != expected_frames) {
        *problem = "has " + std::to_string(reading.frames) + " frames, but " + expected_from + " " +
                   std::to_string(expected_frames);
        return false;
    }
    return true;
}

} // namespace

bool check_report(const std::string &path, long long expected_frames,
                  const std::string &expected_from, long long *frames, std::string *problem) {
    return check_reading(path, true, expected_frames, expected_from, frames, problem);
}

bool check_score_report(const std::string &path, long long expected_frames,
                        const std::string &expected_from, long long *frames, std::string *problem) {
    return check_reading(path, false, expected_frames, expected_from, frames, problem);
}

bool json_report_allowed(const std::string &label) {
    // "summary" and "a.meta" are refused. A label that is exactly ".meta" passes, because its size
    // must exceed 5.
    return label != "summary" &&
           !(label.size() > 5 && label.compare(label.size() - 5, 5, ".meta") == 0);
}

std::string finished_report(const std::string &outdir, const std::string &label) {
    // The JSON report is chosen only when the label allows it and LABEL.json exists. Otherwise the
    // answer is LABEL.psnr even if that file is absent, and the later check reports it as
    // unreadable.
    return json_report_allowed(label) && exists_or_is_link(outdir + "/" + label + ".json")
               ? label + ".json"
               : label + ".psnr";
}

bool check_finished_row(const std::string &outdir, const std::string &label, std::string *problem) {
    std::string meta;
    int error = 0;
    long long recorded = 0;
    // The sidecar is read first, because the frame count it records becomes the count the report
    // is held to.
    if (!read_whole_file(outdir + "/" + label + ".meta.json", &meta, &error)) {
        *problem = label + ".meta.json cannot be read: " + std::strerror(error);
        return false;
    }
    if (!frames_in_row_meta(meta, &recorded)) {
        *problem = label + ".meta.json is not a sidecar the batch writes";
        return false;
    }
    long long frames = 0;
    std::string why;
    const std::string report = finished_report(outdir, label);
    // The report's extension decides which checker runs; both have the same signature.
    const bool json = report.size() > 5 && report.compare(report.size() - 5, 5, ".json") == 0;
    // The phrase names the sidecar in the message, as in "x.psnr has 10 frames, but x.meta.json
    // records 12".
    if (!(json ? check_score_report : check_report)(outdir + "/" + report, recorded,
                                                    label + ".meta.json records", &frames, &why)) {
        *problem = report + " " + why;
        return false;
    }
    return true;
}
