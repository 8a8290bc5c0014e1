#include "frame_rows.h"

#include "report_reader.h"
#include "summary_output.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const std::size_t block_size = 1 << 20;

void append_whole(std::string *out, long long value) {
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    out->append(digits, end.ptr);
}

// A finite PSNR exactly as the report printed it, from its millionths.
void append_psnr(std::string *out, double psnr, long long millionths, const char *infinite,
                 const char *undefined) {
    if (std::isnan(psnr)) {
        *out += undefined;
        return;
    }
    if (std::isinf(psnr)) {
        *out += infinite;
        return;
    }
    append_whole(out, millionths / 1000000);
    char fraction[7] = "000000";
    for (long long rest = millionths % 1000000, i = 5; rest > 0; rest /= 10, --i)
        fraction[i] = static_cast<char>('0' + rest % 10);
    *out += '.';
    out->append(fraction, 6);
}

// A plane without samples has no peak either: its PPE is undefined, as in
// the pooled figures, rather than the report's 0.
void append_ppe(std::string *out, const frame_line &line, int plane, const char *undefined) {
    if (std::isnan(line.psnr[plane]))
        *out += undefined;
    else
        append_whole(out, line.ppe[plane]);
}

struct row_writer {
    frame_row_format format = frame_rows_csv;
    std::string label; // quoted for the format
    std::string file;
    std::string block;
    bool any_row = false;
    bool failed = false;
    std::string message;
};

void flush(row_writer *w) {
    if (!w->failed && !write_standard_output(w->block, &w->message))
        w->failed = true;
    w->block.clear();
}

// The frame's PSNR over all its samples, as ffmpeg's psnr filter prints
// psnr_avg for a frame: the planes' MSEs weighted by their sample counts,
// 4:1:1 in 4:2:0 (Y alone when the chroma planes have no samples).
double frame_psnr_avg(const frame_line &line) {
    const bool chroma_empty = std::isnan(line.psnr[1]);
    const double weights[3] = {4.0, chroma_empty ? 0.0 : 1.0, chroma_empty ? 0.0 : 1.0};
    double mse = 0;
    double weight = 0;
    for (int plane = 0; plane < 3; ++plane) {
        if (weights[plane] == 0)
            continue;
        const double psnr = line.psnr[plane];
        mse += weights[plane] * (std::isinf(psnr) ? 0.0 : 65025.0 / std::pow(10.0, psnr / 10.0));
        weight += weights[plane];
    }
    return mse == 0 ? HUGE_VAL : 10.0 * std::log10(65025.0 / (mse / weight));
}

void append_psnr_avg(std::string *out, const frame_line &line, const char *infinite) {
    const double avg = frame_psnr_avg(line);
    if (std::isinf(avg)) {
        *out += infinite;
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", avg);
    *out += text;
}

void append_csv_row(std::string *out, const row_writer &w, const frame_line &line) {
    *out += w.label;
    *out += ',';
    *out += w.file;
    *out += ',';
    append_whole(out, line.frame);
    for (int plane = 0; plane < 3; ++plane) {
        *out += ',';
        append_psnr(out, line.psnr[plane], line.millionths[plane], "inf", "");
    }
    for (int plane = 0; plane < 3; ++plane) {
        *out += ',';
        append_ppe(out, line, plane, "");
    }
    *out += '\n';
}

// One object per line; JSON has no infinity or not-a-number, so both are
// null and "infinite" and "empty" name the planes that were which.
void append_json_row(std::string *out, const row_writer &w, const frame_line &line) {
    const char *const names[3] = {"y", "u", "v"};
    *out += "{\"label\":";
    *out += w.label;
    *out += ",\"file\":";
    *out += w.file;
    *out += ",\"frame\":";
    append_whole(out, line.frame);
    std::string infinite, empty;
    for (int plane = 0; plane < 3; ++plane) {
        *out += ",\"psnr_";
        *out += names[plane];
        *out += "\":";
        append_psnr(out, line.psnr[plane], line.millionths[plane], "null", "null");
        if (std::isinf(line.psnr[plane]))
            infinite += names[plane];
        if (std::isnan(line.psnr[plane]))
            empty += names[plane];
    }
    for (int plane = 0; plane < 3; ++plane) {
        *out += ",\"ppe_";
        *out += names[plane];
        *out += "\":";
        append_ppe(out, line, plane, "null");
    }
    *out += ",\"infinite\":\"" + infinite + "\",\"empty\":\"" + empty + "\",\"psnr_avg\":";
    append_psnr_avg(out, line, "null");
    *out += '}';
}

void take_row(const frame_line &line, void *context) {
    row_writer *w = static_cast<row_writer *>(context);
    if (w->failed)
        return;
    if (w->format == frame_rows_csv) {
        append_csv_row(&w->block, *w, line);
    } else {
        w->block += w->any_row ? ",\n" : "";
        append_json_row(&w->block, *w, line);
    }
    w->any_row = true;
    if (w->block.size() >= block_size)
        flush(w);
}

bool changed(const std::string &file, std::string *message) {
    *message = file + ": changed after it was checked; the rows written are incomplete";
    return false;
}

// The second pass over one report: the same file, unchanged, or the copy.
bool write_rows_of(const frame_source &source, row_writer *w, std::string *message) {
    std::FILE *f = source.copy;
    if (f) {
        std::rewind(f);
    } else {
        f = std::fopen(source.file.c_str(), "rb");
        if (!f) {
            *message = source.file + ": cannot open: " + std::strerror(errno);
            return false;
        }
        if (!same_unchanged_file(source.identity, identity_of_stream(f))) {
            std::fclose(f);
            return changed(source.file, message);
        }
    }
    report_reading reading;
    const read_status status = read_report_stream(f, source.file, take_row, w, &reading, message);
    if (!source.copy)
        std::fclose(f);
    if (w->failed) {
        *message = w->message;
        return false;
    }
    if (status == read_unreadable)
        return false;
    if (status == read_bad_line || reading.frames != source.frames)
        return changed(source.file, message);
    return true;
}

} // namespace

std::FILE *keep_a_copy(std::FILE *stream, const std::string &file, std::string *message) {
    std::string directory;
    std::FILE *copy = unnamed_temporary_file(&directory);
    if (!copy) {
        *message = file + ": cannot keep a copy for --frames in " + directory + ": " +
                   std::strerror(errno);
        return nullptr;
    }
    std::string block(block_size, '\0');
    for (;;) {
        const std::size_t got = std::fread(&block[0], 1, block.size(), stream);
        if (got == 0)
            break;
        if (std::fwrite(block.data(), 1, got, copy) != got) {
            *message = file + ": cannot keep a copy for --frames: " + std::strerror(errno);
            std::fclose(copy);
            return nullptr;
        }
    }
    if (std::ferror(stream) != 0 || std::fflush(copy) != 0) {
        const bool reading = std::ferror(stream) != 0;
        *message = file + (reading ? ": cannot read: " : ": cannot keep a copy for --frames: ") +
                   std::strerror(errno);
        std::fclose(copy);
        return nullptr;
    }
    std::rewind(copy);
    return copy;
}

bool write_frame_rows(const std::vector<frame_source> &sources, frame_row_format format,
                      std::string *message) {
    row_writer w;
    w.format = format;
    w.block.reserve(block_size + 4096);
    w.block = format == frame_rows_csv ? "label,file,frame,psnr_y,psnr_u,psnr_v,ppe_y,ppe_u,ppe_v\n"
                                       : "{\"frames\":[\n";
    for (const frame_source &source : sources) {
        w.label = format == frame_rows_csv ? csv_field(source.label) : json_string(source.label);
        w.file = format == frame_rows_csv ? csv_field(source.file) : json_string(source.file);
        if (!write_rows_of(source, &w, message))
            return false;
    }
    if (format == frame_rows_json)
        w.block += w.any_row ? "\n]}\n" : "]}\n";
    flush(&w);
    if (w.failed)
        *message = w.message;
    return !w.failed;
}

void close_copies(std::vector<frame_source> *sources) {
    for (frame_source &source : *sources) {
        if (source.copy)
            std::fclose(source.copy);
        source.copy = nullptr;
    }
}
