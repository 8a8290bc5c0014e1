// The sidecar beside each report, OUTDIR/LABEL.meta.json: what the manifest
// says of the row beyond its pair (its bitrate, the curve and the source it
// belongs to), which vqmeter-summary finds by the report's name (LABEL.psnr
// with its extension replaced by .meta.json). One JSON object:
//
//   {"label": string, "config": string|null, "clip": string|null,
//    "fps": number|null, "bitrate_kbps": number|null,
//    "encoded": string|null, "encoded_bytes": integer|null, "frames": integer}
//
// Names are written as vqmeter-summary writes them (json_name): a byte that
// is not part of a well-formed UTF-8 character as \xHH, a backslash doubled.
#ifndef VQMETER_BATCH_ROW_META_H
#define VQMETER_BATCH_ROW_META_H

#include <string>

struct row_meta {
    std::string label;
    bool has_config = false, has_clip = false, has_fps = false, has_bitrate = false,
         has_encoded = false;
    std::string config, clip, encoded;
    double fps = 0;
    double bitrate_kbps = 0;
    long long encoded_bytes = 0; // with has_encoded
    long long frames = 0;        // the report's
};

// kbit/s of a file of `bytes` that holds `frames` frames at `fps` frames a
// second: bytes * 8 / 1000 bits over frames / fps seconds. A kbit is 1,000 bits.
double bitrate_of_file(long long bytes, long long frames, double fps);

// The sidecar's text (one line).
std::string format_row_meta(const row_meta &meta);

// The frame count a sidecar's text records; false when the text is not a
// sidecar.
bool frames_in_row_meta(const std::string &text, long long *frames);

#endif
