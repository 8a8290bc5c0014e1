// What a report does not say about its encode: the bitrate, the curve
// (config) and source (clip) it belongs to. vqmeter-batch writes it beside
// each report as a sidecar, REPORT with its extension replaced by .meta.json:
//   {"label": string, "config": string|null, "clip": string|null,
//    "fps": number|null, "bitrate_kbps": number|null, "encoded": string|null,
//    "encoded_bytes": integer|null, "frames": integer}
#ifndef VQMETER_SUMMARY_SIDECAR_H
#define VQMETER_SUMMARY_SIDECAR_H

#include <limits>
#include <string>

struct encode_info {
    std::string sidecar; // the sidecar's path, empty when there was none
    std::string label;   // empty when none
    bool has_config = false;
    std::string config;
    bool has_clip = false;
    std::string clip;
    double fps = std::numeric_limits<double>::quiet_NaN();
    double bitrate_kbps = std::numeric_limits<double>::quiet_NaN();
    bool has_encoded = false;
    std::string encoded;
    long long encoded_bytes = -1;
    long long frames = -1;
};

// REPORT with its final extension replaced by .meta.json, or REPORT.meta.json
// when its file name has no extension.
std::string sidecar_path(const std::string &report);

enum sidecar_status { sidecar_absent, sidecar_read, sidecar_bad };

// Reads the sidecar of `report` if there is one. A sidecar that exists but
// cannot be read, or is not exactly the format above (a missing, unknown or
// repeated key, a value of the wrong type, a rate, size or count that cannot
// be), is sidecar_bad with `message` naming it.
sidecar_status read_sidecar(const std::string &report, encode_info *info, std::string *message);

// The bitrate in kbit/s (a kbit is 1,000 bits): bitrate_kbps when given,
// otherwise the encoded size over the report's duration, `frames` / fps.
// Not-a-number when neither can be had.
double bitrate_of(const encode_info &info, long long frames);

#endif
