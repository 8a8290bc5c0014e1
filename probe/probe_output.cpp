/*
 * Turns per-file probe reports into readable text: a block per file, then a "problems:" list or
 * the line "no problems", plus a separate problems-only form for standard error. format_text makes
 * two passes over the reports. The first builds each block through file_block and counts problems,
 * and the second lists them. file_block picks the detail lines by the report's kind and content:
 * y4m_line for Y4M files, given_lines when the report holds a given size, or else a bare verdict
 * and the top candidate sizes.
 */
#include "probe_output.h"

#include "format_text.h"

namespace {

// An undecided score prints as the word "undecided" rather than a number, so flat or noisy content
// never shows a misleading score.
std::string alignment_text(const vqmeter::content_score &s) {
    return s.decided ? score_text(s.alignment) : "undecided";
}

// geometry_unknown, like any value not listed, falls out of the switch to the shared "unknown"
// return.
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

// A malformed header gets one line, since none of its fields can be used. A format name is added
// only when the header matched one. Example: "Y4M: 176x144, yuv420p (chroma 420jpeg), 58-byte
// header, 6-byte FRAME headers, 3 frames".
void y4m_line(const file_report &r, std::string *out) {
    const vqmeter::y4m_header &h = r.y4m_fields;
    if (!r.y4m_valid) {
        *out += "  Y4M: malformed header\n";
        return;
    }
    *out += "  Y4M: " + size_text(h.width, h.height) + ", " +
            (h.format ? std::string(h.format->name) + " " : std::string()) + "(chroma " + h.colour +
            "), " + std::to_string(h.header_bytes) + "-byte header, " +
            std::to_string(r.y4m_frame_header_bytes) + "-byte FRAME headers, " +
            std::to_string(r.y4m_frames) + " frames\n";
}

// The first line gives frame bytes, whole frames, the remainder and the verdict at the given size,
// such as 38016-byte frames, 3 whole, 0 left over. A second line appears only when formats were
// tried at that size.
void given_lines(const file_report &r, std::string *out) {
    const given_geometry &g = r.given;
    *out += "  as " + size_text(g.width, g.height) + ": frames of " +
            std::to_string(g.frame_bytes) + " bytes, " + std::to_string(g.frames) + " whole, " +
            std::to_string(g.left_over) + " bytes left over; " + verdict_text(r.verdict) +
            " (score " + alignment_text(g.score) + ")\n";
    if (r.given_formats.empty())
        return;
    *out += "  formats at " + size_text(g.width, g.height) + ":";
    // The first entry follows the colon after a space and later ones after a comma. Leftover bytes
    // and "content fits" are added only when they apply.
    for (std::size_t i = 0; i < r.given_formats.size(); ++i) {
        const format_at_size &f = r.given_formats[i];
        *out += std::string(i ? ", " : " ") + f.format->name + " (" + std::to_string(f.frames) +
                (f.frames == 1 ? " frame" : " frames") +
                (f.left_over ? " and " + std::to_string(f.left_over) + " bytes" : "") +
                (f.supported ? ", content fits" : "") + ")";
    }
    *out += "\n";
}

// Missing files, pipes, devices and directories were never read, so they get one line and no
// notes. Only a missing file gets its own wording.
void file_block(const file_report &r, std::string *out) {
    if (r.kind != kind_regular) {
        *out += r.file + ": " + (r.kind == kind_missing ? "cannot be opened" : kind_name(r.kind)) +
                "\n";
        return;
    }
    *out += r.file + ": " + std::to_string(r.bytes) + " bytes\n";
    if (r.y4m) {
        y4m_line(r, out);
    } else {
        // A recognised format is followed by each of its twins as an alternative. Without a
        // format, a sample depth above 8 is still shown.
        if (r.format) {
            *out += "  format: " + format_description(*r.format);
            for (const vqmeter::pixel_format *twin : r.twins)
                *out += std::string(", or ") + twin->name;
            *out += "\n";
        } else if (r.sample_bits > 8) {
            *out += "  samples: " + std::to_string(r.sample_bits) + "-bit, in 16-bit words\n";
        }
        // A given size replaces the bare verdict. Otherwise the verdict shows only for a non-empty
        // file, and "lines up" names candidates[0], so a candidate must exist with that verdict.
        if (r.has_given) {
            given_lines(r, out);
        } else if (r.bytes > 0) {
            *out += std::string("  geometry: ") + verdict_text(r.verdict);
            if (r.verdict == geometry_lines_up)
                *out += " at " + size_text(r.candidates[0].width, r.candidates[0].height);
            *out += "\n";
        }
        if (!r.candidates.empty()) {
            *out += "  likely sizes:";
            // At most candidates_shown sizes appear, in stored order.
            for (std::size_t i = 0; i < r.candidates.size() && i < candidates_shown; ++i) {
                const vqmeter::content_candidate &c = r.candidates[i];
                *out += std::string(i ? ", " : " ") + size_text(c.width, c.height) + " " +
                        c.format->name + " (" + std::to_string(c.frames) +
                        (c.frames == 1 ? " frame" : " frames") + ", score " +
                        alignment_text(c.score) + ")";
            }
            *out += "\n";
        }
    }
    for (const std::string &note : r.notes)
        *out += "  note: " + note + "\n";
}

} // namespace

// The count from the first pass picks the ending: zero adds "no problems", otherwise each problem
// is listed as "  FILE: PROBLEM" in report order.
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

// Empty when no report has a problem. Each line starts with the program name so it can stand alone
// on standard error.
std::string format_problem_lines(const std::vector<file_report> &reports) {
    std::string out;
    for (const file_report &r : reports)
        for (const std::string &p : r.problems)
            out += "vqmeter-probe: " + r.file + ": " + p + "\n";
    return out;
}
