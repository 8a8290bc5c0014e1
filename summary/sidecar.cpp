/*
 * Reads and checks the JSON sidecar that sits beside a report, and derives a bitrate from it.
 * read_sidecar finds the path with sidecar_path and loads at most largest_sidecar bytes through
 * read_small_file. It hands the text to parse_sidecar, which rejects repeated, missing and unknown
 * keys before the take_ helpers check each value's type and range. Results land in a local
 * encode_info that is copied out only when every check passes. bitrate_of then prefers the stated
 * bitrate and otherwise works one out from size, frame rate and a frame count.
 */
#include "sidecar.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace {

using json = nlohmann::json;

// 1 MiB, that is 1,048,576 bytes; a larger file is refused rather than parsed.
const std::size_t largest_sidecar = 1 << 20;

// Always returns false, so a check can end with it; message gets the path with the reason in
// brackets.
bool bad(const std::string &path, const std::string &why, std::string *message) {
    *message = path + ": not a report's sidecar (" + why + ")";
    return false;
}

// The text of a small file, or false with errno set; a missing file is told
// apart by `missing`.
bool read_small_file(const std::string &path, std::string *text, bool *missing) {
    *missing = false;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *missing = errno == ENOENT || errno == ENOTDIR;
        return false;
    }
    // One byte more than the limit is asked for so that an oversized file shows itself. A
    // 1,048,577-byte file fills the block and fails with EFBIG, while one of exactly 1,048,576
    // bytes is accepted.
    std::vector<char> block(largest_sidecar + 1);
    const std::size_t got = std::fread(block.data(), 1, block.size(), f);
    const bool failed = std::ferror(f) != 0;
    // errno is saved before fclose, which may change it, and restored so the caller's strerror
    // names the read error.
    const int error = errno;
    std::fclose(f);
    if (failed) {
        errno = error;
        return false;
    }
    if (got > largest_sidecar) {
        errno = EFBIG;
        return false;
    }
    text->assign(block.data(), got);
    return true;
}

// A null with nullable set clears present and leaves out as it was; a null that is not nullable
// fails like any other non-string.
bool take_string(const json &value, const char *key, bool nullable, bool *present, std::string *out,
                 std::string *why) {
    if (value.is_null() && nullable) {
        *present = false;
        return true;
    }
    if (!value.is_string()) {
        *why = std::string("\"") + key + "\" must be a string" + (nullable ? " or null" : "");
        return false;
    }
    *present = true;
    *out = value.get<std::string>();
    return true;
}

// A number above zero and finite, or null.
bool take_positive(const json &value, const char *key, double *out, std::string *why) {
    // Null leaves out unchanged, so it keeps the caller's default (NaN in encode_info). The !(x >
    // 0) form also refuses 0 and -0, and JSON integers pass after conversion to double.
    if (value.is_null())
        return true;
    if (!value.is_number() || !(value.get<double>() > 0) || !std::isfinite(value.get<double>())) {
        *why = std::string("\"") + key + "\" must be a number above 0 or null";
        return false;
    }
    *out = value.get<double>();
    return true;
}

bool take_count(const json &value, const char *key, bool nullable, long long *out,
                std::string *why) {
    // A nullable null leaves out at its default (-1 in encode_info). Only JSON integers pass: 250
    // is accepted, while 250.0 and -1 are not.
    if (value.is_null() && nullable)
        return true;
    if (!value.is_number_integer() || (value.is_number_integer() && value.get<long long>() < 0)) {
        *why = std::string("\"") + key + "\" must be a whole number of at least 0" +
               (nullable ? " or null" : "");
        return false;
    }
    *out = value.get<long long>();
    return true;
}

bool parse_sidecar(const std::string &text, encode_info *info, std::string *why) {
    // A key given twice would otherwise quietly take its last value.
    std::vector<std::set<std::string>> keys_seen;
    bool repeated = false;
    std::string repeated_key;
    // nlohmann reports object_start with the depth outside the object and each key with the depth
    // inside it, hence depth - 1. For {"a":{"b":1},"a":2}, "a" goes in set 0, the inner object
    // clears set 1 for "b", and the second "a" fails to insert into set 0. Only the first repeat
    // is kept.
    const json::parser_callback_t watch = [&](int depth, json::parse_event_t event,
                                              json &parsed) -> bool {
        if (event == json::parse_event_t::object_start) {
            keys_seen.resize(static_cast<std::size_t>(depth) + 1);
            keys_seen[static_cast<std::size_t>(depth)].clear();
        } else if (event == json::parse_event_t::key) {
            auto &seen = keys_seen[static_cast<std::size_t>(depth) - 1];
            if (!seen.insert(parsed.get<std::string>()).second && !repeated) {
                repeated = true;
                repeated_key = parsed.get<std::string>();
            }
        }
        return true;
    };
    json doc;
    try {
        doc = json::parse(text, watch);
    } catch (const json::exception &e) {
        // A parse error, or a number past what a double holds.
        *why = "not JSON: " + std::string(e.what());
        return false;
    }
    if (repeated) {
        *why = "\"" + repeated_key + "\" given twice";
        return false;
    }
    if (!doc.is_object()) {
        *why = "not a JSON object";
        return false;
    }
    // All eight keys must appear, the nullable ones as an explicit null; the loop after this one
    // refuses any other key.
    static const char *const keys[] = {"label",        "config",  "clip",          "fps",
                                       "bitrate_kbps", "encoded", "encoded_bytes", "frames"};
    for (const char *key : keys) {
        if (!doc.contains(key)) {
            *why = std::string("no \"") + key + "\"";
            return false;
        }
    }
    for (const auto &item : doc.items()) {
        bool known = false;
        for (const char *key : keys)
            known = known || item.key() == key;
        if (!known) {
            *why = "unknown key \"" + item.key() + "\"";
            return false;
        }
    }
    bool has_label = false;
    // The || chain stops at the first failure, so why holds that value's reason alone; values are
    // checked in this order, not in file order.
    if (!take_string(doc["label"], "label", false, &has_label, &info->label, why) ||
        !take_string(doc["config"], "config", true, &info->has_config, &info->config, why) ||
        !take_string(doc["clip"], "clip", true, &info->has_clip, &info->clip, why) ||
        !take_string(doc["encoded"], "encoded", true, &info->has_encoded, &info->encoded, why) ||
        !take_positive(doc["fps"], "fps", &info->fps, why) ||
        !take_positive(doc["bitrate_kbps"], "bitrate_kbps", &info->bitrate_kbps, why) ||
        !take_count(doc["encoded_bytes"], "encoded_bytes", true, &info->encoded_bytes, why) ||
        !take_count(doc["frames"], "frames", false, &info->frames, why))
        return false;
    // An empty string passes take_string, so an empty label is refused here.
    if (info->label.empty()) {
        *why = "\"label\" is empty";
        return false;
    }
    return true;
}

} // namespace

std::string sidecar_path(const std::string &report) {
    const std::size_t slash = report.rfind('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    // "runs/a.psnr" gives "runs/a.meta.json". "runs/.psnr" gives "runs/.psnr.meta.json".
    // "v1.2/report" has its only dot before the name and gives "v1.2/report.meta.json".
    const std::size_t dot = report.rfind('.');
    // A dot that starts the name (".psnr") begins no extension.
    if (dot == std::string::npos || dot <= name)
        return report + ".meta.json";
    return report.substr(0, dot) + ".meta.json";
}

sidecar_status read_sidecar(const std::string &report, encode_info *info, std::string *message) {
    const std::string path = sidecar_path(report);
    std::string text;
    bool missing = false;
    // A missing file is no error: sidecar_absent leaves info and message untouched.
    if (!read_small_file(path, &text, &missing)) {
        if (missing)
            return sidecar_absent;
        *message = path + ": cannot read the report's sidecar: " + std::strerror(errno);
        return sidecar_bad;
    }
    std::string why;
    // Parsing into a fresh encode_info keeps *info unchanged unless the whole sidecar is valid,
    // and sidecar is set only then.
    encode_info parsed;
    if (!parse_sidecar(text, &parsed, &why)) {
        bad(path, why, message);
        return sidecar_bad;
    }
    parsed.sidecar = path;
    *info = parsed;
    return sidecar_read;
}

double bitrate_of(const encode_info &info, long long frames) {
    // A stated bitrate wins; bitrate_kbps stays NaN when the sidecar gave null.
    if (std::isfinite(info.bitrate_kbps))
        return info.bitrate_kbps;
    // encoded_bytes of -1 means unknown, and frames must be above 0 to divide by. For example,
    // 1,250,000 bytes is 10,000 kbit; times 25 fps over 250 frames gives 1,000 kbit/s. The frame
    // count used is the argument, not info.frames.
    if (info.encoded_bytes >= 0 && std::isfinite(info.fps) && frames > 0)
        return static_cast<double>(info.encoded_bytes) * 8.0 / 1000.0 * info.fps /
               static_cast<double>(frames);
    return std::numeric_limits<double>::quiet_NaN();
}
