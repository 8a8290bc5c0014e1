/*
 * Reads GNU parallel's job log into per-row outcomes, and rewrites it without chosen successes.
 * each_job_line skips the header and empty lines, and hands every other line to a callback
 * together with whether parse_job_line took it. read_job_log fails the whole log on one bad line,
 * while job_log_without_successes keeps bad lines unchanged.
 */
#include "job_log.h"

namespace {

struct job_line {
    long long seq = 0;
    long long exit_value = 0;
    long long signal = 0;
};

// Takes leading spaces, an optional minus and 1 to 12 digits. For example "  -15" gives -15, while
// "-", "3s" or a trailing space fail. The 12-digit cap keeps the value well inside long long.
bool parse_number(const std::string &text, long long *value) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = i < text.size() && text[i] == '-';
    if (negative)
        ++i;
    if (i == text.size() || text.size() - i > 12)
        return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = negative ? -v : v;
    return true;
}

bool parse_job_line(const std::string &line, job_line *job) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Only the first eight tabs are needed, so the Command field may itself hold tabs; a line with
    // fewer than eight tabs fails.
    while (fields.size() < 8) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string::npos)
            return false;
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    return parse_number(fields[0], &job->seq) && job->seq >= 1 &&
           parse_number(fields[6], &job->exit_value) && parse_number(fields[7], &job->signal);
}

// Calls `visit` with each job line after the header, and the line itself.
template <typename Visit> bool each_job_line(const std::string &text, Visit visit) {
    std::size_t start = text.find('\n');
    if (start == std::string::npos)
        return true;
    ++start;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        job_line job;
        if (!line.empty() && !visit(line, parse_job_line(line, &job), job))
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

bool read_job_log(const std::string &text, long long rows, std::vector<job_outcome> *outcomes) {
    outcomes->assign(static_cast<std::size_t>(rows) + 1, job_outcome());
    return each_job_line(text, [&](const std::string &, bool parsed, const job_line &job) {
        if (!parsed)
            return false;
        // Seq numbers past the manifest's rows are ignored rather than treated as faults.
        if (job.seq > rows)
            return true;
        job_outcome &o = (*outcomes)[static_cast<std::size_t>(job.seq)];
        o.ran = true;
        o.exit_value = static_cast<int>(job.exit_value);
        o.signal = static_cast<int>(job.signal);
        // succeeded is never cleared, so an earlier success survives a later failed run of the
        // row, while exit_value and signal follow its last line.
        if (job.exit_value == 0 && job.signal == 0)
            o.succeeded = true;
        return true;
    });
}

std::string job_log_without_successes(const std::string &text, const std::vector<bool> &redo) {
    const std::size_t header_end = text.find('\n');
    // When there is no newline the whole text is the header, and each_job_line then visits
    // nothing.
    std::string out =
        text.substr(0, header_end == std::string::npos ? text.size() : header_end + 1);
    each_job_line(text, [&](const std::string &line, bool parsed, const job_line &job) {
        const bool dropped = parsed && job.exit_value == 0 && job.signal == 0 &&
                             static_cast<std::size_t>(job.seq) < redo.size() &&
                             redo[static_cast<std::size_t>(job.seq)];
        if (!dropped)
            out += line + "\n";
        return true;
    });
    return out;
}
