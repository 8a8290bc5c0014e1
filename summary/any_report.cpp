/*
 * Tells the kind of a per-frame file from its first 64 bytes and hands the stream to the matching
 * reader. read_lines is the shared line splitter for the line-based readers. A stream cannot take
 * back the peeked bytes, so every reader receives them as `prefix` and treats them as the start of
 * the stream. read_any_report and read_any_sequences differ only in whether a score file may hold
 * several distorted sequences.
 */
#include "any_report.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

const std::size_t peek_size = 64;
const std::size_t block_size = 1 << 20;

bool starts_with(const std::string &text, const char *start) {
    return text.compare(0, std::strlen(start), start) == 0;
}

} // namespace

// Works on one 1 MiB block: complete lines are handed over, the unfinished tail is moved to the
// front and the block is refilled behind it, so memory stays constant however long the file.
read_status read_lines(std::FILE *stream, const std::string &file, const std::string &prefix,
                       const char *kind, line_taker take, void *context, std::string *message) {
    std::vector<char> block(block_size);
    // The prefix (at most 64 bytes from read_any) goes first, so its lines are split like all the
    // rest.
    std::copy(prefix.begin(), prefix.end(), block.begin());
    std::size_t held = prefix.size();
    long long line_number = 0;
    std::string why;
    const auto bad = [&](long long line, const std::string &reason) {
        *message = file + ":" + std::to_string(line) + ": not " + kind + " line (" + reason + ")";
        return read_bad_line;
    };
    for (bool first = true;; first = false) {
        const std::size_t got = std::fread(block.data() + held, 1, block.size() - held, stream);
        // On the first pass the prefix alone may hold lines even when nothing more is read. Later,
        // a read of 0 bytes means end of file or an error.
        if (got == 0 && !(first && held > 0))
            break;
        held += got;
        const char *p = block.data();
        const char *const end = block.data() + held;
        for (const char *nl; (nl = static_cast<const char *>(std::memchr(p, '\n', end - p)));
             p = nl + 1) {
            ++line_number;
            // A CR is dropped only when it is the last byte before the LF.
            const char *line_end = nl > p && nl[-1] == '\r' ? nl - 1 : nl;
            if (!take(p, line_end, line_number, context, &why))
                return bad(line_number, why);
        }
        const std::size_t consumed = static_cast<std::size_t>(p - block.data());
        // A full block with no LF in it means a line of 1,048,576 bytes or more, which cannot fit.
        if (consumed == 0 && held == block.size())
            return bad(line_number + 1, "line too long");
        std::memmove(block.data(), block.data() + consumed, held - consumed);
        held -= consumed;
    }
    // A read error is reported ahead of any unfinished tail.
    if (std::ferror(stream) != 0) {
        *message = file + ": cannot read: " + std::strerror(errno);
        return read_unreadable;
    }
    // Bytes left after the last LF make a line with no line end, numbered after the last complete
    // one.
    if (held > 0)
        return bad(line_number + 1, "line cut short (no line end)");
    return read_ok;
}

namespace {

read_status read_any(std::FILE *stream, const std::string &file, bool several, frame_visitor visit,
                     void *context, std::vector<report_reading> *readings, std::string *message) {
    // One default entry exists before any reader runs, so a failure while peeking still leaves
    // `readings` with an entry.
    readings->assign(1, report_reading());
    std::string prefix(peek_size, '\0');
    const std::size_t got = std::fread(&prefix[0], 1, peek_size, stream);
    prefix.resize(got);
    if (std::ferror(stream) != 0) {
        *message = file + ": cannot read: " + std::strerror(errno);
        return read_unreadable;
    }
    report_reading *const reading = &readings->front();
    // Leading blanks are skipped only for JSON; the CSV and log signatures must start at the first
    // byte.
    const std::size_t first = prefix.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && prefix[first] == '{')
        return read_score_json(stream, file, prefix, several, visit, context, readings, message);
    if (starts_with(prefix, "file,frame,"))
        return read_score_csv(stream, file, prefix, several, visit, context, readings, message);
    if (starts_with(prefix, "n:") || starts_with(prefix, "psnr_log_version:"))
        return read_ffmpeg_log(stream, file, prefix, visit, context, reading, message);
    // Anything else, an empty file included, goes to the report reader.
    return read_report_stream(stream, file, visit, context, reading, message, prefix);
}

} // namespace

read_status read_any_report(std::FILE *stream, const std::string &file, frame_visitor visit,
                            void *context, report_reading *reading, std::string *message) {
    // With several set to false, the score readers refuse a file of more sequences, so the single
    // entry describes every frame.
    std::vector<report_reading> readings;
    const read_status status = read_any(stream, file, false, visit, context, &readings, message);
    *reading = readings.front();
    return status;
}

read_status read_any_sequences(std::FILE *stream, const std::string &file, frame_visitor visit,
                               void *context, std::vector<report_reading> *readings,
                               std::string *message) {
    return read_any(stream, file, true, visit, context, readings, message);
}
