// The JSON form, kept apart so that only this file depends on the JSON library.
#include "probe_output.h"

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::ordered_json;

json score_or_null(const geometry_score &s) {
    return s.decided ? json(s.score) : json(nullptr);
}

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

json file_object(const file_report &r) {
    json file = json::object();
    const bool regular = r.kind == kind_regular;
    file["file"] = r.file;
    file["bytes"] = regular ? json(r.bytes) : json(nullptr);
    file["kind"] = kind_key(r.kind);
    file["sample_bits"] = regular ? json(r.sample_bits) : json(nullptr);
    if (r.y4m) {
        const vqmeter::y4m_header &h = r.y4m_fields;
        json y4m = json::object();
        y4m["valid"] = h.width > 0;
        y4m["width"] = h.width;
        y4m["height"] = h.height;
        y4m["chroma"] = h.colour;
        y4m["header_bytes"] = h.header_bytes;
        y4m["frame_header_bytes"] = r.y4m_frame_header_bytes;
        y4m["frames"] = r.y4m_frames;
        file["y4m"] = y4m;
    } else {
        file["y4m"] = nullptr;
    }
    if (r.has_given) {
        const given_geometry &g = r.given;
        json given = json::object();
        given["width"] = g.width;
        given["height"] = g.height;
        given["frame_bytes"] = g.frame_bytes;
        given["frames"] = g.frames;
        given["bytes_left_over"] = g.left_over;
        given["score"] = score_or_null(g.score);
        file["given"] = given;
    } else {
        file["given"] = nullptr;
    }
    file["geometry"] = verdict_key(r.verdict);
    json candidates = json::array();
    for (const candidate &c : r.candidates) {
        json one = json::object();
        one["width"] = c.width;
        one["height"] = c.height;
        one["frames"] = c.frames;
        one["score"] = score_or_null(c.score);
        candidates.push_back(one);
    }
    file["candidates"] = candidates;
    file["problems"] = r.problems;
    file["notes"] = r.notes;
    return file;
}

} // namespace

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
