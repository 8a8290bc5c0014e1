/*
 * Turns the walk's frame records into one of three outputs through four calls made in order:
 * start_writer once, write_frame once per frame, finish_writer once, then close_writer.
 * write_frame folds every record into its distorted sequence's score_pool, whatever the format,
 * and then either prints at once (CSV rows, the report line) or appends the raw records to the
 * spool (JSON). finish_writer builds the whole JSON document from the spool and the pools, or
 * writes only what CSV and the report still lack. All text goes through put or fwrite on the
 * writer's FILE, and any failed write makes the call return false.
 */
#include "score_writers.h"

#include "csv_field.h"
#include "report_line.h"
#include "utf8.h"

#include <cmath>
#include <cstring>

using vqmeter::frame_score;
using vqmeter::pooled_figures;
using vqmeter::pooled_plane;

namespace {

// Indexed by planes 0 to 2 only; the column plane 3 (ssim_all) has its own name and never reaches
// this table.
const char *const plane_names[3] = {"y", "u", "v"};

// A double as 17 significant digits, which read back as the same double.
std::string digits(double v) {
    // %.17g of any double, such as -1.2345678901234567e-308, stays well under 40 bytes, so the
    // text is never cut.
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// JSON has no infinity and no NaN: such a figure (the PSNR of identical
// planes, the SSIM of a plane too small for a window) is null.
std::string json_number(double v) {
    return std::isfinite(v) ? digits(v) : "null";
}

// CSV has no null, so a non-finite figure stays as text: the PSNR of identical planes prints
// "inf", and a NaN prints "nan".
std::string csv_number(double v) {
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v > 0 ? "inf" : "-inf";
    return digits(v);
}

// A negative count or frame index is written as null, not as the number.
std::string whole_or_null(long long v) {
    return v < 0 ? "null" : std::to_string(v);
}

// A file name as a JSON string: bytes that are no UTF-8 as \xHH text (see
// vqmeter::escaped_name), then JSON's own escapes.
std::string json_string(const std::string &raw) {
    const std::string text = vqmeter::escaped_name(raw);
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// One per-frame figure: a metric of a plane (3: of all planes, ssim_all).
struct column {
    unsigned metric;
    int plane;
    std::string name;
};

// The order is fixed (psnr, mse, ppe, ssim), whatever order the metrics were asked in. Asking for
// ssim,psnr with 3 planes gives psnr_y, psnr_u, psnr_v, ssim_y, ssim_u, ssim_v, ssim_all; with 1
// plane it gives psnr_y, ssim_y, ssim_all. The CSV header, the CSV rows and the JSON frames all
// use this list, so they agree.
std::vector<column> frame_columns(unsigned metrics, int planes) {
    std::vector<column> columns;
    for (unsigned metric :
         {vqmeter::metric_psnr, vqmeter::metric_mse, vqmeter::metric_ppe, vqmeter::metric_ssim}) {
        if (!(metrics & metric))
            continue;
        // metric_names of a single metric bit returns just that metric's name.
        const std::string prefix = metric_names(metric)[0] + "_";
        for (int q = 0; q < planes && q < 3; ++q)
            columns.push_back({metric, q, prefix + plane_names[q]});
        if (metric == vqmeter::metric_ssim)
            columns.push_back({metric, 3, "ssim_all"});
    }
    return columns;
}

// The figure as text; `json` picks null over inf and nan.
std::string figure(const frame_score &s, const column &c, bool json) {
    // PPE is a whole number, so to_string never gives inf or nan and the json flag does not
    // matter. Plane 3 is only made for SSIM, so it never gets here.
    if (c.metric == vqmeter::metric_ppe)
        return std::to_string(s.plane[c.plane].ppe);
    double v = 0;
    if (c.metric == vqmeter::metric_psnr)
        v = s.plane[c.plane].psnr;
    else if (c.metric == vqmeter::metric_mse)
        v = s.plane[c.plane].mse;
    else
        v = c.plane == 3 ? s.ssim_all : s.plane[c.plane].ssim;
    return json ? json_number(v) : csv_number(v);
}

bool put(score_writer *w, const std::string &text) {
    // ferror also catches a failure that an earlier write or buffer flush left on the stream, even
    // when this fwrite reports every byte taken.
    return std::fwrite(text.data(), 1, text.size(), w->out) == text.size() && !std::ferror(w->out);
}

std::string json_frame(const frame_score &s, const std::vector<column> &columns) {
    std::string line = "{\"frame\": " + std::to_string(s.frame);
    for (const column &c : columns)
        line += ", \"" + c.name + "\": " + figure(s, c, true);
    return line + "}";
}

// Keys are grouped by metric, and within a metric by plane. PSNR has a per-plane block followed by
// psnr_avg. SSIM ends with its three ssim_all keys.
std::string json_pooled(const pooled_figures &f, unsigned metrics) {
    std::vector<std::string> keys;
    auto add = [&keys](const std::string &key, const std::string &value) {
        keys.push_back("\"" + key + "\": " + value);
    };
    for (int q = 0; q < f.planes; ++q) {
        const pooled_plane &p = f.plane[q];
        const std::string n = plane_names[q];
        if (metrics & vqmeter::metric_psnr) {
            add("psnr_" + n + "_mean", json_number(p.psnr_mean));
            add("psnr_" + n + "_global", json_number(p.psnr_global));
            add("psnr_" + n + "_min", json_number(p.psnr_min));
            add("psnr_" + n + "_min_frame", whole_or_null(p.psnr_min_frame));
        }
    }
    if (metrics & vqmeter::metric_psnr)
        add("psnr_avg", json_number(f.psnr_avg));
    for (int q = 0; q < f.planes && (metrics & vqmeter::metric_mse); ++q)
        add(std::string("mse_") + plane_names[q] + "_mean", json_number(f.plane[q].mse_mean));
    for (int q = 0; q < f.planes && (metrics & vqmeter::metric_ppe); ++q) {
        add(std::string("ppe_") + plane_names[q] + "_max", whole_or_null(f.plane[q].ppe_max));
        add(std::string("ppe_") + plane_names[q] + "_max_frame",
            whole_or_null(f.plane[q].ppe_max_frame));
    }
    if (metrics & vqmeter::metric_ssim) {
        for (int q = 0; q < f.planes; ++q) {
            const std::string n = plane_names[q];
            add("ssim_" + n + "_mean", json_number(f.plane[q].ssim_mean));
            add("ssim_" + n + "_min", json_number(f.plane[q].ssim_min));
            add("ssim_" + n + "_min_frame", whole_or_null(f.plane[q].ssim_min_frame));
        }
        add("ssim_all_mean", json_number(f.ssim_all_mean));
        add("ssim_all_min", json_number(f.ssim_all_min));
        add("ssim_all_min_frame", whole_or_null(f.ssim_all_min_frame));
    }
    std::string text = "{";
    for (std::size_t i = 0; i < keys.size(); ++i)
        text += (i ? ",\n        " : "\n        ") + keys[i];
    return text + "\n      }";
}

const char *boolean(bool b) {
    return b ? "true" : "false";
}

bool finish_json(score_writer *w) {
    const run_facts &f = *w->facts;
    // Every input after the first is a distorted sequence; start_writer sized the pools to this
    // same count.
    const int distorted = static_cast<int>(f.files.size()) - 1;
    const std::vector<column> columns = frame_columns(f.metrics, f.format->components);
    std::string head =
        "{\n  \"tool\": \"vqmeter-score\",\n  \"version\": \"" VQMETER_VERSION "\",\n";
    head += "  \"metrics\": [";
    const std::vector<std::string> names = metric_names(f.metrics);
    for (std::size_t i = 0; i < names.size(); ++i)
        head += (i ? ", \"" : "\"") + names[i] + "\"";
    head += "],\n  \"shortest\": " + std::string(boolean(f.shortest)) +
            ",\n  \"cut_by_shortest\": " + boolean(f.cut) + ",\n";
    head += "  \"reference\": {\"file\": " + json_string(f.files[0]) +
            ", \"width\": " + std::to_string(f.width) +
            ", \"height\": " + std::to_string(f.height) + ", \"pix_fmt\": \"" + f.format->name +
            "\", \"bit_depth\": " + std::to_string(f.format->bit_depth) +
            ", \"peak\": " + std::to_string(vqmeter::sample_peak(*f.format)) +
            ", \"frames\": " + whole_or_null(f.reference_frames) +
            ", \"y4m\": " + boolean(f.y4m[0]) + "},\n  \"distorted\": [";
    // The document is written in pieces. The first failed write returns false, leaving only what
    // was written so far.
    if (!put(w, head))
        return false;
    for (int d = 0; d < distorted; ++d) {
        const vqmeter::score_pool &pool = w->pools[static_cast<std::size_t>(d)];
        std::string entry =
            std::string(d ? ",\n" : "\n") +
            "    {\n      \"file\": " + json_string(f.files[static_cast<std::size_t>(d + 1)]) +
            ",\n      \"y4m\": " + boolean(f.y4m[static_cast<std::size_t>(d + 1)]) +
            ",\n      \"frames_scored\": " + std::to_string(pool.frames) + ",\n      \"frames\": [";
        if (!put(w, entry))
            return false;
        // The spool holds the records frame after frame; this sequence's are
        // every `distorted`-th from the d-th on.
        std::rewind(w->spool);
        frame_score s;
        bool first = true;
        while (std::fread(&s, sizeof s, 1, w->spool) == 1) {
            if (s.distorted != d)
                continue;
            if (!put(w, (first ? "\n        " : ",\n        ") + json_frame(s, columns)))
                return false;
            first = false;
        }
        // The loop also ends on a read error; this tells that apart from the spool's end.
        if (std::ferror(w->spool))
            return false;
        // The pool was filled frame by frame in write_frame. The peak (255 for 8-bit samples) is
        // the one the reference entry reports.
        const pooled_figures figures = vqmeter::pool_figures(pool, vqmeter::sample_peak(*f.format));
        // A sequence with no frames closes its list as "[]" on the same line; otherwise the
        // bracket goes on a line of its own.
        if (!put(w, std::string(first ? "" : "\n      ") +
                        "],\n      \"pooled\": " + json_pooled(figures, f.metrics) + "\n    }"))
            return false;
    }
    return put(w, std::string(distorted ? "\n  " : "") + "]\n}\n");
}

} // namespace

std::vector<std::string> metric_names(unsigned metrics) {
    std::vector<std::string> names;
    if (metrics & vqmeter::metric_psnr)
        names.emplace_back("psnr");
    if (metrics & vqmeter::metric_mse)
        names.emplace_back("mse");
    if (metrics & vqmeter::metric_ppe)
        names.emplace_back("ppe");
    if (metrics & vqmeter::metric_ssim)
        names.emplace_back("ssim");
    return names;
}

bool start_writer(score_writer *writer, output_format format, std::FILE *out,
                  const run_facts *facts) {
    writer->format = format;
    writer->out = out;
    writer->facts = facts;
    // One empty pool per distorted sequence; files[0] is the reference.
    writer->pools.assign(facts->files.size() - 1, vqmeter::score_pool{});
    if (format == format_json) {
        // Only JSON needs the spool. tmpfile gives an unnamed file that is removed when closed, so
        // a failed run leaves nothing behind.
        writer->spool = std::tmpfile();
        return writer->spool != nullptr;
    }
    return true;
}

namespace {

// The CSV header goes out with the first row (or at the end of a run without
// frames), so that a run refused before its first frame, such as by the
// check of the first frames' content, leaves a pipe's reader nothing that
// could pass for a CSV of no frames.
bool put_csv_header(score_writer *writer) {
    if (writer->header_written)
        return true;
    // The flag is set before the write, so any later call returns true without writing the header
    // again.
    writer->header_written = true;
    std::string header = "file,frame";
    for (const column &c : frame_columns(writer->facts->metrics, writer->facts->format->components))
        header += "," + c.name;
    return put(writer, header + "\n");
}

} // namespace

bool write_frame(score_writer *writer, const frame_score *records, int count) {
    // Pools and the frame count are updated for every format, although only JSON prints the pooled
    // figures.
    for (int d = 0; d < count; ++d)
        vqmeter::pool_frame(&writer->pools[static_cast<std::size_t>(d)], records[d]);
    ++writer->frames;
    switch (writer->format) {
    case format_json:
        // The raw bytes of each record go in, and finish_json reads them back one record at a
        // time. One frame's records sit together in the order of the distorted sequences.
        return std::fwrite(records, sizeof *records, static_cast<std::size_t>(count),
                           writer->spool) == static_cast<std::size_t>(count);
    case format_csv: {
        const std::vector<column> columns =
            frame_columns(writer->facts->metrics, writer->facts->format->components);
        if (!put_csv_header(writer))
            return false;
        std::string rows;
        for (int d = 0; d < count; ++d) {
            // Record d belongs to files[d + 1], since files[0] is the reference; csv_field turns
            // the name into a single CSV field.
            rows += vqmeter::csv_field(writer->facts->files[static_cast<std::size_t>(d + 1)]) +
                    "," + std::to_string(records[d].frame);
            for (const column &c : columns)
                rows += "," + figure(records[d], c, false);
            rows += "\n";
        }
        return put(writer, rows);
    }
    case format_report: {
        // vqmeter's own line, for its one distorted sequence.
        const vqmeter::plane_stats planes[3] = {
            {records[0].plane[0].psnr, records[0].plane[0].ppe},
            {records[0].plane[1].psnr, records[0].plane[1].ppe},
            {records[0].plane[2].psnr, records[0].plane[2].ppe}};
        char line[vqmeter::report_line_capacity];
        const std::size_t length = vqmeter::format_report_line(line, records[0].frame, planes);
        return std::fwrite(line, 1, length, writer->out) == length && !std::ferror(writer->out);
    }
    }
    // Reached only for a value outside the three formats.
    return false;
}

bool finish_writer(score_writer *writer) {
    switch (writer->format) {
    case format_json:
        return finish_json(writer);
    case format_csv:
        // If no frame came, this is the first time the header is written, so a run of no frames is
        // the header alone.
        return put_csv_header(writer);
    case format_report:
        // The report's trailer is two newlines.
        return put(writer, "\n\n");
    }
    return false;
}

void close_writer(score_writer *writer) {
    if (writer->spool)
        std::fclose(writer->spool);
    // Setting the spool to null makes a second call do nothing.
    writer->spool = nullptr;
}
