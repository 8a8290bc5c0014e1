// vqmeter-score: PSNR, MSE, PPE and SSIM of one or more distorted sequences
// against a reference, raw or Y4M, 8 to 16 bits, 4:0:0 to 4:4:4, up to
// 16384x16384; a mismatch between the inputs is refused, never scored.
#include "available_cores.h"
#include "bracket_guard.h"
#include "input_setup.h"
#include "output_target.h"
#include "score_writers.h"
#include "walk_steps.h"

#include <vqmeter/pixel_format.h>
#include <vqmeter/score_walk.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Exit statuses: 1 when the inputs or output cannot be scored or written, 2 when the command line
// is wrong; success is 0.
const int status_refused = 1;
const int status_usage = 2;
// Beyond this many threads a run would only wait on its reading.
const int most_threads = 256;

// The command line as CLI11 leaves it, before any check. An empty string means the option was not
// given, and threads 0 means "use the available CPUs".
struct options {
    std::vector<std::string> files;
    std::string size;
    std::string pix_fmt;
    std::string metrics;
    std::string format = "json";
    std::string output = "-";
    int threads = 0;
    bool shortest = false;
    bool no_content_check = false;
};

int usage_error(const std::string &message) {
    std::fprintf(stderr, "vqmeter-score: %s\nRun with --help for more information.\n",
                 message.c_str());
    return status_usage;
}

int refused(const std::string &message) {
    std::fprintf(stderr, "vqmeter-score: %s\n", message.c_str());
    return status_refused;
}

// An empty string is not all digits, so "x720" and "1280x" both fail.
bool all_digits(const std::string &text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// WxH, each 1..largest_dimension.
bool parse_size(const std::string &text, int *width, int *height) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    const std::string w = text.substr(0, x), h = text.substr(x + 1);
    // Five digits at most keeps std::stoi below int overflow before the range check. "16385x720"
    // passes here and fails below, while "+5x5" fails here. Only the first x splits, so "5x5x5"
    // leaves "5x5" as the height, which fails.
    if (!all_digits(w) || !all_digits(h) || w.size() > 5 || h.size() > 5)
        return false;
    *width = std::stoi(w);
    *height = std::stoi(h);
    return *width >= 1 && *width <= largest_dimension && *height >= 1 &&
           *height <= largest_dimension;
}

// ORs in the bit of each named metric, so a repeated name is harmless. An empty name, as in
// "psnr," or "psnr,,ssim", or an unknown one makes it false.
bool parse_metrics(const std::string &text, unsigned *metrics) {
    *metrics = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // With no comma left, comma is npos, and the length wraps to a huge count that substr
        // clips to the rest of the text.
        const std::string name = text.substr(start, comma - start);
        if (name == "psnr")
            *metrics |= vqmeter::metric_psnr;
        else if (name == "mse")
            *metrics |= vqmeter::metric_mse;
        else if (name == "ppe")
            *metrics |= vqmeter::metric_ppe;
        else if (name == "ssim")
            *metrics |= vqmeter::metric_ssim;
        else
            return false;
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

std::string scored_format_names() {
    std::size_t count = 0;
    const vqmeter::pixel_format *formats = vqmeter::pixel_formats(&count);
    std::string names;
    for (std::size_t i = 0; i < count; ++i)
        if (formats[i].scored)
            names += std::string(names.empty() ? "" : ", ") + formats[i].name;
    return names;
}

// Everything a run holds open, released on every way out.
struct run_state {
    // These are in the same order as the files option, so index i here is file i everywhere.
    // Standard input appears as STDIN_FILENO.
    std::vector<int> fds;
    output_target output;
    bool output_open = false;
    vqmeter::score_run *walk = nullptr;
    score_writer writer;
    // Set by on_frame when a streamed output's reader hung up. It is passed to walk_problem to
    // shape the message.
    bool output_closed = false;
    bool write_failed = false;
    walk_hooks hooks;
};

// Closes the writer before the walk, then the output and the inputs. A failed run's renamed output
// loses its temporary, so the target is not replaced. Standard input is left open.
void release(run_state *r, bool succeeded) {
    close_writer(&r->writer);
    if (r->walk)
        vqmeter::score_close(r->walk);
    r->walk = nullptr;
    if (r->output_open && !succeeded)
        abandon_output(&r->output);
    for (int fd : r->fds)
        if (fd != STDIN_FILENO)
            close(fd);
    r->fds.clear();
}

// The per-frame hook, whose context is the run_state that run registers. It hands the records to
// the writer and returns false, ending the run, when the write fails or a streamed reader has hung
// up.
bool on_frame(void *context, const vqmeter::frame_score *records, int count) {
    auto *r = static_cast<run_state *>(context);
    if (!write_frame(&r->writer, records, count)) {
        r->write_failed = true;
        return false;
    }
    // A reader that went away ends the run now rather than after the rest.
    if (output_closed(r->output)) {
        r->output_closed = true;
        return false;
    }
    return true;
}

std::string output_name(const options &o) {
    return o.output == "-" ? "standard output" : shown(o.output);
}

// Work proceeds cheapest first: the command line, then the inputs, then the output, then the
// inputs' starts. Each failure releases what is held and returns 1 or 2 without scoring.
int run(const options &o) {
    // The command line alone first.
    if (o.files.size() < 2)
        return usage_error("a REFERENCE and at least one DISTORTED sequence are needed");
    // max_score_inputs counts the reference too, hence the minus one in the message.
    if (static_cast<int>(o.files.size()) > vqmeter::max_score_inputs)
        return usage_error("at most " + std::to_string(vqmeter::max_score_inputs - 1) +
                           " DISTORTED sequences in one run");
    int standard_inputs = 0;
    for (const std::string &file : o.files) {
        if (file.empty())
            return usage_error("an empty file name (an unset shell variable?)");
        // Each "-" adds 1, so a second one is caught below, since standard input can be read only
        // once.
        standard_inputs += file == "-";
    }
    if (standard_inputs > 1)
        return usage_error("- (standard input) names one input at most");
    raw_geometry given;
    if (!o.size.empty()) {
        if (!parse_size(o.size, &given.width, &given.height))
            return usage_error("--size must be WxH, each from 1 to " +
                               std::to_string(largest_dimension) + ", not " + o.size);
        given.has_size = true;
    }
    if (!o.pix_fmt.empty()) {
        given.format = vqmeter::find_pixel_format(o.pix_fmt);
        if (!given.format || !given.format->scored)
            return usage_error("--pix-fmt " + o.pix_fmt + " is not one of " +
                               scored_format_names());
    }
    output_format format = format_json;
    if (o.format == "csv")
        format = format_csv;
    else if (o.format == "report")
        format = format_report;
    // The defaults are psnr, mse and ppe, or psnr and ppe for a report, which the check below then
    // requires exactly.
    unsigned metrics = vqmeter::metric_psnr | vqmeter::metric_mse | vqmeter::metric_ppe;
    if (format == format_report)
        metrics = vqmeter::metric_psnr | vqmeter::metric_ppe;
    if (!o.metrics.empty() && !parse_metrics(o.metrics, &metrics))
        return usage_error("--metrics takes psnr, mse, ppe and ssim, separated by commas, not " +
                           o.metrics);
    if (format == format_report &&
        (metrics != (vqmeter::metric_psnr | vqmeter::metric_ppe) || o.files.size() != 2))
        return usage_error("--format report is vqmeter's report: one DISTORTED sequence, "
                           "--metrics psnr,ppe");
    // threads is 0 when -j is absent; CLI11 bounds a given value to 1..most_threads.
    const int threads = o.threads > 0 ? o.threads : available_cores();

    run_state r;
    // Ignored before any output exists, so writing to a closed pipe fails instead of killing the
    // process before release runs.
    ignore_broken_pipes();
    // The inputs are opened before the output, so that a missing input never
    // empties an output.
    for (const std::string &file : o.files) {
        const int fd = file == "-" ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            const std::string why = std::strerror(errno);
            release(&r, false);
            return refused(shown(file) + ": cannot be opened: " + why);
        }
        // The descriptor is kept before the directory check, so release closes it on that refusal
        // too.
        r.fds.push_back(fd);
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            release(&r, false);
            return refused(shown(file) + ": is a directory");
        }
    }
    // The same pipe, FIFO or device twice would split its bytes between them.
    for (std::size_t i = 1; i < r.fds.size(); ++i) {
        struct stat a;
        fstat(r.fds[i], &a);
        for (std::size_t j = 0; j < i; ++j) {
            struct stat b;
            // A regular file may be named twice, since each open has its own offset. Any other
            // kind sharing device and inode with an earlier input is refused.
            if (!S_ISREG(a.st_mode) && fstat(r.fds[j], &b) == 0 && a.st_dev == b.st_dev &&
                a.st_ino == b.st_ino) {
                release(&r, false);
                return refused(shown(o.files[i]) + ": the same stream as " + shown(o.files[j]) +
                               ", which can be read only once");
            }
        }
    }
    // Checked before open_output, so an output that is also an input is refused before anything is
    // created.
    if (output_is_an_input(o.output, r.fds.data(), static_cast<int>(r.fds.size()))) {
        release(&r, false);
        return refused(output_name(o) + ": is one of the inputs (or cannot be examined); "
                                        "nothing was written");
    }
    std::string why;
    if (!open_output(o.output, &r.output, &why)) {
        release(&r, false);
        return refused(output_name(o) + ": " + why);
    }
    r.output_open = true;

    std::vector<vqmeter::score_input_info> info(o.files.size());
    // Fills one info entry per descriptor, in the same order. A null result is reported as lack of
    // memory.
    r.walk = vqmeter::score_open(r.fds.data(), static_cast<int>(r.fds.size()), info.data());
    if (!r.walk) {
        release(&r, false);
        return refused("not enough memory to start");
    }
    for (std::size_t i = 0; i < info.size(); ++i) {
        if (info[i].read_failed) {
            release(&r, false);
            return refused(shown(o.files[i]) + ": cannot be read");
        }
    }
    run_geometry geometry;
    std::string message;
    // setup_usage maps to status 2 with the help hint, and setup_refused maps to status 1.
    const setup_status status = settle_geometry(o.files, info, given, &geometry, &message);
    if (status != setup_ok) {
        release(&r, false);
        return status == setup_usage ? usage_error(message) : refused(message);
    }
    if (format == format_report && std::string(geometry.format->name) != "yuv420p") {
        release(&r, false);
        return usage_error("--format report is vqmeter's report of 8-bit yuv420p, not " +
                           std::string(geometry.format->name));
    }

    // Regular files say how many frames they hold before anything is scored.
    run_facts facts;
    facts.files = o.files;
    facts.format = geometry.format;
    facts.width = geometry.width;
    facts.height = geometry.height;
    facts.metrics = metrics;
    facts.shortest = o.shortest;
    for (const vqmeter::score_input_info &in : info)
        facts.y4m.push_back(in.y4m == vqmeter::y4m_ok);
    // Fills facts.reference_frames before any frame is scored. A negative value is settled after
    // the walk.
    if (!frame_counts_agree(r.walk, o.files, info, geometry, o.shortest, &facts.reference_frames,
                            &message)) {
        release(&r, false);
        return refused(message);
    }

    // errno is read before release, whose closes could change it.
    if (!start_writer(&r.writer, format, r.output.stream, &facts)) {
        const std::string why_not = std::strerror(errno);
        release(&r, false);
        return refused("no temporary file for the frames' figures: " + why_not);
    }
    r.hooks.geometry = geometry;
    r.hooks.on_frame = on_frame;
    r.hooks.frame_context = &r;
    const vqmeter::score_settings settings =
        walk_settings(&r.hooks, metrics, threads, o.shortest, !o.no_content_check);
    vqmeter::score_outcome outcome;
    vqmeter::score_walk(r.walk, settings, &outcome);
    // Only a complete walk or one cut short leads to output. Any other end is explained by
    // walk_problem and refused.
    if (outcome.end != vqmeter::score_complete && outcome.end != vqmeter::score_cut_short) {
        const std::string problem =
            walk_problem(o.files, output_name(o), outcome, geometry, r.output_closed);
        release(&r, false);
        return refused(problem);
    }
    facts.cut = outcome.end == vqmeter::score_cut_short;
    // A reference count that is still unknown is taken from the walk when it ran to the end. A cut
    // walk leaves it negative.
    if (facts.reference_frames < 0 && !facts.cut)
        facts.reference_frames = outcome.frames_scored;
    // why stays empty when finish_writer fails, because commit_output is then skipped, so the
    // message falls back to errno.
    if (!finish_writer(&r.writer) || !commit_output(&r.output, &why)) {
        if (why.empty())
            why = std::string("cannot be written: ") + std::strerror(errno);
        release(&r, false);
        return refused(output_name(o) + ": " + why);
    }
    release(&r, true);
    return 0;
}

} // namespace

// Parses with CLI11, strips the bracket guard from every string option, then runs. --help and
// --version end with 0, other parse errors with 2, and any library exception with 1.
int main(int argc, char **argv) {
    // The libraries report through exceptions; this is where they end.
    try {
        CLI::App app{"Scores one or more DISTORTED sequences against a REFERENCE, frame by "
                     "frame: PSNR, MSE, PPE and SSIM of raw or Y4M video, 8 to 16 bits, 4:0:0 "
                     "to 4:4:4. Inputs that do not match are refused, never scored.",
                     "vqmeter-score"};
        options o;
        app.set_version_flag("--version", "vqmeter-score " VQMETER_VERSION);
        app.add_option("-s,--size", o.size, "WxH of raw inputs (Y4M inputs carry their own)")
            ->type_name("WxH");
        app.add_option("-p,--pix-fmt", o.pix_fmt,
                       "ffmpeg's name of the raw inputs' format (default yuv420p)")
            ->type_name("NAME");
        app.add_option("-m,--metrics", o.metrics,
                       "psnr, mse, ppe, ssim, separated by commas (default psnr,mse,ppe)")
            ->type_name("LIST");
        app.add_option("-f,--format", o.format, "json (default), csv or report")
            ->check(CLI::IsMember({"json", "csv", "report"}))
            ->type_name("FORMAT");
        app.add_option("-o,--output", o.output,
                       "where the output goes (default -, standard output)")
            ->type_name("FILE");
        app.add_option("-j,--threads", o.threads,
                       "threads that score (default: the CPUs this process may run on)")
            ->check(CLI::Range(1, most_threads))
            ->type_name("N");
        app.add_flag("--shortest", o.shortest,
                     "score the frames every input holds when they hold different numbers");
        app.add_flag("--no-content-check", o.no_content_check,
                     "score without checking that the content fits the format and size");
        app.add_option("files", o.files, "REFERENCE DISTORTED...")->required()->type_name("");
        // Bracketed operands reach CLI11 guarded (lib/bracket_guard.h): each
        // names exactly the file given.
        std::vector<std::string> args = vqmeter::guarded_arguments(argc, argv);
        std::vector<char *> pointers;
        pointers.reserve(args.size());
        for (std::string &arg : args)
            pointers.push_back(arg.data());
        try {
            app.parse(static_cast<int>(pointers.size()), pointers.data());
        } catch (const CLI::ParseError &e) {
            // app.exit prints the help, version or error and returns its status. Zero is kept;
            // anything else becomes status 2.
            const int status = app.exit(e);
            return status == 0 ? 0 : status_usage;
        }
        // The guard is removed only after parsing, so each value is exactly the text the user
        // gave.
        vqmeter::unguard(&o.files);
        vqmeter::unguard(&o.size);
        vqmeter::unguard(&o.pix_fmt);
        vqmeter::unguard(&o.metrics);
        vqmeter::unguard(&o.format);
        vqmeter::unguard(&o.output);
        return run(o);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vqmeter-score: stopped: %s\n", e.what());
        return status_refused;
    }
}
