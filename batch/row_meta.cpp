/*
 * Writes a row's sidecar as one line of ordered JSON, reads its frame count back, and computes a
 * bitrate from a file's size.
 */
#include "row_meta.h"
#include "shown_text.h"

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::ordered_json;

// A missing value is written as null rather than left out, so every key always appears.
json name_or_null(bool has, const std::string &name) {
    return has ? json(json_name(name)) : json(nullptr);
}

} // namespace

double bitrate_of_file(long long bytes, long long frames, double fps) {
    const double seconds = static_cast<double>(frames) / fps;
    // For example, 1,000,000 bytes holding 250 frames at 25 fps last 10 seconds, which gives
    // 8,000,000 / 1000 / 10 = 800 kbit/s.
    return static_cast<double>(bytes) * 8.0 / 1000.0 / seconds;
}

std::string format_row_meta(const row_meta &meta) {
    // ordered_json keeps keys in insertion order, so the text follows the order of the assignments
    // below.
    json object = json::object();
    object["label"] = json_name(meta.label);
    object["config"] = name_or_null(meta.has_config, meta.config);
    object["clip"] = name_or_null(meta.has_clip, meta.clip);
    object["fps"] = meta.has_fps ? json(meta.fps) : json(nullptr);
    object["bitrate_kbps"] = meta.has_bitrate ? json(meta.bitrate_kbps) : json(nullptr);
    object["encoded"] = name_or_null(meta.has_encoded, meta.encoded);
    object["encoded_bytes"] = meta.has_encoded ? json(meta.encoded_bytes) : json(nullptr);
    object["frames"] = meta.frames;
    return object.dump() + "\n";
}

bool frames_in_row_meta(const std::string &text, long long *frames) {
    // Parsing with exceptions off turns bad text into a discarded value instead of throwing.
    const json object = json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return false;
    const auto found = object.find("frames");
    // A non-integer number such as 12.5 is refused here, and a negative count is refused on
    // return.
    if (found == object.end() || !found->is_number_integer())
        return false;
    *frames = found->get<long long>();
    return *frames >= 0;
}
