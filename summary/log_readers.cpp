// ffmpeg's psnr and ssim stats files and vqmeter-score's CSV, line by line.
#include "any_report.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *const plane_suffixes[3] = {"y", "u", "v"};

// "key:value" pieces of a line, split at blanks.
struct piece {
    std::string key;
    std::string value;
};

// Splits the bytes from p to end at single spaces. A run of blanks makes empty tokens, which are
// skipped. Only the first colon splits a token, so "a:b:c" gives key "a" and value "b:c", and a
// value may be empty. `pieces` is cleared first; on failure it keeps the pieces found before the
// bad token.
bool split_pieces(const char *p, const char *end, std::vector<piece> *pieces, std::string *why) {
    pieces->clear();
    while (p < end) {
        const char *blank = static_cast<const char *>(std::memchr(p, ' ', end - p));
        const char *stop = blank ? blank : end;
        if (stop > p) {
            const std::string token(p, stop);
            const std::size_t colon = token.find(':');
            if (colon == std::string::npos || colon == 0) {
                *why = "'" + token + "' is not key:value";
                return false;
            }
            pieces->push_back({token.substr(0, colon), token.substr(colon + 1)});
        }
        p = stop + (blank ? 1 : 0);
    }
    return true;
}

// An empty range is false. This makes fixed_point reject "12." and ".5", and whole_number reject
// "".
bool all_digits(const std::string &text, std::size_t from, std::size_t to) {
    if (from >= to)
        return false;
    for (std::size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// A number as printf's "%.Nf" writes it: digits, a point, N decimals, with
// an optional minus sign; its value in units of 10^-N.
bool fixed_point(const std::string &text, int decimals, bool sign_allowed, long long *units) {
    // A minus sign is taken only when sign_allowed; otherwise a leading '-' fails the all_digits
    // check below. The integer part must be 1 to 9 digits with no leading zero, except a lone "0".
    // The decimals must number exactly `decimals`. For example, "12.34" with 2 decimals gives
    // 1234, and "-0.500000" with 6 gives -500000. At most 9 + 6 digits are used, so the value fits
    // a long long.
    const bool negative = sign_allowed && !text.empty() && text[0] == '-';
    const std::size_t start = negative ? 1 : 0;
    const std::size_t point = text.find('.');
    if (point == std::string::npos ||
        text.size() - point - 1 != static_cast<std::size_t>(decimals) ||
        !all_digits(text, start, point) || !all_digits(text, point + 1, text.size()) ||
        point - start > 9 || (point - start > 1 && text[start] == '0'))
        return false;
    long long v = 0;
    // Only index 0 can hold '-', because every other character was checked as a digit or the
    // single point. "-0.00" gives 0.
    for (char c : text)
        if (c != '.' && c != '-')
            v = v * 10 + (c - '0');
    *units = negative ? -v : v;
    return true;
}

// At most 18 digits, so strtoll cannot overflow: 10^18 - 1 is below LLONG_MAX. Leading zeros are
// refused except in "0". On false from the range check, *value has still been written.
bool whole_number(const std::string &text, long long most, long long *value) {
    if (!all_digits(text, 0, text.size()) || text.size() > 18 ||
        (text.size() > 1 && text[0] == '0'))
        return false;
    *value = std::strtoll(text.c_str(), nullptr, 10);
    return *value <= most;
}

// --- ffmpeg's stats files -------------------------------------------------

struct log_walk {
    frame_visitor visit = nullptr;
    void *context = nullptr;
    report_reading *reading = nullptr;
    // The first frame line decides this: true when that line is not an ssim line.
    bool psnr = false; // a psnr log, or an ssim one; set by the first frame line
    std::string keys;  // the keys of the first frame line: every line has them
    // The count of frame lines accepted so far. The next line must carry n equal to frames + 1.
    long long frames = 0;
};

// Piece 0 is the frame number n, already checked by take_log_line, so the loop starts at 1. A key
// given twice keeps its last value.
bool take_psnr_line(const std::vector<piece> &pieces, frame_line *line, std::string *why) {
    bool seen_psnr[3] = {false, false, false};
    bool seen_mse[3] = {false, false, false};
    bool seen_avg = false;
    long long mse_units[3] = {0, 0, 0};
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const piece &pc = pieces[i];
        // mse_avg and every max_* field are checked for form only and are not kept. mse_avg needs
        // two decimals; max_* needs a whole number up to 65535.
        if (pc.key == "mse_avg" || pc.key.rfind("max_", 0) == 0) {
            long long units = 0;
            if (pc.key == "mse_avg" ? !fixed_point(pc.value, 2, false, &units)
                                    : !whole_number(pc.value, 65535, &units)) {
                *why = "malformed " + pc.key;
                return false;
            }
            continue;
        }
        if (pc.key == "psnr_avg") {
            long long units = 0;
            if (pc.value == "inf") {
                line->avg_relative_mse = 0;
            } else if (fixed_point(pc.value, 2, false, &units)) {
                // The PSNR in hundredths turns back into a relative MSE, 10^(-psnr/10). For
                // example, psnr_avg 30.00 gives 3000 units, and 10^(-3000/1000) = 0.001. "inf"
                // maps to 0.
                line->avg_relative_mse = std::pow(10.0, -static_cast<double>(units) / 1000.0);
            } else {
                *why = "malformed psnr_avg";
                return false;
            }
            seen_avg = true;
            continue;
        }
        // A key that names none of psnr_y/u/v or mse_y/u/v leaves plane at -1 and is refused.
        int plane = -1;
        bool is_psnr = false;
        for (int k = 0; k < 3; ++k) {
            if (pc.key == std::string("psnr_") + plane_suffixes[k])
                plane = k, is_psnr = true;
            if (pc.key == std::string("mse_") + plane_suffixes[k])
                plane = k;
        }
        if (plane < 0) {
            *why = "'" + pc.key + "': only the Y, U and V planes are read";
            return false;
        }
        if (is_psnr) {
            long long units = 0;
            if (pc.value == "inf") {
                line->psnr[plane] = HUGE_VAL;
            } else if (fixed_point(pc.value, 2, false, &units)) {
                // Hundredths become millionths: 41.25 gives 4125, then 41250000, then psnr 41.25.
                // An "inf" plane leaves millionths untouched.
                line->millionths[plane] = units * 10000;
                line->psnr[plane] = static_cast<double>(line->millionths[plane]) / 1e6;
            } else {
                *why = "malformed " + pc.key;
                return false;
            }
            seen_psnr[plane] = true;
        } else {
            if (!fixed_point(pc.value, 2, false, &mse_units[plane])) {
                *why = "malformed " + pc.key;
                return false;
            }
            seen_mse[plane] = true;
        }
    }
    // Y needs its PSNR and MSE, and the line needs psnr_avg. U and V are either both complete or
    // both absent.
    if (!seen_avg || !seen_psnr[0] || !seen_mse[0]) {
        *why = "no psnr_avg, psnr_y or mse_y";
        return false;
    }
    if (seen_psnr[1] != seen_psnr[2] || seen_psnr[1] != seen_mse[1] ||
        seen_psnr[2] != seen_mse[2]) {
        *why = "U and V must come together, each with its MSE and PSNR";
        return false;
    }
    for (int k = 0; k < 3; ++k) {
        if (!seen_psnr[k]) {
            line->psnr[k] = NAN; // a gray picture has no chroma planes
            continue;
        }
        // An infinite PSNR is accepted only with an MSE of exactly 0.00.
        if (std::isinf(line->psnr[k]) && mse_units[k] != 0) {
            *why = std::string("psnr_") + plane_suffixes[k] + " inf with an MSE above 0";
            return false;
        }
    }
    return true;
}

// The keys are Y, U, V and All, with All stored at index 3. Each value must have six decimals and
// lie within ±1000000 millionths, which is -1 to 1. A key given twice keeps its last value.
bool take_ssim_line(const std::vector<piece> &pieces, const char *p, const char *end,
                    frame_line *line, std::string *why) {
    bool seen[4] = {false, false, false, false};
    static const char *const keys[4] = {"Y", "U", "V", "All"};
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const piece &pc = pieces[i];
        int k = -1;
        for (int j = 0; j < 4; ++j)
            if (pc.key == keys[j])
                k = j;
        if (k < 0) {
            *why = "'" + pc.key + "': only the Y, U and V planes are read";
            return false;
        }
        long long units = 0;
        if (!fixed_point(pc.value, 6, true, &units) || units > 1000000 || units < -1000000) {
            *why = "malformed " + pc.key + " SSIM (a number from -1 to 1 with 6 decimals)";
            return false;
        }
        line->ssim[k] = static_cast<double>(units) / 1e6;
        seen[k] = true;
    }
    if (!seen[0] || !seen[3] || seen[1] != seen[2]) {
        *why = "an SSIM line needs Y and All, and U with V";
        return false;
    }
    // The line ends with the All figure in dB, in parentheses.
    const std::string text(p, end);
    const std::size_t open = text.rfind(" (");
    // take_log_line split the pieces only up to " (". This checks again that the line really ends
    // in a parenthesised figure.
    if (open == std::string::npos || text.back() != ')') {
        *why = "no (dB) figure at the end";
        return false;
    }
    // An ssim line carries no per-plane PSNR, so every plane's PSNR is NaN.
    line->has_psnr = false;
    for (double &psnr : line->psnr)
        psnr = NAN;
    return true;
}

bool take_log_line(const char *p, const char *end, long long line_number, void *context,
                   std::string *why) {
    // The frame_visitor callback for read_lines, with the log_walk as context. It checks one line,
    // hands it on as a frame_line, then counts it.
    log_walk *w = static_cast<log_walk *>(context);
    const std::string text(p, end);
    if (line_number == 1 && text.rfind("psnr_log_version:", 0) == 0)
        return true; // the header of a version 2 log: its fields are read below
    // An ssim line ends in "(dB)", which is no key:value piece.
    const std::size_t paren = text.rfind(" (");
    // The line counts as an ssim line when it contains " (" and ends with ')'. Its pieces are then
    // taken only from the text before that " (".
    const bool ssim = paren != std::string::npos && !text.empty() && text.back() == ')';
    std::vector<piece> pieces;
    if (!split_pieces(p, ssim ? p + paren : end, &pieces, why))
        return false;
    long long n = 0;
    // Every frame line must start with n:, a whole number up to 2^62.
    if (pieces.empty() || pieces[0].key != "n" || !whole_number(pieces[0].value, 1LL << 62, &n)) {
        *why = "no frame number n:";
        return false;
    }
    // Frames must run 1, 2, 3 and so on with none skipped or repeated. After 3 accepted lines, n
    // must be 4.
    if (n != w->frames + 1) {
        *why = "frame n:" + pieces[0].value + " where n:" + std::to_string(w->frames + 1) +
               " was expected";
        return false;
    }
    // The keys joined in order, such as "n mse_avg mse_y ...". Each later line must repeat this
    // exact sequence and be of the same kind, psnr or ssim, as the first.
    std::string keys;
    for (const piece &pc : pieces)
        keys += pc.key + " ";
    if (w->frames == 0) {
        w->psnr = !ssim;
        w->keys = keys;
    } else if (keys != w->keys || ssim == w->psnr) {
        *why = "not the fields of the lines before";
        return false;
    }
    frame_line line;
    line.frame = n - 1; // ffmpeg counts from 1
    line.exact = true;
    line.has_ppe = false;
    if (!(ssim ? take_ssim_line(pieces, p, end, &line, why) : take_psnr_line(pieces, &line, why)))
        return false;
    // The line is handed on only after it parsed in full, and only then counted. A refused line is
    // neither visited nor counted.
    w->visit(line, w->context);
    ++w->frames;
    return true;
}

// --- vqmeter-score's CSV --------------------------------------------------

enum column_kind { column_psnr, column_mse, column_ppe, column_ssim };

// One metric column of the header, in the order the columns appear. Plane 3 is used only by
// ssim_all.
struct score_column {
    column_kind kind;
    int plane; // 0..2, or 3 for ssim_all
};

struct csv_walk {
    frame_visitor visit = nullptr;
    void *context = nullptr;
    std::vector<score_column> columns;
    // Indexed by column_kind; each entry is set when the header holds any column of that kind.
    bool any[4] = {false, false, false, false}; // by kind
    // Set when any column names the u or v plane. read_score_csv uses it to choose the plane
    // weights.
    bool chroma = false;
    std::string file; // of the first row: one sequence per report
    long long frames = 0;
    // Several sequences: each one's file and frames so far, the frame whose
    // rows are being read, and the sequence after this frame's last row.
    bool several = false;
    // For each sequence: the file its frame 0 row named, and its count of rows so far. That count
    // is also the next frame it expects.
    std::vector<std::string> files;
    std::vector<long long> counts;
    // The frame whose rows are being read, or -1 before the first row.
    long long frame = -1;
    // Where the search for the next row's sequence starts within the current frame.
    std::size_t next = 0;
};

// The fields of a CSV line, quoted ones unquoted as RFC 4180 quotes them.
bool csv_fields(const char *p, const char *end, std::vector<std::string> *fields) {
    // A quote opens only at the start of a field. Inside quotes, a doubled quote gives one quote.
    // Text after a closing quote is kept as it is, so "a"b gives ab. An empty line gives one empty
    // field. The result is false when the line ends inside quotes.
    fields->clear();
    std::string field;
    bool quoted = false, was_quoted = false;
    for (; p < end; ++p) {
        if (quoted) {
            if (*p == '"' && p + 1 < end && p[1] == '"') {
                field += '"';
                ++p;
            } else if (*p == '"') {
                quoted = false;
            } else {
                field += *p;
            }
        } else if (*p == ',') {
            fields->push_back(field);
            field.clear();
            was_quoted = false;
        } else if (*p == '"' && field.empty() && !was_quoted) {
            quoted = was_quoted = true;
        } else {
            field += *p;
        }
    }
    fields->push_back(field);
    return !quoted;
}

bool read_header(const std::vector<std::string> &fields, csv_walk *w, std::string *why) {
    // Fields 0 and 1 are the file and frame columns and are not checked by name. Every later name
    // must be psnr_, mse_ or ppe_ followed by y, u or v, or ssim_ followed by y, u, v or all. For
    // example, "ssim_all" gives {column_ssim, 3}, while "psnr_all" is unknown.
    for (std::size_t i = 2; i < fields.size(); ++i) {
        const std::string &name = fields[i];
        score_column c = {column_psnr, -1};
        static const char *const kinds[4] = {"psnr_", "mse_", "ppe_", "ssim_"};
        for (int kind = 0; kind < 4; ++kind)
            for (int plane = 0; plane < 4; ++plane) {
                const std::string suffix = plane < 3 ? plane_suffixes[plane] : "all";
                if ((plane < 3 || kind == column_ssim) && name == kinds[kind] + suffix)
                    c = {static_cast<column_kind>(kind), plane};
            }
        if (c.plane < 0) {
            *why = "unknown column '" + name + "'";
            return false;
        }
        for (const score_column &earlier : w->columns)
            if (earlier.kind == c.kind && earlier.plane == c.plane) {
                *why = "column '" + name + "' twice";
                return false;
            }
        w->columns.push_back(c);
        w->any[c.kind] = true;
        w->chroma = w->chroma || (c.plane == 1 || c.plane == 2);
    }
    if (w->columns.empty()) {
        *why = "no metric columns";
        return false;
    }
    return true;
}

// A number as vqmeter-score writes it (up to 17 significant digits, an
// exponent allowed), finite.
bool csv_number(const std::string &text, double *value) {
    // Only digits, '.', 'e', 'E', '+' and '-' are allowed. This refuses blanks, "inf" and "nan"
    // before strtod sees them. strtod must consume the whole text, and a value that overflows,
    // such as "1e400", is refused as not finite.
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos)
        return false;
    char *end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(*value);
}

// Which sequence a row of a CSV of several belongs to. vqmeter-score writes
// a frame's rows in the order of its sequences, which frame 0's rows name
// (a file given twice is two sequences of one name): the row is the next
// sequence after this frame's last row that has its file and every frame
// before this one. A sequence that ends leaves the later frames' rows.
bool place_row(csv_walk *w, const std::string &file, const std::string &frame_text,
               long long *frame, std::size_t *sequence, std::string *why) {
    // The row's frame must be the current frame (once a row has been read) or the next one. The
    // first row must be frame 0.
    const long long expected = w->frame < 0 ? 0 : w->frame + 1;
    if (!whole_number(frame_text, 1LL << 62, frame) ||
        (*frame != expected && (*frame != w->frame || w->frame < 0))) {
        *why = "frame " + frame_text + " where " + std::to_string(expected) + " was expected";
        return false;
    }
    // A new frame starts the search from the first sequence again.
    if (*frame != w->frame) {
        w->frame = *frame;
        w->next = 0;
    }
    // The row belongs to the first sequence at or after `next` that has the same file and has seen
    // exactly `frame` rows. Suppose frame 0's rows name a, b, a, giving sequences 0, 1 and 2. Then
    // frame 1's first a row goes to 0, and its second a row goes to 2.
    for (std::size_t s = w->next; s < w->files.size(); ++s) {
        if (w->files[s] == file && w->counts[s] == *frame) {
            *sequence = s;
            ++w->counts[s];
            w->next = s + 1;
            return true;
        }
    }
    // During frame 0 no sequence has a count of 0, so every frame 0 row opens a new sequence. A
    // later frame's row with no match is refused.
    if (*frame > 0) {
        *why = "frame " + frame_text + " of '" + file +
               "' out of the order of frame 0's rows, or after that sequence ended";
        return false;
    }
    *sequence = w->files.size();
    w->files.push_back(file);
    w->counts.push_back(1);
    w->next = w->files.size();
    return true;
}

bool take_csv_line(const char *p, const char *end, long long line_number, void *context,
                   std::string *why) {
    // The header line sets the columns. Every later row must have exactly as many fields as the
    // header.
    csv_walk *w = static_cast<csv_walk *>(context);
    std::vector<std::string> fields;
    if (!csv_fields(p, end, &fields)) {
        *why = "a quote left open";
        return false;
    }
    if (line_number == 1)
        return read_header(fields, w, why);
    if (fields.size() != w->columns.size() + 2) {
        *why = std::to_string(fields.size()) + " fields where the header has " +
               std::to_string(w->columns.size() + 2);
        return false;
    }
    long long frame = 0;
    std::size_t sequence = 0;
    if (w->several) {
        if (!place_row(w, fields[0], fields[1], &frame, &sequence, why))
            return false;
    } else {
        // With one sequence per file, the first row fixes the file name. Frames must then run 0,
        // 1, 2 and so on.
        if (w->frames == 0)
            w->file = fields[0];
        else if (fields[0] != w->file) {
            *why = "a second distorted sequence ('" + fields[0] +
                   "'): give the summary one sequence per file";
            return false;
        }
        if (!whole_number(fields[1], 1LL << 62, &frame) || frame != w->frames) {
            *why = "frame " + fields[1] + " where " + std::to_string(w->frames) + " was expected";
            return false;
        }
    }
    frame_line line;
    line.frame = frame;
    line.sequence = static_cast<long long>(sequence);
    // exact is false for CSV rows. has_psnr and has_ppe follow which kinds of column the header
    // has.
    line.exact = false;
    line.has_psnr = w->any[column_psnr];
    line.has_ppe = w->any[column_ppe];
    for (int k = 0; k < 3; ++k) {
        line.psnr[k] = NAN;
        line.ppe[k] = 0;
    }
    // The MSEs serve only the cross-check below and are not handed on.
    double mse[3] = {NAN, NAN, NAN};
    for (std::size_t i = 0; i < w->columns.size(); ++i) {
        const score_column &c = w->columns[i];
        const std::string &text = fields[i + 2];
        double v = 0;
        long long whole = 0;
        bool ok = true;
        switch (c.kind) {
        case column_psnr:
            // A PSNR is "inf" or a finite number of 0 or more.
            ok = text == "inf" || (csv_number(text, &v) && v >= 0);
            line.psnr[c.plane] = text == "inf" ? HUGE_VAL : v;
            break;
        case column_mse:
            ok = csv_number(text, &v) && v >= 0;
            mse[c.plane] = v;
            break;
        case column_ppe:
            // A ppe value is a whole number from 0 to 65535.
            ok = whole_number(text, 65535, &whole);
            line.ppe[c.plane] = static_cast<int>(whole);
            break;
        case column_ssim:
            ok = csv_number(text, &v) && v >= -1 && v <= 1;
            line.ssim[c.plane] = v;
            break;
        }
        if (!ok) {
            *why = "malformed value '" + text + "'";
            return false;
        }
    }
    // Where a plane has both PSNR and MSE, the PSNR must be infinite exactly when the MSE is 0.
    // For example, MSE 0 with PSNR 48.1 is refused.
    for (int k = 0; k < 3; ++k)
        if (!std::isnan(mse[k]) && !std::isnan(line.psnr[k]) &&
            std::isinf(line.psnr[k]) != (mse[k] == 0)) {
            *why = std::string("PSNR and MSE of ") + plane_suffixes[k] + " disagree";
            return false;
        }
    w->visit(line, w->context);
    ++w->frames;
    return true;
}

} // namespace

read_status read_ffmpeg_log(std::FILE *stream, const std::string &file, const std::string &prefix,
                            frame_visitor visit, void *context, report_reading *reading,
                            std::string *message) {
    // The reading is filled in whatever the status, with the frames accepted before any failure. A
    // log with no frame line leaves w.psnr false and is described as an ssim log.
    log_walk w;
    w.visit = visit;
    w.context = context;
    w.reading = reading;
    const read_status status = read_lines(stream, file, prefix, "an ffmpeg psnr or ssim stats",
                                          take_log_line, &w, message);
    reading->frames = w.frames;
    reading->has_trailer = true;
    reading->source = w.psnr ? "ffmpeg psnr log" : "ffmpeg ssim log";
    // Two decimals, as fixed_point required of every PSNR in these logs.
    reading->psnr_decimals = 2;
    reading->has_psnr = w.psnr;
    reading->has_ppe = false;
    reading->has_ssim = !w.psnr;
    return status;
}

read_status read_score_csv(std::FILE *stream, const std::string &file, const std::string &prefix,
                           bool several, frame_visitor visit, void *context,
                           std::vector<report_reading> *readings, std::string *message) {
    // The reading's fields are shared by every sequence; only frames and sequence_file differ
    // between the readings pushed below.
    csv_walk w;
    w.visit = visit;
    w.context = context;
    w.several = several;
    const read_status status =
        read_lines(stream, file, prefix, "a vqmeter-score CSV", take_csv_line, &w, message);
    report_reading reading;
    reading.has_trailer = true;
    reading.source = "vqmeter-score csv";
    reading.psnr_decimals = 0;
    reading.has_psnr = w.any[column_psnr];
    reading.has_ppe = w.any[column_ppe];
    reading.has_ssim = w.any[column_ssim];
    // The CSV does not name its pixel format: only a picture without chroma
    // planes tells how its planes weigh in psnr_avg.
    const double gray[3] = {1, 0, 0}, unknown[3] = {0, 0, 0};
    // With no u or v column the planes weigh 1, 0, 0, as for a gray picture. Otherwise all weights
    // are 0, meaning unknown.
    std::copy(w.chroma ? unknown : gray, (w.chroma ? unknown : gray) + 3, reading.weights);
    // One sequence per file gives a single reading, with an empty file name and 0 frames when
    // there are no rows.
    if (!several) {
        w.files.assign(1, w.file);
        w.counts.assign(1, w.frames);
    } else if (w.files.empty()) {
        // No rows: one sequence of no frames, as a file of one.
        w.files.assign(1, std::string());
        w.counts.assign(1, 0);
    }
    readings->clear();
    // One reading per sequence, in the order frame 0's rows opened them.
    for (std::size_t s = 0; s < w.files.size(); ++s) {
        reading.frames = w.counts[s];
        reading.sequence_file = w.files[s];
        readings->push_back(reading);
    }
    return status;
}
