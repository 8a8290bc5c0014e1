#include "report_check.h"
#include "batch_files.h"
#include "report_reader.h"
#include "row_meta.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void ignore_frame(const frame_line &, void *) {}

} // namespace

bool check_report(const std::string &path, long long expected_frames,
                  const std::string &expected_from, long long *frames, std::string *problem) {
    std::FILE *stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        *problem = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    report_reading reading;
    std::string message;
    const read_status status =
        read_report_stream(stream, path, ignore_frame, nullptr, &reading, &message);
    std::fclose(stream);
    *frames = reading.frames;
    if (status == read_unreadable) {
        *problem = "cannot be read: " + message;
        return false;
    }
    if (status == read_bad_line) {
        *problem = "is not as vqmeter writes one: " + message;
        return false;
    }
    if (reading.frames == 0) {
        *problem = "has no frames";
        return false;
    }
    if (!reading.has_trailer) {
        *problem = "has no trailer after its " + std::to_string(reading.frames) +
                   " frames (it was cut short)";
        return false;
    }
    if (expected_frames >= 0 && reading.frames != expected_frames) {
        *problem = "has " + std::to_string(reading.frames) + " frames, but " + expected_from + " " +
                   std::to_string(expected_frames);
        return false;
    }
    return true;
}

bool check_finished_row(const std::string &outdir, const std::string &label, std::string *problem) {
    std::string meta;
    int error = 0;
    long long recorded = 0;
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
    if (!check_report(outdir + "/" + label + ".psnr", recorded, label + ".meta.json records",
                      &frames, &why)) {
        *problem = label + ".psnr " + why;
        return false;
    }
    return true;
}
