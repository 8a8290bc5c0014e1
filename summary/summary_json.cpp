// The JSON form, kept apart so that only this file depends on the JSON library.
#include "summary_output.h"
#include "utf8.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::ordered_json;

// NaN and both infinities become null. psnr_yuv and psnr_avg add an _infinite flag so that a
// reader can still tell them apart.
json number_or_null(double value) {
    return std::isfinite(value) ? json(value) : json(nullptr);
}

// Negative values mark an undefined count or frame index and become null.
json whole_or_null(long long value) {
    return value < 0 ? json(nullptr) : json(value);
}

// ordered_json keeps insertion order, so dump writes the keys in exactly this order.
json plane_object(const plane_figures &f) {
    json plane = json::object();
    plane["frames"] = f.frames;
    plane["psnr_mean"] = number_or_null(f.psnr_mean);
    plane["psnr_global"] = number_or_null(f.psnr_global);
    plane["psnr_min"] = number_or_null(f.psnr_min);
    plane["psnr_min_frame"] = whole_or_null(f.psnr_min_frame);
    plane["ppe_max"] = whole_or_null(f.ppe_max);
    plane["ppe_max_frame"] = whole_or_null(f.ppe_max_frame);
    plane["infinite_frames"] = f.infinite_frames;
    plane["empty_frames"] = f.empty_frames;
    plane["psnr_max"] = number_or_null(f.psnr_max);
    plane["psnr_max_frame"] = whole_or_null(f.psnr_max_frame);
    plane["psnr_hmean"] = number_or_null(f.psnr_hmean);
    return plane;
}

// A file name (or a label, which may come from one) is any string of bytes, a
// JSON string only Unicode text: see vqmeter::escaped_name.
std::string json_file_name(const std::string &name) {
    return vqmeter::escaped_name(name);
}

} // namespace

// json::parse throws on extra_object text that is not JSON, and the exception passes out of this
// function. Because document is ordered, the extra key always follows "reports".
std::string format_json(const std::vector<report_summary> &summaries, const std::string &extra_key,
                        const std::string &extra_object) {
    json reports = json::array();
    for (const report_summary &s : summaries) {
        json report = json::object();
        report["file"] = json_file_name(s.file);
        report["label"] = json_file_name(s.label);
        report["frames"] = s.frames;
        report["trailer"] = s.has_trailer;
        report["planes"] = json::object();
        report["planes"]["y"] = plane_object(s.figures.planes[0]);
        report["planes"]["u"] = plane_object(s.figures.planes[1]);
        report["planes"]["v"] = plane_object(s.figures.planes[2]);
        // null alone cannot tell infinite from undefined; the flag beside it can.
        report["psnr_yuv"] = number_or_null(s.figures.psnr_yuv);
        // std::isinf is true for either sign, so this flag is what separates an infinite null from
        // an undefined one.
        report["psnr_yuv_infinite"] = std::isinf(s.figures.psnr_yuv);
        report["psnr_avg"] = number_or_null(s.figures.psnr_avg);
        report["psnr_avg_infinite"] = std::isinf(s.figures.psnr_avg);
        // What the sidecar or the command line said of the encode.
        report["config"] =
            s.encode.has_config ? json(json_file_name(s.encode.config)) : json(nullptr);
        report["clip"] = s.encode.has_clip ? json(json_file_name(s.encode.clip)) : json(nullptr);
        report["bitrate_kbps"] = number_or_null(s.kbps);
        report["sidecar"] =
            s.encode.sidecar.empty() ? json(nullptr) : json(json_file_name(s.encode.sidecar));
        // What the file was: its PSNRs' printed decimals (null: in full).
        report["source"] = s.reading.source;
        // A value of 0 or less means the PSNRs were printed in full, so it is written as null.
        report["psnr_decimals"] =
            s.reading.psnr_decimals > 0 ? json(s.reading.psnr_decimals) : json(nullptr);
        // Only components whose mean is defined get an entry; the fourth, "all", takes its mean
        // from ssim_all_mean but its min and min_frame from index 3. A report without SSIM gets
        // "ssim": null rather than an empty object.
        if (s.reading.has_ssim) {
            json ssim = json::object();
            const char *const keys[4] = {"y", "u", "v", "all"};
            for (int k = 0; k < 4; ++k) {
                const double mean = k < 3 ? s.figures.ssim_mean[k] : s.figures.ssim_all_mean;
                if (std::isnan(mean))
                    continue;
                ssim[keys[k]] = {{"mean", mean},
                                 {"min", s.figures.ssim_min[k]},
                                 {"min_frame", s.figures.ssim_min_frame[k]}};
            }
            report["ssim"] = ssim;
        } else {
            report["ssim"] = nullptr;
        }
        reports.push_back(report);
    }
    json document = json::object();
    document["reports"] = reports;
    if (!extra_key.empty())
        document[extra_key] = json::parse(extra_object);
    // dump(2) indents by two spaces; the trailing newline ends the output as a text file.
    return document.dump(2) + "\n";
}

// dump adds the surrounding quotes and JSON escapes to the already converted name.
std::string json_string(const std::string &name) {
    return json(json_file_name(name)).dump();
}

std::string json_text(const std::string &name) {
    return json_file_name(name);
}
