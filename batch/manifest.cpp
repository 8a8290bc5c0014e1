/*
 * Turns CSV manifest text into rows and a list of faults, each tied to a line number.
 * read_manifest splits the text into lines, skips blank ones and splits each with split_csv_line.
 * The first line that splits becomes the header, which fixes each known column's position and the
 * row width. Every later line becomes a row that goes through the label, length, command, rate and
 * format checks. Faults are gathered rather than ending the read, except for a header that lacks a
 * required column.
 */
#include "manifest.h"
#include "csv_line.h"
#include "row_numbers.h"
#include "shown_text.h"

#include <vqmeter/pixel_format.h>

#include <cctype>
#include <unordered_map>

namespace {

// Indexed by column number; read_header requires the first required_columns of these, which its
// message lists as label,width,height,reference,distorted.
const char *const names[column_count] = {"label",     "width",   "height",  "reference",
                                         "distorted", "bitrate", "encoded", "fps",
                                         "config",    "clip",    "pix_fmt", "metrics"};

std::string lower_case(const std::string &text) {
    std::string out = text;
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct reader {
    bool commands_allowed = true;
    manifest *out = nullptr;
    std::vector<manifest_fault> *faults = nullptr;
    int position[column_count] = {}; // of each column in a row, 0 when absent (1-based)
    std::size_t columns = 0;
    bool have_header = false;
    // Set only for a header lacking a required column: read_manifest then reads no further lines
    // and adds no end-of-text fault.
    bool stop = false;
    // Each accepted label's line, used for the message on a repeated label.
    std::unordered_map<std::string, long long> label_line;
};

void fault(reader *r, long long line, const std::string &message) {
    r->faults->push_back({line, message});
}

// Names match after trimming and lower-casing, so " Label " names label, and unknown names are
// ignored. A name given twice is reported, and its later position wins. columns keeps the header's
// full field count, which every row must match.
void read_header(reader *r, long long line, const std::vector<std::string> &fields) {
    r->have_header = true;
    r->columns = fields.size();
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const std::string name = lower_case(trimmed(fields[k]));
        for (int c = 0; c < column_count; ++c) {
            if (name != names[c])
                continue;
            if (r->position[c] != 0)
                fault(r, line, std::string("the header names column \"") + names[c] + "\" twice");
            r->position[c] = static_cast<int>(k) + 1;
        }
    }
    std::string missing;
    for (int c = 0; c < required_columns; ++c)
        if (r->position[c] == 0)
            missing += (missing.empty() ? "" : ", ") + std::string(names[c]);
    if (!missing.empty()) {
        fault(r, line,
              "the header row lacks " + missing +
                  " (it must name label,width,height,reference,distorted)");
        r->stop = true;
        return;
    }
    for (int c = 0; c < column_count; ++c)
        r->out->has_column[c] = r->position[c] != 0;
}

// The checks end at the first fault, so a label is remembered for the repeat check only when it
// passed all the others.
void check_label(reader *r, const manifest_row &row) {
    const std::string &label = row.field[column_label];
    const std::string shown = shown_text(label);
    if (label.empty())
        fault(r, row.line, "an empty label");
    else if (label == "." || label == "..")
        fault(r, row.line, "the label \"" + shown + "\" cannot name files");
    else if (label.find('/') != std::string::npos)
        fault(r, row.line, "the label \"" + shown + "\" has a /, which cannot be in a file name");
    else if (label.size() > 240)
        fault(r, row.line,
              "a label of " + std::to_string(label.size()) +
                  " bytes; at most 240 leave room for its files (LABEL.meta.json)");
    else if (r->label_line.count(label) != 0)
        fault(r, row.line,
              "the label \"" + shown + "\" is also on line " +
                  std::to_string(r->label_line[label]) + "; labels name files and must differ");
    else
        r->label_line[label] = row.line;
}

// The optional columns: numbers that are numbers, and one way to a bitrate.
void check_rate_columns(reader *r, const manifest_row &row) {
    const std::string &bitrate = row.field[column_bitrate];
    const std::string &encoded = row.field[column_encoded];
    const std::string &fps = row.field[column_fps];
    double value = 0;
    // A blank or space-only bitrate or fps counts as not given.
    if (!trimmed(bitrate).empty() && !parse_positive_decimal(bitrate, &value))
        fault(r, row.line,
              "bitrate '" + shown_text(bitrate) +
                  "' is not a number of kbit/s (a positive decimal such as 2500 or 812.5)");
    if (!trimmed(fps).empty() && !parse_frame_rate(fps, &value))
        fault(r, row.line,
              "fps '" + shown_text(fps) +
                  "' is not a frame rate (a positive number such as 25, 29.97 or 30000/1001)");
    // encoded is tested untrimmed, so a field of spaces counts as given. Each of the three faults
    // below is added separately, so one row can get all of them.
    if (encoded.empty())
        return;
    if (is_command(encoded))
        fault(r, row.line,
              "encoded names a file, not a command (a file whose name starts with | is "
              "written ./|name)");
    if (trimmed(fps).empty())
        fault(r, row.line,
              "encoded is given without fps: a bitrate from the file's size needs the "
              "frame rate");
    if (!trimmed(bitrate).empty())
        fault(r, row.line, "both bitrate and encoded are given; give one of them");
}

// The format and metrics a row asks vqmeter-score for.
void check_format_columns(reader *r, const manifest_row &row) {
    const std::string format = trimmed(row.field[column_pix_fmt]);
    const vqmeter::pixel_format *known = vqmeter::find_pixel_format(format);
    // An empty pix_fmt is allowed; a named one must be known and marked scored.
    if (!format.empty() && (known == nullptr || !known->scored))
        fault(r, row.line,
              "pix_fmt '" + shown_text(row.field[column_pix_fmt]) +
                  "' is not a format vqmeter-score reads (gray, yuv420p, yuv422p, yuv444p, "
                  "their 10le, 12le and 16le forms, gray10le, gray12le, gray16le, nv12, nv21, "
                  "p010le, p016le)");
    std::string metrics;
    if (!trimmed(row.field[column_metrics]).empty() &&
        !parse_metrics(row.field[column_metrics], &metrics))
        fault(r, row.line,
              "metrics '" + shown_text(row.field[column_metrics]) +
                  "' is not a list of psnr, mse, ppe and ssim (such as psnr,ssim)");
}

// A row whose field count differs from the header's is reported and dropped. Any other row is kept
// even when the checks below find faults in it, so only the faults tell a bad row from a good one.
void read_row(reader *r, long long line, const std::vector<std::string> &fields) {
    if (fields.size() != r->columns) {
        fault(r, line,
              std::to_string(fields.size()) + " fields, but the header has " +
                  std::to_string(r->columns));
        return;
    }
    manifest_row row;
    row.line = line;
    // Columns the header lacks stay empty, so the checks below treat them as not given.
    for (int c = 0; c < column_count; ++c)
        if (r->position[c] != 0)
            row.field[c] = fields[static_cast<std::size_t>(r->position[c] - 1)];
    check_label(r, row);
    for (int c = 0; c < column_count; ++c)
        if (row.field[c].size() > longest_field)
            fault(r, line,
                  std::string("the ") + names[c] + " field is " +
                      std::to_string(row.field[c].size()) + " bytes long; at most " +
                      std::to_string(longest_field) + " can reach a program as one argument");
    // Only reference and distorted are refused as commands under --no-commands; check_rate_columns
    // refuses a command in encoded in every case.
    for (int c : {column_reference, column_distorted})
        if (!r->commands_allowed && is_command(row.field[c]))
            fault(r, line,
                  std::string("the ") + names[c] +
                      " entry is a command, which --no-commands refuses");
    check_rate_columns(r, row);
    check_format_columns(r, row);
    r->out->rows.push_back(row);
}

} // namespace

const char *column_name(int column) {
    return names[column];
}

// There is no trimming, so an entry starting with a space is a path, not a command.
bool is_command(const std::string &entry) {
    return !entry.empty() && entry[0] == '|';
}

// Splits on commas, trims and lower-cases each name, and fails on any name that is not one of the
// four, so empty text, "psnr,,ssim" or a trailing comma fails. Repeats are allowed, and canonical
// lists each metric once in the fixed order: " SSIM, psnr ,ssim" gives "psnr,ssim". canonical is
// untouched on failure.
bool parse_metrics(const std::string &text, std::string *canonical) {
    static const char *const known[] = {"psnr", "mse", "ppe", "ssim"};
    bool wanted[4] = {};
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string name = lower_case(trimmed(text.substr(start, comma - start)));
        bool found = false;
        for (int k = 0; k < 4; ++k)
            if (name == known[k])
                found = wanted[k] = true;
        if (!found)
            return false;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    canonical->clear();
    for (int k = 0; k < 4; ++k)
        if (wanted[k])
            canonical->append(canonical->empty() ? "" : ",").append(known[k]);
    return true;
}

void read_manifest(const std::string &text, bool commands_allowed, manifest *out,
                   std::vector<manifest_fault> *faults) {
    reader r;
    r.commands_allowed = commands_allowed;
    r.out = out;
    r.faults = faults;
    long long line_number = 0;
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < text.size() && !r.stop) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // start moves past the newline, so text ending in a newline yields no extra empty line.
        start = end + 1;
        ++line_number;
        if (line_number == 1 && line.compare(0, 3, "\xef\xbb\xbf") == 0)
            line.erase(0, 3);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Lines of only spaces and tabs are skipped but still counted, so line numbers match the
        // file.
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        std::string problem;
        if (!split_csv_line(line, &fields, &problem)) {
            fault(&r, line_number, problem);
            continue;
        }
        if (!r.have_header)
            read_header(&r, line_number, fields);
        else
            read_row(&r, line_number, fields);
    }
    if (r.stop)
        return;
    // These faults point at the last line read. A header with no rows counts as a fault only when
    // nothing else was reported.
    if (!r.have_header)
        fault(&r, line_number, "no header row (label,width,height,reference,distorted)");
    else if (out->rows.empty() && faults->empty())
        fault(&r, line_number, "no rows after the header");
}
