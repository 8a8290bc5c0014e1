/*
 * Writes the per-frame rows of every source as CSV or JSON by reading each report a second time.
 * It reads either from a kept temporary copy or by reopening the file after checking that it is
 * unchanged. read_again passes the frames of the source's sequence to take_row, which appends
 * formatted rows to row_writer's block and sends the block to standard output once it reaches 1
 * MiB. For delta columns, spill_reference must run first: it stores the reference's PSNRs as
 * fixed-size binary records in a temporary file. write_rows_of rewinds that file for each source,
 * and append_deltas reads one record per row. A failed output write is sticky: later rows are
 * dropped and its message is the one returned.
 */
#include "frame_rows.h"

#include "any_report.h"
#include "report_reader.h"
#include "summary_output.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Pending output is flushed once it reaches this size (1 MiB), and keep_a_copy copies a stream in
// chunks of it.
const std::size_t block_size = 1 << 20;

// to_chars writes no terminator, so only [digits, end.ptr) is appended; 24 chars hold any long
// long, whose longest form is 20.
void append_whole(std::string *out, long long value) {
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    out->append(digits, end.ptr);
}

// A signed count of millionths as a number with 6 decimals.
void append_millionths(std::string *out, long long millionths) {
    // The sign is written apart from the digits so that a value between -1 and 0 keeps it: -500000
    // gives "-0.500000", whereas %lld on the quotient 0 would drop it.
    if (millionths < 0) {
        *out += '-';
        millionths = -millionths;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", millionths / 1000000, millionths % 1000000);
    *out += text;
}

// A number in the fewest digits that read back as the same double.
void append_shortest(std::string *out, double value) {
    char digits[32];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    out->append(digits, end.ptr);
}

// A finite PSNR exactly as the report printed it, from its millionths, or
// from a source whose PSNRs are not whole millionths, in full.
void append_psnr(std::string *out, double psnr, long long millionths, const char *infinite,
                 const char *undefined, bool exact = true) {
    if (std::isnan(psnr)) {
        *out += undefined;
        return;
    }
    if (std::isinf(psnr)) {
        *out += infinite;
        return;
    }
    if (!exact) {
        append_shortest(out, psnr);
        return;
    }
    // The fraction is filled from its last digit, with zeros left in front. For example, 35000042
    // gives "35" and "000042", so "35.000042", as the report printed it.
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
    // Undefined both where the plane's PSNR is NaN and where the source line carries no PPE at
    // all.
    if (std::isnan(line.psnr[plane]) || !line.has_ppe)
        *out += undefined;
    else
        append_whole(out, line.ppe[plane]);
}

// State shared by every row of one write_frame_rows call; take_row receives it as its context.
struct row_writer {
    frame_row_format format = frame_rows_csv;
    reference_frames *reference = nullptr; // --delta-from: read in step with each report
    const double *weights = nullptr;       // of the source being written
    std::string label;                     // quoted for the format
    std::string file;
    // Pending output, emptied by flush.
    std::string block;
    // Tells the JSON writer whether a separator must precede the next row and whether the array
    // was left empty.
    bool any_row = false;
    // Set on the first failed write and never cleared, so later rows are skipped and `message`
    // keeps that first error.
    bool failed = false;
    std::string message;
};

// The block is cleared even after a failure, so it cannot grow without bound while the remaining
// rows are skipped.
void flush(row_writer *w) {
    if (!w->failed && !write_standard_output(w->block, &w->message))
        w->failed = true;
    w->block.clear();
}

// The frame's PSNR over all its samples, as ffmpeg's psnr filter prints
// psnr_avg for a frame: the planes' MSEs weighted by their sample counts,
// 4:1:1 in 4:2:0 (Y alone when the chroma planes have no samples).
double frame_psnr_avg(const frame_line &line, const double given[3]) {
    // A mean relative MSE carried by the line takes precedence over the plane PSNRs; 0 means
    // identical frames and gives infinity.
    if (!std::isnan(line.avg_relative_mse))
        return line.avg_relative_mse == 0 ? HUGE_VAL : -10.0 * std::log10(line.avg_relative_mse);
    // Without PSNRs, or without a Y weight, there is nothing to pool.
    if (!line.has_psnr || given[0] == 0)
        return std::nan("");
    const bool chroma_empty = std::isnan(line.psnr[1]);
    const double weights[3] = {given[0], chroma_empty ? 0.0 : given[1],
                               chroma_empty ? 0.0 : given[2]};
    double mse = 0;
    double weight = 0;
    for (int plane = 0; plane < 3; ++plane) {
        if (weights[plane] == 0)
            continue;
        const double psnr = line.psnr[plane];
        // Each plane's MSE is recovered by inverting PSNR = 10 log10(65025 / MSE), and an infinite
        // PSNR gives 0. With weights 4, 1, 1, Y at 40 dB and U, V infinite: 4 * 6.5025 / 6 =
        // 4.335, so the result is 10 log10(15000), about 41.76 dB.
        mse += weights[plane] * (std::isinf(psnr) ? 0.0 : 65025.0 / std::pow(10.0, psnr / 10.0));
        weight += weights[plane];
    }
    // mse is 0 only when every weighted plane was infinite.
    return mse == 0 ? HUGE_VAL : 10.0 * std::log10(65025.0 / (mse / weight));
}

void append_psnr_avg(std::string *out, const frame_line &line, const double weights[3],
                     const char *infinite, const char *undefined) {
    const double avg = frame_psnr_avg(line, weights);
    if (std::isinf(avg) || std::isnan(avg)) {
        *out += std::isinf(avg) ? infinite : undefined;
        return;
    }
    char text[32];
    // The pooled PSNR is a computed double, so it is printed at six fixed decimals rather than
    // from millionths.
    std::snprintf(text, sizeof text, "%.6f", avg);
    *out += text;
}

// Each plane's PSNR minus the reference report's in the same frame: exact
// in millionths where both are, infinite where one plane is identical and
// the other not, 0 where both are, undefined past the reference's end or
// where either plane has no samples.
void append_deltas(std::string *out, const row_writer &w, const frame_line &line,
                   const char *plus_infinite, const char *minus_infinite, const char *undefined) {
    reference_record ref;
    // One record is read per row whatever its content, so the reference advances in step with the
    // frames; once it runs out, every later delta is undefined.
    const bool have = next_reference(w.reference, &ref);
    for (int plane = 0; plane < 3; ++plane) {
        *out += ',';
        // JSON names each delta key; CSV relies on the header's column order.
        if (w.format == frame_rows_json) {
            *out += "\"delta_psnr_";
            *out += "yuv"[plane];
            *out += "\":";
        }
        const double d = have ? psnr_delta(line.psnr[plane], ref.psnr[plane]) : std::nan("");
        // When both sides are exact, the delta is the difference of their millionths. For example,
        // 40123456 - 39000001 = 1123455, written "1.123455" with no rounding. A finite d beside an
        // infinite PSNR means both planes were identical, hence 0. Otherwise the double difference
        // is written in shortest form.
        if (std::isnan(d))
            *out += undefined;
        else if (std::isinf(d))
            *out += d > 0 ? plus_infinite : minus_infinite;
        else if (line.exact && ref.exact)
            append_millionths(out, std::isfinite(line.psnr[plane])
                                       ? line.millionths[plane] - ref.millionths[plane]
                                       : 0); // both identical
        else
            append_shortest(out, d);
    }
}

// Columns follow the CSV header built in write_frame_rows. An undefined value is an empty field
// and an infinite PSNR is "inf".
void append_csv_row(std::string *out, const row_writer &w, const frame_line &line) {
    *out += w.label;
    *out += ',';
    *out += w.file;
    *out += ',';
    append_whole(out, line.frame);
    for (int plane = 0; plane < 3; ++plane) {
        *out += ',';
        append_psnr(out, line.psnr[plane], line.millionths[plane], "inf", "", line.exact);
    }
    for (int plane = 0; plane < 3; ++plane) {
        *out += ',';
        append_ppe(out, line, plane, "");
    }
    // Delta columns exist only with a reference, matching the header.
    if (w.reference)
        append_deltas(out, w, line, "inf", "-inf", "");
    // Appended after every earlier column, which scripts read by position.
    *out += ',';
    append_psnr_avg(out, line, w.weights, "inf", "");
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
        append_psnr(out, line.psnr[plane], line.millionths[plane], "null", "null", line.exact);
        // `infinite` collects the letters of identical planes, such as "uv". A NaN plane counts as
        // empty only when the line has PSNRs at all, so a line without them lists no empty planes.
        if (std::isinf(line.psnr[plane]))
            infinite += names[plane];
        if (std::isnan(line.psnr[plane]) && line.has_psnr)
            empty += names[plane];
    }
    for (int plane = 0; plane < 3; ++plane) {
        *out += ",\"ppe_";
        *out += names[plane];
        *out += "\":";
        append_ppe(out, line, plane, "null");
    }
    *out += ",\"infinite\":\"" + infinite + "\",\"empty\":\"" + empty + "\",\"psnr_avg\":";
    append_psnr_avg(out, line, w.weights, "null", "null");
    const char *const ssim_keys[4] = {"ssim_y", "ssim_u", "ssim_v", "ssim_all"};
    for (int k = 0; k < 4; ++k) {
        *out += ",\"";
        *out += ssim_keys[k];
        *out += "\":";
        // SSIMs the source did not give are NaN and become null.
        if (std::isnan(line.ssim[k]))
            *out += "null";
        else
            append_shortest(out, line.ssim[k]);
    }
    // In JSON the delta keys come last, after the SSIM keys.
    if (w.reference) {
        std::string deltas;
        append_deltas(&deltas, w, line, "null", "null", "null");
        *out += deltas;
    }
    *out += '}';
}

// The visitor for read_again; once output has failed, it drops rows without formatting them.
void take_row(const frame_line &line, void *context) {
    row_writer *w = static_cast<row_writer *>(context);
    if (w->failed)
        return;
    if (w->format == frame_rows_csv) {
        append_csv_row(&w->block, *w, line);
    } else {
        // Rows are separated by ",\n" inside the frames array, so no comma follows the last one.
        w->block += w->any_row ? ",\n" : "";
        append_json_row(&w->block, *w, line);
    }
    w->any_row = true;
    // Flushing at 1 MiB keeps memory bounded however long the sequence.
    if (w->block.size() >= block_size)
        flush(w);
}

// Always false, so a caller can return it directly. The message warns that rows are incomplete,
// because frames reach the visitor before any mismatch is seen.
bool changed(const std::string &file, std::string *message) {
    *message = file + ": changed after it was checked; the rows written are incomplete";
    return false;
}

// The second pass over one report: the same file, unchanged, or the copy.
bool write_rows_of(const frame_source &source, row_writer *w, std::string *message) {
    // The pooled PSNR uses this source's own plane weights.
    w->weights = source.weights;
    // Every source is compared with the reference from its first frame, so the spill is rewound
    // before each one.
    if (w->reference)
        std::rewind(w->reference->spill);
    const bool read = read_again(source, take_row, w, message);
    // An output failure outranks the read result and its message.
    if (w->failed) {
        *message = w->message;
        return false;
    }
    return read;
}

// The frames of one sequence of a file of several go on to the visitor.
struct sequence_filter {
    long long sequence;
    frame_visitor visit;
    void *context;
};

// Frames of other sequences in the same file are dropped, so each source yields the rows of one
// encode only.
void take_sequence_frame(const frame_line &line, void *context) {
    const sequence_filter *filter = static_cast<const sequence_filter *>(context);
    if (line.sequence == filter->sequence)
        filter->visit(line, filter->context);
}

} // namespace

bool read_again(const frame_source &source, frame_visitor visit, void *context,
                std::string *message) {
    // A kept copy belongs to the caller: it is rewound and reread here but never closed.
    std::FILE *f = source.copy;
    if (f) {
        std::rewind(f);
    } else {
        f = std::fopen(source.file.c_str(), "rb");
        if (!f) {
            *message = source.file + ": cannot open: " + std::strerror(errno);
            return false;
        }
        // Before any frame is read, the reopened file must be the one checked on the first pass,
        // and unchanged.
        if (!same_unchanged_file(source.identity, identity_of_stream(f))) {
            std::fclose(f);
            return changed(source.file, message);
        }
    }
    std::vector<report_reading> readings;
    sequence_filter filter = {source.sequence, visit, context};
    const read_status status =
        read_any_sequences(f, source.file, take_sequence_frame, &filter, &readings, message);
    if (!source.copy)
        std::fclose(f);
    // An unreadable file keeps the reader's own message.
    if (status == read_unreadable)
        return false;
    // The first pass accepted this file. So a bad line, another count of sequences, or another
    // frame count for this sequence can only mean the content changed; frames before the
    // difference have already reached the visitor.
    if (status == read_bad_line || readings.size() != static_cast<std::size_t>(source.sequences) ||
        readings[static_cast<std::size_t>(source.sequence)].frames != source.frames)
        return changed(source.file, message);
    return true;
}

// Copies what remains of a stream into an unnamed temporary file and returns it rewound, or
// returns nullptr with the message set. `directory` names where the file was sought, for the
// message.
std::FILE *keep_a_copy(std::FILE *stream, const std::string &file, std::string *message) {
    std::string directory;
    std::FILE *copy = unnamed_temporary_file(&directory);
    if (!copy) {
        *message = file + ": cannot keep a copy to read it again in " + directory + ": " +
                   std::strerror(errno);
        return nullptr;
    }
    std::string block(block_size, '\0');
    // fread returning 0 ends the copy on both end of file and error; ferror below tells them
    // apart.
    for (;;) {
        const std::size_t got = std::fread(&block[0], 1, block.size(), stream);
        if (got == 0)
            break;
        if (std::fwrite(block.data(), 1, got, copy) != got) {
            *message = file + ": cannot keep a copy to read it again: " + std::strerror(errno);
            std::fclose(copy);
            return nullptr;
        }
    }
    // Flushing surfaces write errors still buffered. A read error is reported as such, and
    // anything else as a failure to keep the copy.
    if (std::ferror(stream) != 0 || std::fflush(copy) != 0) {
        const bool reading = std::ferror(stream) != 0;
        *message = file +
                   (reading ? ": cannot read: " : ": cannot keep a copy to read it again: ") +
                   std::strerror(errno);
        std::fclose(copy);
        return nullptr;
    }
    std::rewind(copy);
    return copy;
}

// Writes the header, then every source's rows in order, stopping at the first source that fails.
bool write_frame_rows(const std::vector<frame_source> &sources, frame_row_format format,
                      reference_frames *reference, std::string *message) {
    row_writer w;
    w.format = format;
    w.reference = reference;
    w.block.reserve(block_size + 4096);
    // CSV's delta columns appear only with a reference, and psnr_avg stays last.
    w.block = format == frame_rows_csv
                  ? std::string("label,file,frame,psnr_y,psnr_u,psnr_v,ppe_y,ppe_u,ppe_v") +
                        (reference ? ",delta_psnr_y,delta_psnr_u,delta_psnr_v" : "") + ",psnr_avg\n"
                  : "{\"frames\":[\n";
    for (const frame_source &source : sources) {
        // Label and file are quoted once per source, in the format's own way.
        w.label = format == frame_rows_csv ? csv_field(source.label) : json_string(source.label);
        w.file = format == frame_rows_csv ? csv_field(source.file) : json_string(source.file);
        if (!write_rows_of(source, &w, message))
            return false;
    }
    // An empty frames array closes as "]}" without a blank line.
    if (format == frame_rows_json)
        w.block += w.any_row ? "\n]}\n" : "]}\n";
    flush(&w);
    if (w.failed)
        *message = w.message;
    return !w.failed;
}

namespace {

// One fixed-size raw record per reference frame; a frame without PSNRs stores NaN, so its deltas
// are undefined. spill_reference checks the stream's error flag after the whole pass.
void spill_frame(const frame_line &line, void *context) {
    reference_frames *reference = static_cast<reference_frames *>(context);
    reference_record record;
    for (int plane = 0; plane < 3; ++plane) {
        record.psnr[plane] = line.has_psnr ? line.psnr[plane] : std::nan("");
        record.millionths[plane] = line.millionths[plane];
    }
    record.exact = line.exact;
    std::fwrite(&record, sizeof record, 1, reference->spill);
}

} // namespace

// Must run before write_frame_rows is given the reference; it reads the reference report again and
// leaves the spill rewound at its first record.
bool spill_reference(const frame_source &source, reference_frames *reference,
                     std::string *message) {
    std::string directory;
    reference->spill = unnamed_temporary_file(&directory);
    if (!reference->spill) {
        *message = source.file + ": cannot keep its PSNRs for --delta-from in " + directory + ": " +
                   std::strerror(errno);
        return false;
    }
    if (!read_again(source, spill_frame, reference, message))
        return false;
    if (std::fflush(reference->spill) != 0 || std::ferror(reference->spill) != 0) {
        *message = source.file + ": cannot keep its PSNRs for --delta-from in " + directory + ": " +
                   std::strerror(errno);
        return false;
    }
    std::rewind(reference->spill);
    return true;
}

// False at the end of the records or on a short read.
bool next_reference(reference_frames *reference, reference_record *record) {
    return std::fread(record, sizeof *record, 1, reference->spill) == 1;
}

// For example, 40 dB against an infinite reference gives minus infinity, two infinite planes give
// 0, and a NaN on either side gives NaN.
double psnr_delta(double psnr, double reference) {
    if (std::isnan(psnr) || std::isnan(reference))
        return std::nan("");
    if (std::isinf(psnr) && std::isinf(reference))
        return 0;
    if (std::isinf(psnr))
        return HUGE_VAL;
    if (std::isinf(reference))
        return -HUGE_VAL;
    return psnr - reference;
}
