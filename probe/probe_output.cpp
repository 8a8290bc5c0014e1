#include "probe_output.h"

#include <cstdio>

namespace {

std::string size_text(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string score_text(const geometry_score &s) {
    if (!s.decided)
        return "undecided";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", s.score);
    return buffer;
}

const char *verdict_text(geometry_verdict v) {
    switch (v) {
    case geometry_lines_up:
        return "rows line up";
    case geometry_misaligned:
        return "rows do not line up";
    case geometry_not_decidable:
        return "not decidable from content";
    case geometry_unknown:
        break;
    }
    return "unknown";
}

// Candidates shown in the text block; JSON has them all.
constexpr std::size_t candidates_shown = 3;

void file_block(const file_report &r, std::string *out) {
    if (r.kind != kind_regular) {
        *out += r.file + ": " + (r.kind == kind_missing ? "cannot be opened" : kind_name(r.kind)) +
                "\n";
        return;
    }
    *out += r.file + ": " + std::to_string(r.bytes) + " bytes\n";
    if (r.y4m) {
        const vqmeter::y4m_header &h = r.y4m_fields;
        if (h.width > 0)
            *out += "  Y4M: " + size_text(h.width, h.height) + ", chroma " + h.colour + ", " +
                    std::to_string(h.header_bytes) + "-byte header, " +
                    std::to_string(r.y4m_frame_header_bytes) + "-byte FRAME headers, " +
                    std::to_string(r.y4m_frames) + " frames\n";
        else
            *out += "  Y4M: malformed header\n";
    }
    if (r.sample_bits > 8)
        *out +=
            "  samples: " + std::to_string(r.sample_bits) + "-bit, as little-endian 16-bit words\n";
    if (r.has_given) {
        const given_geometry &g = r.given;
        *out += "  as " + size_text(g.width, g.height) + ": frames of " +
                std::to_string(g.frame_bytes) + " bytes, " + std::to_string(g.frames) + " whole, " +
                std::to_string(g.left_over) + " bytes left over; " + verdict_text(r.verdict) +
                " (score " + score_text(g.score) + ")\n";
    } else if (!r.y4m && r.bytes > 0) {
        *out += std::string("  geometry: ") + verdict_text(r.verdict);
        if (r.verdict == geometry_lines_up)
            *out += " at " + size_text(r.candidates[0].width, r.candidates[0].height);
        *out += "\n";
    }
    if (!r.candidates.empty() && !r.y4m) {
        *out += "  likely sizes:";
        for (std::size_t i = 0; i < r.candidates.size() && i < candidates_shown; ++i) {
            const candidate &c = r.candidates[i];
            *out += std::string(i ? ", " : " ") + size_text(c.width, c.height) + " (" +
                    std::to_string(c.frames) + (c.frames == 1 ? " frame" : " frames") + ", score " +
                    score_text(c.score) + ")";
        }
        *out += "\n";
    }
    for (const std::string &note : r.notes)
        *out += "  note: " + note + "\n";
}

} // namespace

std::string format_text(const std::vector<file_report> &reports) {
    std::string out;
    std::size_t problems = 0;
    for (const file_report &r : reports) {
        file_block(r, &out);
        problems += r.problems.size();
    }
    if (problems == 0)
        return out + "no problems\n";
    out += "problems:\n";
    for (const file_report &r : reports)
        for (const std::string &p : r.problems)
            out += "  " + r.file + ": " + p + "\n";
    return out;
}

std::string format_problem_lines(const std::vector<file_report> &reports) {
    std::string out;
    for (const file_report &r : reports)
        for (const std::string &p : r.problems)
            out += "vqmeter-probe: " + r.file + ": " + p + "\n";
    return out;
}
