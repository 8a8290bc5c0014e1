// vqmeter-summary: pooled figures, comparisons and plots from vqmeter reports.
#include "output_file.h"
#include "report_reader.h"
#include "summary_output.h"
#include "svg_plot.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

const int status_bad_input = 1;
const int status_bad_command_line = 2;

struct options {
    std::string format = "text";
    std::string plot_file;
    std::vector<std::string> report_files;
};

int fail(const std::string &message) {
    std::fprintf(stderr, "vqmeter-summary: %s\n", message.c_str());
    return status_bad_input;
}

// Everything is read and checked before anything is written, so a bad report
// leaves neither a plot nor a partial summary behind.
int run(const options &opts) {
    std::vector<report_data> reports(opts.report_files.size());
    std::vector<report_summary> summaries;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        reports[i].file = opts.report_files[i];
        std::string message;
        if (read_report(&reports[i], &message) != read_ok)
            return fail(message);
        if (!reports[i].has_trailer)
            std::fprintf(stderr,
                         "vqmeter-summary: warning: %s: no trailer; the run that wrote it may "
                         "have failed\n",
                         reports[i].file.c_str());
        summaries.push_back(summarise(reports[i]));
    }
    if (!opts.plot_file.empty()) {
        std::string message;
        if (!write_file_whole(opts.plot_file, render_plot(reports), &message))
            return fail(message);
    }
    const std::string text = opts.format == "csv"    ? format_csv(summaries)
                             : opts.format == "json" ? format_json(summaries)
                                                     : format_text(summaries);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        return fail("cannot write the summary to standard output");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // The libraries report through exceptions; this is where they end.
    try {
        CLI::App app{"Pools the per-frame figures of vqmeter reports: mean, global and worst "
                     "PSNR, peak error and counts of identical and empty planes.",
                     "vqmeter-summary"};
        options opts;
        app.set_version_flag("--version", "vqmeter-summary " VQMETER_VERSION);
        app.add_option("--format", opts.format, "text (default), csv or json")
            ->check(CLI::IsMember({"text", "csv", "json"}));
        app.add_option("--plot", opts.plot_file, "Also draw the per-frame figures to this SVG")
            ->type_name("FILE.svg");
        app.add_option("REPORT", opts.report_files, "vqmeter report files")->required();
        try {
            app.parse(argc, argv);
        } catch (const CLI::ParseError &e) {
            int status = app.exit(e);
            return status == 0 ? 0 : status_bad_command_line;
        }
        return run(opts);
    } catch (const std::exception &e) {
        return fail(std::string("stopped: ") + e.what());
    }
}
