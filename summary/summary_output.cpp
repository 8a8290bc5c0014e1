/*
 * Renders report summaries as an aligned text block per report, a comparison table with one row
 * per report, and a CSV with one row per plane. Small helpers decide how each form spells an
 * undefined figure (NaN, or a negative count or index) and an infinite one: "-" and "inf" in text,
 * an empty field and "inf" in CSV. Names and labels pass through shown before a terminal table and
 * through csv_field before CSV. summarise fills only file, label, frames, trailer and figures,
 * leaving encode, reading, kbps and the sequence fields at their defaults.
 */
#include "summary_output.h"
#include "csv_field.h"
#include "utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const char *const plane_labels[3] = {"Y", "U", "V"};
const char *const plane_keys[3] = {"y", "u", "v"};

// Every caller passes a format with a single double conversion, plus at most a leading space.
std::string printed(const char *format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// An infinite value of either sign reads "inf"; finite values show three decimals, such as 41.237.
std::string text_psnr(double value) {
    if (std::isnan(value))
        return "-";
    if (std::isinf(value))
        return "inf";
    return printed("%.3f", value);
}

// Counts and frame indices use -1 for undefined, so any negative value gets the caller's
// placeholder.
std::string whole_or(long long value, const char *undefined) {
    return value < 0 ? undefined : std::to_string(value);
}

// Six decimals match vqmeter's own printing; NaN gives an empty field, which CSV readers take as
// missing.
std::string csv_psnr(double value) {
    if (std::isnan(value))
        return "";
    if (std::isinf(value))
        return "inf";
    return printed("%.6f", value);
}

// %.17g prints enough significant digits for a double to read back unchanged.
std::string csv_ssim(double value) {
    return std::isnan(value) ? std::string() : printed("%.17g", value);
}

std::string text_ssim(double value) {
    return std::isnan(value) ? std::string("-") : printed("%.6f", value);
}

// A report whose PSNRs were printed to fewer decimals than vqmeter's six
// (ffmpeg's logs print two) is marked where its figures are shown.
bool coarse(const report_summary &s) {
    // psnr_decimals of 0 means printed in full, so it must be above 0. Two decimals counts as
    // coarse, six does not.
    return s.reading.has_psnr && s.reading.psnr_decimals > 0 && s.reading.psnr_decimals < 6;
}

// Takes exactly 12 cells. The first is left-aligned in 6 columns and the rest are right-aligned; a
// cell wider than its column pushes later ones right.
void append_row(std::string *out, const std::string cells[12]) {
    char line[512];
    std::snprintf(line, sizeof line, "  %-6s%10s%13s%10s%7s%9s%7s%10s%7s%10s%7s%12s\n",
                  cells[0].c_str(), cells[1].c_str(), cells[2].c_str(), cells[3].c_str(),
                  cells[4].c_str(), cells[5].c_str(), cells[6].c_str(), cells[7].c_str(),
                  cells[8].c_str(), cells[9].c_str(), cells[10].c_str(), cells[11].c_str());
    *out += line;
}

} // namespace

// File names may hold commas or quotes; quote as RFC 4180 does. A spreadsheet
// takes a field that starts with =, +, - or @ for a formula, so such a field
// is quoted with a ' before it, which makes the spreadsheet show it as text.
std::string csv_field(const std::string &text) {
    return vqmeter::csv_field(text);
}

// Walks the text one UTF-8 sequence at a time using the length from vqmeter::utf8_length. A length
// of 0 escapes just the current byte and resumes at the next, so the loop always advances. ESC
// becomes "\x1b" and U+0085 becomes "\xc2\x85". A literal backslash is doubled, so a name that
// itself contains the four characters \x1b shows as "\\x1b" and cannot be mistaken for an escaped
// byte.
std::string shown(const std::string &text) {
    std::string out;
    const char *const hex = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = vqmeter::utf8_length(text, i);
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // C0 controls, DEL, and the C1 controls U+0080..U+009F (0xC2 0x80..0x9F).
        const bool control =
            n == 1 ? (c < 0x20 || c == 0x7f)
                   : n == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0;
        if (n == 0 || control) {
            for (std::size_t k = 0; k < std::max<std::size_t>(n, 1); ++k) {
                const unsigned char b = static_cast<unsigned char>(text[i + k]);
                out += "\\x";
                out += hex[b >> 4];
                out += hex[b & 15];
            }
            i += std::max<std::size_t>(n, 1);
            continue;
        }
        if (c == '\\')
            out += '\\';
        out.append(text, i, n);
        i += n;
    }
    return out;
}

// The label starts as the file name. frames counts the entries of report.psnr[0].
report_summary summarise(const report_data &report) {
    report_summary s;
    s.file = report.file;
    s.label = report.file;
    s.frames = static_cast<long long>(report.psnr[0].size());
    s.has_trailer = report.has_trailer;
    s.figures = summarise_report(report);
    return s;
}

// With sequences 3 and sequence 0, "out.json" becomes "out.json#1"; a file of one sequence keeps
// its bare name.
std::string report_name(const report_summary &summary) {
    return summary.sequences > 1 ? summary.file + "#" + std::to_string(summary.sequence + 1)
                                 : summary.file;
}

std::string format_text(const std::vector<report_summary> &summaries) {
    std::string out;
    for (std::size_t r = 0; r < summaries.size(); ++r) {
        const report_summary &s = summaries[r];
        if (r > 0)
            out += "\n";
        // The label is shown in brackets only when it differs from the file name, so a default
        // label is not printed twice.
        if (s.label != s.file)
            out += "[" + shown(s.label) + "] ";
        out += shown(s.file) + ": " + std::to_string(s.frames) +
               (s.frames == 1 ? " frame" : " frames");
        out += s.has_trailer ? "" : " (no trailer)";
        out += ", PSNR in dB\n";
        const std::string header[12] = {"plane", "psnr_mean", "psnr_global", "psnr_min",
                                        "frame", "ppe_max",   "frame",       "infinite",
                                        "empty", "psnr_max",  "frame",       "psnr_hmean"};
        append_row(&out, header);
        for (int p = 0; p < 3; ++p) {
            const plane_figures &f = s.figures.planes[p];
            const std::string cells[12] = {plane_labels[p],
                                           text_psnr(f.psnr_mean),
                                           text_psnr(f.psnr_global),
                                           text_psnr(f.psnr_min),
                                           whole_or(f.psnr_min_frame, "-"),
                                           whole_or(f.ppe_max, "-"),
                                           whole_or(f.ppe_max_frame, "-"),
                                           std::to_string(f.infinite_frames),
                                           std::to_string(f.empty_frames),
                                           text_psnr(f.psnr_max),
                                           whole_or(f.psnr_max_frame, "-"),
                                           text_psnr(f.psnr_hmean)};
            append_row(&out, cells);
        }
        // psnr_yuv and psnr_avg cover the whole report, so they follow the three plane rows
        // instead of joining them.
        out += "  psnr_yuv " + text_psnr(s.figures.psnr_yuv) + " (global PSNRs weighted 6:1:1)\n";
        out += "  psnr_avg " + text_psnr(s.figures.psnr_avg) +
               " (PSNR of the MSE of all samples, planes weighted 4:1:1)\n";
        // The source line is printed only for files not from vqmeter, and the decimals note only
        // when coarse holds.
        if (s.reading.source != "vqmeter")
            out += "  source: " + s.reading.source +
                   (coarse(s) ? " (PSNRs printed to " + std::to_string(s.reading.psnr_decimals) +
                                    " decimals)"
                              : std::string()) +
                   "\n";
        // Index 3 of ssim_min and ssim_min_frame is the "all" component, matching ssim_all_mean.
        if (s.reading.has_ssim)
            out += "  ssim mean Y " + text_ssim(s.figures.ssim_mean[0]) + "  U " +
                   text_ssim(s.figures.ssim_mean[1]) + "  V " + text_ssim(s.figures.ssim_mean[2]) +
                   "  all " + text_ssim(s.figures.ssim_all_mean) + "; lowest all " +
                   text_ssim(s.figures.ssim_min[3]) + " in frame " +
                   whole_or(s.figures.ssim_min_frame[3], "-") + "\n";
    }
    return out;
}

// The largest PPE over the three planes, and the first frame that has it.
void largest_peak(const report_figures &figures, int *peak, long long *frame) {
    *peak = -1;
    *frame = -1;
    // Both start at -1, so any defined peak wins. On a tie the earlier frame replaces the current
    // one: Y at 12 in frame 40 and U at 12 in frame 7 give 12 in frame 7.
    for (const plane_figures &f : figures.planes) {
        if (f.ppe_max > *peak || (f.ppe_max == *peak && f.ppe_max_frame < *frame)) {
            *peak = f.ppe_max;
            *frame = f.ppe_max_frame;
        }
    }
}

// The label column is as wide as the widest shown label, at least 6 for "report". A coarse label
// counts one extra column for its "*".
std::string format_comparison(const std::vector<report_summary> &summaries) {
    std::size_t width = 6; // "report"
    for (const report_summary &s : summaries)
        width = std::max(width, shown(s.label).size() + (coarse(s) ? 1 : 0));
    const int label_width = static_cast<int>(width);
    // The kbit/s and SSIM columns appear only when at least one report has a finite rate or SSIM,
    // so the header and rows must test the same flags.
    const bool rates = std::any_of(summaries.begin(), summaries.end(),
                                   [](const report_summary &s) { return std::isfinite(s.kbps); });
    const bool ssim = std::any_of(summaries.begin(), summaries.end(),
                                  [](const report_summary &s) { return s.reading.has_ssim; });
    const bool any_coarse = std::any_of(summaries.begin(), summaries.end(), coarse);
    std::string out;
    char line[1024];
    std::snprintf(line, sizeof line, "%-*s %10s %9s %9s %9s %9s %9s %9s %9s %7s %9s%s%s\n",
                  label_width, "report", "frames", "Y global", "U global", "V global", "psnr_yuv",
                  "psnr_avg", "Y min", "frame", "PPE max", "frame", rates ? "    kbit/s" : "",
                  ssim ? "  SSIM all" : "");
    out += line;
    for (const report_summary &s : summaries) {
        const report_figures &f = s.figures;
        int peak = -1;
        long long peak_frame = -1;
        largest_peak(f, &peak, &peak_frame);
        const std::string label = shown(s.label) + (coarse(s) ? "*" : "");
        out += label;
        // width was measured over these same labels with their "*", so it is never smaller than
        // label.size().
        out.append(width - label.size(), ' ');
        // Each form is 10 characters wide, " %9.1f" or nine spaces and "-", so the column stays
        // aligned.
        const std::string rate = !rates                  ? ""
                                 : std::isfinite(s.kbps) ? printed(" %9.1f", s.kbps)
                                                         : "         -";
        // The SSIM cell is right-aligned by hand to 9 characters: "0.987654" gets one space of
        // padding, "-" gets eight. Its temporary string lasts until snprintf returns.
        std::snprintf(
            line, sizeof line, " %10lld %9s %9s %9s %9s %9s %9s %9s %7s %9s%s%s\n", s.frames,
            text_psnr(f.planes[0].psnr_global).c_str(), text_psnr(f.planes[1].psnr_global).c_str(),
            text_psnr(f.planes[2].psnr_global).c_str(), text_psnr(f.psnr_yuv).c_str(),
            text_psnr(f.psnr_avg).c_str(), text_psnr(f.planes[0].psnr_min).c_str(),
            whole_or(f.planes[0].psnr_min_frame, "-").c_str(), whole_or(peak, "-").c_str(),
            whole_or(peak_frame, "-").c_str(), rate.c_str(),
            ssim ? (" " +
                    std::string(9 - std::min<std::size_t>(9, text_ssim(f.ssim_all_mean).size()),
                                ' ') +
                    text_ssim(f.ssim_all_mean))
                       .c_str()
                 : "");
        out += line;
    }
    // The footnote explains the "*" that coarse added to labels above.
    if (any_coarse)
        out += "* PSNRs from ffmpeg's stats file, printed there to 2 decimals: figures from them "
               "carry that rounding\n";
    return out;
}

// Each report gives three rows, one per plane. Report-wide values such as psnr_yuv, config,
// bitrate and the "all" SSIM figures repeat on every row, so a single row stands on its own.
std::string format_csv(const std::vector<report_summary> &summaries) {
    std::string out =
        "file,label,plane,frames,psnr_mean,psnr_global,psnr_min,psnr_min_frame,ppe_max,"
        "ppe_max_frame,infinite_frames,empty_frames,psnr_yuv,psnr_avg,config,clip,bitrate_kbps,"
        "psnr_max,psnr_max_frame,psnr_hmean,source,psnr_decimals,ssim_mean,ssim_min,"
        "ssim_min_frame,ssim_all_mean,ssim_all_min\n";
    for (const report_summary &s : summaries) {
        for (int p = 0; p < 3; ++p) {
            const plane_figures &f = s.figures.planes[p];
            out += csv_field(s.file) + "," + csv_field(s.label) + "," + plane_keys[p] + "," +
                   std::to_string(s.frames) + "," + csv_psnr(f.psnr_mean) + "," +
                   csv_psnr(f.psnr_global) + "," + csv_psnr(f.psnr_min) + "," +
                   whole_or(f.psnr_min_frame, "") + "," + whole_or(f.ppe_max, "") + "," +
                   whole_or(f.ppe_max_frame, "") + "," + std::to_string(f.infinite_frames) + "," +
                   std::to_string(f.empty_frames) + "," + csv_psnr(s.figures.psnr_yuv) + "," +
                   csv_psnr(s.figures.psnr_avg) + "," +
                   (s.encode.has_config ? csv_field(s.encode.config) : "") + "," +
                   (s.encode.has_clip ? csv_field(s.encode.clip) : "") + "," +
                   (std::isfinite(s.kbps) ? printed("%.17g", s.kbps) : "") + "," +
                   csv_psnr(f.psnr_max) + "," + whole_or(f.psnr_max_frame, "") + "," +
                   csv_psnr(f.psnr_hmean) + "," + s.reading.source + "," +
                   (s.reading.psnr_decimals > 0 ? std::to_string(s.reading.psnr_decimals) : "") +
                   "," + csv_ssim(s.figures.ssim_mean[p]) + "," + csv_ssim(s.figures.ssim_min[p]) +
                   "," + whole_or(s.figures.ssim_min_frame[p], "") + "," +
                   csv_ssim(s.figures.ssim_all_mean) + "," + csv_ssim(s.figures.ssim_min[3]) + "\n";
        }
    }
    return out;
}
