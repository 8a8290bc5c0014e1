// The JSON form, kept apart so that only this file depends on the JSON library.
#include "probe_output.h"

#include "utf8.h"

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::ordered_json;

// A score that is not decided becomes null rather than 0, so readers can tell "cannot tell" from a
// perfect alignment.
json score_or_null(const vqmeter::content_score &s) {
    return s.decided ? json(s.alignment) : json(nullptr);
}

// The cost is null unless it was measured, kept apart from whether the score was decided.
json cost_or_null(const vqmeter::content_score &s) {
    return s.measured ? json(s.cost) : json(nullptr);
}

// A missing format gives null, for example an unrecognised pixel format or a Y4M header without
// one.
json name_or_null(const vqmeter::pixel_format *format) {
    return format ? json(format->name) : json(nullptr);
}

// Every file_kind gets a fixed snake_case key; kind_other and any value outside the enumerators
// fall through to "other".
const char *kind_key(file_kind kind) {
    switch (kind) {
    case kind_regular:
        return "regular";
    case kind_missing:
        return "missing";
    case kind_directory:
        return "directory";
    case kind_fifo:
        return "fifo";
    case kind_char_device:
        return "character_device";
    case kind_block_device:
        return "block_device";
    case kind_socket:
        return "socket";
    case kind_other:
        break;
    }
    return "other";
}

// geometry_unknown, and any value not listed, fall through to "unknown".
const char *verdict_key(geometry_verdict v) {
    switch (v) {
    case geometry_lines_up:
        return "lines_up";
    case geometry_misaligned:
        return "misaligned";
    case geometry_not_decidable:
        return "not_decidable";
    case geometry_unknown:
        break;
    }
    return "unknown";
}

// ordered_json keeps insertion order, so every file object lists its keys in the order set here.
// Sections that do not apply stay present as null rather than being left out.
json file_object(const file_report &r) {
    json file = json::object();
    const bool regular = r.kind == kind_regular;
    file["file"] = vqmeter::escaped_name(r.file);
    // Byte counts and sample bits are reported only for regular files; other kinds get null.
    file["bytes"] = regular ? json(r.bytes) : json(nullptr);
    file["kind"] = kind_key(r.kind);
    file["sample_bits"] = regular ? json(r.sample_bits) : json(nullptr);
    file["pix_fmt"] = name_or_null(r.format);
    // The array is always present, and empty when the format has no twins.
    json twins = json::array();
    for (const vqmeter::pixel_format *twin : r.twins)
        twins.push_back(twin->name);
    file["indistinguishable_from"] = twins;
    // A Y4M file whose header is not valid still reports the fields that were read, with "valid"
    // set to false.
    if (r.y4m) {
        const vqmeter::y4m_header &h = r.y4m_fields;
        json y4m = json::object();
        y4m["valid"] = r.y4m_valid;
        y4m["width"] = h.width;
        y4m["height"] = h.height;
        y4m["chroma"] = h.colour;
        y4m["pix_fmt"] = name_or_null(h.format);
        y4m["header_bytes"] = h.header_bytes;
        y4m["frame_header_bytes"] = r.y4m_frame_header_bytes;
        y4m["frames"] = r.y4m_frames;
        file["y4m"] = y4m;
    } else {
        file["y4m"] = nullptr;
    }
    // This is present only when a WIDTH and HEIGHT were given, with one entry per format tried at
    // that size.
    if (r.has_given) {
        const given_geometry &g = r.given;
        json given = json::object();
        given["width"] = g.width;
        given["height"] = g.height;
        given["frame_bytes"] = g.frame_bytes;
        given["frames"] = g.frames;
        given["bytes_left_over"] = g.left_over;
        given["score"] = score_or_null(g.score);
        json formats = json::array();
        for (const format_at_size &f : r.given_formats) {
            json one = json::object();
            one["pix_fmt"] = f.format->name;
            one["frame_bytes"] = f.frame_bytes;
            one["frames"] = f.frames;
            one["bytes_left_over"] = f.left_over;
            one["score"] = score_or_null(f.score);
            one["cost"] = cost_or_null(f.score);
            one["content_fits"] = f.supported;
            formats.push_back(one);
        }
        given["formats"] = formats;
        file["given"] = given;
    } else {
        file["given"] = nullptr;
    }
    // The verdict is always a string, and "unknown" when no verdict was reached.
    file["geometry"] = verdict_key(r.verdict);
    json candidates = json::array();
    for (const vqmeter::content_candidate &c : r.candidates) {
        json one = json::object();
        one["width"] = c.width;
        one["height"] = c.height;
        one["pix_fmt"] = name_or_null(c.format);
        one["frames"] = c.frames;
        one["score"] = score_or_null(c.score);
        one["cost"] = cost_or_null(c.score);
        candidates.push_back(one);
    }
    file["candidates"] = candidates;
    // Problems and notes name the file, in commands too: escaped as the name is.
    json problems = json::array(), notes = json::array();
    for (const std::string &p : r.problems)
        problems.push_back(vqmeter::escaped_name(p));
    for (const std::string &n : r.notes)
        notes.push_back(vqmeter::escaped_name(n));
    file["problems"] = problems;
    file["notes"] = notes;
    return file;
}

} // namespace

// Files appear in the order of the reports, and "problems" is the total across all of them.
// dump(2) indents by two spaces, and the output ends with a newline.
std::string format_json(const std::vector<file_report> &reports) {
    json files = json::array();
    std::size_t problems = 0;
    for (const file_report &r : reports) {
        files.push_back(file_object(r));
        problems += r.problems.size();
    }
    json doc = json::object();
    doc["files"] = files;
    doc["problems"] = problems;
    return doc.dump(2) + "\n";
}
