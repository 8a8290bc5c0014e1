// vqmeter-probe: checks the files a vqmeter run is about to read for the
// mistakes that would make it score garbage without a word: a wrong size, a
// Y4M or 10-bit file given as raw 8-bit YUV, a truncated or shorter sequence.
#include "file_probe.h"
#include "probe_output.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

const int status_problems = 1;
const int status_bad_command_line = 2;
// Larger sizes are surely typing mistakes; up to it they are probed, and those
// above vqmeter's limit reported as such.
const long long largest_operand = 65536;

struct options {
    std::string format = "text";
    bool quiet = false;
    std::vector<std::string> operands;
};

int bad_command_line(const std::string &message) {
    std::fprintf(stderr, "vqmeter-probe: %s\nRun with --help for more information.\n",
                 message.c_str());
    return status_bad_command_line;
}

bool all_digits(const std::string &text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A WIDTH or HEIGHT operand: digits only, from 1 to largest_operand.
bool dimension(const std::string &text, int *value) {
    if (!all_digits(text) || text.size() > 6)
        return false;
    const long long v = std::stoll(text);
    if (v < 1 || v > largest_operand)
        return false;
    *value = int(v);
    return true;
}

bool write_all(std::FILE *stream, const std::string &text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
           std::fflush(stream) == 0;
}

int run(const options &opts) {
    probe_request request;
    std::vector<std::string> files = opts.operands;
    for (const std::string &operand : files)
        if (operand.empty())
            return bad_command_line("an empty operand (an unset shell variable?)");
    // Operands of digits alone are WIDTH and HEIGHT; a file of such a name can
    // be given as ./NAME.
    if (all_digits(files[0])) {
        if (files.size() < 2 || !all_digits(files[1]))
            return bad_command_line("WIDTH " + files[0] + " without a HEIGHT");
        if (!dimension(files[0], &request.width) || !dimension(files[1], &request.height))
            return bad_command_line("WIDTH and HEIGHT must be whole numbers from 1 to " +
                                    std::to_string(largest_operand) + ", not " + files[0] +
                                    " and " + files[1]);
        request.has_geometry = true;
        files.erase(files.begin(), files.begin() + 2);
    }
    if (files.empty())
        return bad_command_line("no FILE to probe");

    std::vector<file_report> reports;
    reports.reserve(files.size());
    for (const std::string &file : files)
        reports.push_back(probe_file(file, request));
    compare_lengths(request, &reports);

    std::size_t problems = 0;
    for (const file_report &r : reports)
        problems += r.problems.size();
    if (!opts.quiet) {
        const std::string text =
            opts.format == "json" ? format_json(reports) : format_text(reports);
        if (!write_all(stdout, text)) {
            std::fprintf(stderr, "vqmeter-probe: cannot write to standard output\n");
            return status_problems;
        }
    }
    write_all(stderr, format_problem_lines(reports));
    return problems == 0 ? 0 : status_problems;
}

} // namespace

int main(int argc, char **argv) {
    // The libraries report through exceptions; this is where they end.
    try {
        CLI::App app{"Checks raw YUV files before vqmeter scores them: their size, whole "
                     "frames, Y4M headers, 10-bit samples, whether rows line up at the given "
                     "size (or which sizes fit), and whether the files hold as many frames.",
                     "vqmeter-probe"};
        options opts;
        app.set_version_flag("--version", "vqmeter-probe " VQMETER_VERSION);
        app.add_option("--format", opts.format, "text (default) or json")
            ->check(CLI::IsMember({"text", "json"}));
        app.add_flag("-q,--quiet", opts.quiet,
                     "Print nothing on standard output; problems still go to standard error");
        app.add_option("operands", opts.operands, "[WIDTH HEIGHT] FILE...")
            ->required()
            ->type_name("");
        try {
            app.parse(argc, argv);
        } catch (const CLI::ParseError &e) {
            int status = app.exit(e);
            return status == 0 ? 0 : status_bad_command_line;
        }
        return run(opts);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vqmeter-probe: stopped: %s\n", e.what());
        return status_problems;
    }
}
