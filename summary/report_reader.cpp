#include "report_reader.h"

#include <algorithm>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char *const plane_names[3] = {"Y", "U", "V"};

// printf pads a field to its width with leading blanks and widens it when the
// text is longer, so a field is right only if its blanks are exactly the ones
// printf would have written. The token runs to the next blank or colon.
bool take_field(const char **cursor, const char *end, std::size_t width, const char **token,
                std::size_t *length) {
    const char *p = *cursor;
    const char *start = p;
    while (p < end && *p == ' ')
        ++p;
    std::size_t blanks = static_cast<std::size_t>(p - start);
    const char *t = p;
    while (p < end && *p != ' ' && *p != ':')
        ++p;
    std::size_t len = static_cast<std::size_t>(p - t);
    if (len == 0 || blanks != (len < width ? width - len : 0))
        return false;
    *cursor = p;
    *token = t;
    *length = len;
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal integer as %d writes it: no sign, no leading zero.
bool parse_whole(const char *t, std::size_t len, std::size_t max_digits, long long *value) {
    if (len == 0 || len > max_digits || (len > 1 && t[0] == '0'))
        return false;
    long long v = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (!is_digit(t[i]))
            return false;
        v = v * 10 + (t[i] - '0');
    }
    *value = v;
    return true;
}

bool token_is(const char *t, std::size_t len, const char *word) {
    return std::strlen(word) == len && std::memcmp(t, word, len) == 0;
}

// A PSNR as %9.6f writes it: infinity, not-a-number, or digits, a point and
// six decimals. The printed value is an exact count of millionths, and that
// count divided by a million is the closest double to the text, as strtod
// would give it.
bool parse_psnr(const char *t, std::size_t len, double *value, long long *millionths) {
    *millionths = 0;
    if (token_is(t, len, "inf") || token_is(t, len, "infinity")) {
        *value = HUGE_VAL;
        return true;
    }
    if (token_is(t, len, "nan") || token_is(t, len, "-nan")) {
        *value = std::nan("");
        return true;
    }
    if (len < 8 || t[len - 7] != '.')
        return false;
    long long whole = 0;
    long long fraction = 0;
    if (!parse_whole(t, len - 7, 9, &whole))
        return false;
    for (std::size_t i = len - 6; i < len; ++i) {
        if (!is_digit(t[i]))
            return false;
        fraction = fraction * 10 + (t[i] - '0');
    }
    *millionths = whole * 1000000 + fraction;
    *value = static_cast<double>(*millionths) / 1e6;
    return true;
}

// What the three fields of a plane can say together: an identical plane has
// no peak error, a plane with an error has one, and a plane of no samples
// has neither; and no 8-bit plane vqmeter reads gets closer than
// largest_psnr_millionths without being identical.
bool plane_is_possible(double psnr, long long millionths, int ppe, std::string *why) {
    if (std::isnan(psnr) && ppe != 0) {
        *why = "PSNR nan (no samples) with PPE " + std::to_string(ppe);
        return false;
    }
    if (std::isinf(psnr) && ppe != 0) {
        *why = "PSNR inf (identical) with PPE " + std::to_string(ppe);
        return false;
    }
    if (std::isfinite(psnr) && ppe == 0) {
        *why = "finite PSNR with PPE 0";
        return false;
    }
    if (std::isfinite(psnr) && millionths > largest_psnr_millionths) {
        *why = "PSNR above 114.357403, the most an 8-bit plane of up to 2048x2048 samples can have";
        return false;
    }
    return true;
}

// A plane of N samples whose largest difference is PPE has a squared error
// between PPE^2 (one sample off) and N * PPE^2 (every sample off by PPE), so its
// mean squared error lies between PPE^2 / N and PPE^2, and its PSNR between
// 20 log10(255 / PPE) and 10 log10(65025 N / PPE^2). The printed PSNR is rounded
// to millionths: one millionth of slack on each side covers that rounding and
// the last bit of log10.
//
// The bounds depend only on the PPE and the plane's size, so they are worked
// out once, in millionths, for every PPE and the three sizes a plane can have:
// the logarithms would otherwise cost as much as the rest of the reading.
enum plane_size { luma_samples, chroma_samples, thin_luma_samples };
const double max_samples_of[3] = {2048.0 * 2048.0, 1024.0 * 1024.0, 2048.0};

struct psnr_bounds {
    long long lowest[256];     // by PPE, the slack included
    long long highest[3][256]; // by plane size and PPE
};

const psnr_bounds &bounds_table() {
    static const psnr_bounds table = [] {
        psnr_bounds b = {};
        for (int ppe = 1; ppe < 256; ++ppe) {
            b.lowest[ppe] = std::llround(20.0 * std::log10(255.0 / ppe) * 1e6) - 1;
            for (int size = 0; size < 3; ++size)
                b.highest[size][ppe] =
                    std::llround(10.0 *
                                 std::log10(65025.0 * max_samples_of[size] / (double(ppe) * ppe)) *
                                 1e6) +
                    1;
        }
        return b;
    }();
    return table;
}

bool psnr_fits_ppe(long long millionths, int ppe, plane_size size, std::string *why) {
    const psnr_bounds &bounds = bounds_table();
    if (millionths >= bounds.lowest[ppe] && millionths <= bounds.highest[size][ppe])
        return true;
    const double max_samples = max_samples_of[size];
    const double lowest = 20.0 * std::log10(255.0 / ppe);
    const double highest = 10.0 * std::log10(65025.0 * max_samples / (double(ppe) * ppe));
    char text[160];
    if (millionths < bounds.lowest[ppe]) {
        std::snprintf(text, sizeof text,
                      "PSNR below %.6f, the least a plane whose peak error is %d can have", lowest,
                      ppe);
        *why = text;
        return false;
    }
    std::snprintf(text, sizeof text,
                  "PSNR above %.6f, the most a plane of at most %.0f samples whose peak error is "
                  "%d can have",
                  highest, max_samples, ppe);
    *why = text;
    return false;
}

bool take_literal(const char **cursor, const char *end, const char *literal) {
    std::size_t len = std::strlen(literal);
    if (static_cast<std::size_t>(end - *cursor) < len || std::memcmp(*cursor, literal, len) != 0)
        return false;
    *cursor += len;
    return true;
}

// One line without its line end: "%3lld: %9.6f %9.6f %9.6f  %d %d %d".
bool parse_frame_line(const char *p, const char *end, long long expected_frame, frame_line *line,
                      std::string *reason) {
    const char *t = nullptr;
    std::size_t len = 0;
    long long frame = 0;
    if (!take_field(&p, end, 3, &t, &len) || !parse_whole(t, len, 18, &frame)) {
        *reason = "malformed frame number";
        return false;
    }
    if (frame != expected_frame) {
        *reason = "frame number " + std::to_string(frame) + " where " +
                  std::to_string(expected_frame) + " was expected";
        return false;
    }
    if (!take_literal(&p, end, ":")) {
        *reason = "no ':' after the frame number";
        return false;
    }
    line->frame = frame;
    for (int plane = 0; plane < 3; ++plane) {
        if (!take_literal(&p, end, " ") || !take_field(&p, end, 9, &t, &len) ||
            !parse_psnr(t, len, &line->psnr[plane], &line->millionths[plane])) {
            *reason = std::string("malformed ") + plane_names[plane] + " PSNR";
            return false;
        }
    }
    const char *const separators[3] = {"  ", " ", " "};
    for (int plane = 0; plane < 3; ++plane) {
        long long ppe = 0;
        if (!take_literal(&p, end, separators[plane]) || !take_field(&p, end, 0, &t, &len) ||
            !parse_whole(t, len, 3, &ppe) || ppe > 255) {
            *reason = std::string("malformed ") + plane_names[plane] + " PPE";
            return false;
        }
        line->ppe[plane] = static_cast<int>(ppe);
    }
    if (p != end) {
        *reason = "unexpected text after the V PPE";
        return false;
    }
    for (int plane = 0; plane < 3; ++plane) {
        std::string why;
        if (!plane_is_possible(line->psnr[plane], line->millionths[plane], line->ppe[plane],
                               &why)) {
            *reason = std::string("impossible ") + plane_names[plane] + " plane: " + why;
            return false;
        }
    }
    // vqmeter reports a frame only when its chroma planes have bytes, so its
    // luma plane always has samples; the two chroma planes have the same size,
    // and they are empty only for a width or height of 1, which leaves the
    // luma plane at most 2048 samples.
    if (std::isnan(line->psnr[0])) {
        *reason = "impossible Y plane: PSNR nan, but a reported frame always has luma samples";
        return false;
    }
    if (std::isnan(line->psnr[1]) != std::isnan(line->psnr[2])) {
        *reason = "impossible U and V planes: one has no samples and the other has";
        return false;
    }
    const bool chroma_empty = std::isnan(line->psnr[1]);
    const plane_size sizes[3] = {chroma_empty ? thin_luma_samples : luma_samples, chroma_samples,
                                 chroma_samples};
    for (int plane = 0; plane < 3; ++plane) {
        std::string why;
        if (std::isfinite(line->psnr[plane]) &&
            !psnr_fits_ppe(line->millionths[plane], line->ppe[plane], sizes[plane], &why)) {
            *reason = std::string("impossible ") + plane_names[plane] + " plane: " + why;
            return false;
        }
    }
    return true;
}

bool fail_line(parse_problem *problem, long long line_number, const std::string &reason) {
    problem->line_number = line_number;
    problem->reason = reason;
    return false;
}

// Where a walk through a report's lines has got to.
struct line_walk {
    long long line_number = 0;
    long long frames = 0;
    int empty_lines = 0;       // the trailer is two empty lines and ends the report
    bool chroma_empty = false; // of the first frame: every frame of a report has its size
};

// Takes every complete line at the front of `text` and says in `consumed`
// how many bytes that was; what follows is an unfinished line.
bool parse_lines(line_walk *walk, const char *text, std::size_t size, frame_visitor visit,
                 void *context, parse_problem *problem, std::size_t *consumed) {
    const char *p = text;
    const char *const end = text + size;
    for (;;) {
        const char *newline = static_cast<const char *>(std::memchr(p, '\n', end - p));
        if (!newline)
            break;
        ++walk->line_number;
        const char *line_end = newline;
        // Tolerate the CR of a report written in text mode on Windows.
        if (line_end > p && line_end[-1] == '\r')
            --line_end;
        if (walk->empty_lines == 2)
            return fail_line(problem, walk->line_number, "text after the report's trailer");
        if (line_end == p) {
            ++walk->empty_lines;
        } else if (walk->empty_lines > 0) {
            return fail_line(problem, walk->line_number, "frame line after an empty line");
        } else {
            std::string reason;
            frame_line line;
            if (!parse_frame_line(p, line_end, walk->frames, &line, &reason))
                return fail_line(problem, walk->line_number, reason);
            const bool chroma_empty = std::isnan(line.psnr[1]);
            if (walk->frames == 0)
                walk->chroma_empty = chroma_empty;
            else if (chroma_empty != walk->chroma_empty)
                return fail_line(problem, walk->line_number,
                                 "chroma planes empty in some frames and not in others: every "
                                 "frame of a report has the same size");
            visit(line, context);
            ++walk->frames;
        }
        p = newline + 1;
    }
    *consumed = static_cast<std::size_t>(p - text);
    return true;
}

void collect_frame(const frame_line &line, void *context) {
    report_data *report = static_cast<report_data *>(context);
    for (int plane = 0; plane < 3; ++plane) {
        report->psnr[plane].push_back(line.psnr[plane]);
        report->ppe[plane].push_back(static_cast<unsigned char>(line.ppe[plane]));
    }
}

} // namespace

parse_status parse_report_text(const char *text, std::size_t size, report_data *report,
                               parse_problem *problem) {
    line_walk walk;
    std::size_t consumed = 0;
    if (!parse_lines(&walk, text, size, collect_frame, report, problem, &consumed))
        return parse_bad_line;
    if (consumed < size) {
        fail_line(problem, walk.line_number + 1, "line cut short (no line end)");
        return parse_bad_line;
    }
    report->has_trailer = walk.empty_lines == 2;
    return parse_ok;
}

read_status read_report_stream(std::FILE *stream, const std::string &file, frame_visitor visit,
                               void *context, report_reading *reading, std::string *message,
                               const std::string &prefix) {
    // A fixed block, so that memory holds neither the text nor the frames: a
    // line longer than the block cannot be a report line.
    std::vector<char> block(1 << 20);
    std::copy(prefix.begin(), prefix.end(), block.begin());
    std::size_t held = prefix.size(); // bytes of an unfinished line at the block's start
    line_walk walk;
    parse_problem problem;
    bool bad_line = false;
    for (bool first = true;; first = false) {
        std::size_t got = std::fread(block.data() + held, 1, block.size() - held, stream);
        if (got == 0 && !(first && held > 0))
            break;
        held += got;
        std::size_t consumed = 0;
        if (!parse_lines(&walk, block.data(), held, visit, context, &problem, &consumed)) {
            bad_line = true;
            break;
        }
        if (consumed == 0 && held == block.size()) {
            fail_line(&problem, walk.line_number + 1, "line too long");
            bad_line = true;
            break;
        }
        std::memmove(block.data(), block.data() + consumed, held - consumed);
        held -= consumed;
    }
    const int read_errno = errno;
    if (!bad_line && std::ferror(stream) != 0) {
        *message = file + ": cannot read: " + std::strerror(read_errno);
        return read_unreadable;
    }
    if (!bad_line && held > 0) {
        fail_line(&problem, walk.line_number + 1, "line cut short (no line end)");
        bad_line = true;
    }
    if (bad_line) {
        *message = file + ":" + std::to_string(problem.line_number) +
                   ": not a vqmeter report line (" + problem.reason + ")";
        return read_bad_line;
    }
    reading->frames = walk.frames;
    reading->has_trailer = walk.empty_lines == 2;
    return read_ok;
}

read_status read_report(report_data *report, std::string *message) {
    std::FILE *f = std::fopen(report->file.c_str(), "rb");
    if (!f) {
        *message = report->file + ": cannot open: " + std::strerror(errno);
        return read_unreadable;
    }
    report_reading reading;
    read_status status =
        read_report_stream(f, report->file, collect_frame, report, &reading, message);
    std::fclose(f);
    report->has_trailer = reading.has_trailer;
    return status;
}
