// vqmeter-probe: checks the files a vqmeter run is about to read for the
// mistakes that would make it score garbage without a word: a wrong size, a
// Y4M file or another pixel format given as raw 8-bit yuv420p, a truncated or
// shorter sequence.
#include "file_probe.h"
#include "probe_output.h"

#include "bracket_guard.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

const int status_problems = 1;
const int status_bad_command_line = 2;
// The probe itself failed (out of memory, standard output not writable): never
// the status of a finding.
const int status_failed = 3;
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

// "1280x720", ffmpeg's way of writing a size: digits, an x, digits.
bool size_form(const std::string &text, std::string *width, std::string *height) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos || !all_digits(text.substr(0, x)) || !all_digits(text.substr(x + 1)))
        return false;
    *width = text.substr(0, x);
    *height = text.substr(x + 1);
    return true;
}

// "-176", "-1280x720": a size with a sign, which no size can be.
bool negative_size(const std::string &text) {
    std::string width, height;
    return text.size() > 1 && text[0] == '-' &&
           (all_digits(text.substr(1)) || size_form(text.substr(1), &width, &height));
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
    for (const std::string &operand : files)
        if (negative_size(operand))
            return bad_command_line("a negative size: " + operand);
    // Operands of digits alone, or WxH, are the size; a file of such a name
    // can be given as ./NAME.
    std::string width, height;
    std::size_t size_operands = 0;
    if (size_form(files[0], &width, &height)) {
        size_operands = 1;
    } else if (all_digits(files[0])) {
        if (files.size() < 2 || !all_digits(files[1]))
            return bad_command_line("WIDTH " + files[0] + " without a HEIGHT");
        width = files[0];
        height = files[1];
        size_operands = 2;
    }
    if (size_operands > 0) {
        if (!dimension(width, &request.width) || !dimension(height, &request.height))
            return bad_command_line("WIDTH and HEIGHT must be whole numbers from 1 to " +
                                    std::to_string(largest_operand) + ", not " + width + " and " +
                                    height);
        request.has_geometry = true;
        files.erase(files.begin(), files.begin() + std::ptrdiff_t(size_operands));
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
            return status_failed;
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
                     "frames, Y4M headers, pixel format, whether rows line up at the given "
                     "size (or which sizes and formats fit), and whether the files hold as "
                     "many frames.",
                     "vqmeter-probe"};
        options opts;
        app.set_version_flag("--version", "vqmeter-probe " VQMETER_VERSION);
        app.add_option("--format", opts.format, "text (default) or json")
            ->check(CLI::IsMember({"text", "json"}));
        app.add_flag("-q,--quiet", opts.quiet,
                     "Print nothing on standard output; problems still go to standard error");
        app.add_option("operands", opts.operands, "[WIDTH HEIGHT | WxH] FILE...")
            ->required()
            ->type_name("");
        // Bracketed operands reach CLI11 guarded (lib/bracket_guard.h): each
        // names exactly the file given.
        std::vector<std::string> args = vqmeter::guarded_arguments(argc, argv);
        std::vector<char *> pointers;
        pointers.reserve(args.size());
        for (std::string &arg : args)
            pointers.push_back(arg.data());
        try {
            app.parse(int(pointers.size()), pointers.data());
        } catch (const CLI::ParseError &e) {
            int status = app.exit(e);
            return status == 0 ? 0 : status_bad_command_line;
        }
        vqmeter::unguard(&opts.format);
        vqmeter::unguard(&opts.operands);
        return run(opts);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vqmeter-probe: stopped: %s\n", e.what());
        return status_failed;
    }
}
