// vqmeter-summary: pooled figures, comparisons and plots from vqmeter reports.
#include "any_report.h"
#include "bracket_guard.h"
#include "decimal_text.h"
#include "frame_rows.h"
#include "output_file.h"
#include "rate_distortion.h"
#include "rd_plot.h"
#include "report_figures.h"
#include "report_labels.h"
#include "report_reader.h"
#include "sidecar.h"
#include "summary_output.h"
#include "svg_plot.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

using vqmeter::guarded_arguments;
using vqmeter::unguard;
using vqmeter::unguarded;

namespace {

// Exit statuses: 1 for reports or outputs refused or failing while reading or writing, and 2 for
// command-line misuse. Success is 0.
const int status_bad_input = 1;
const int status_bad_command_line = 2;

// Filled in main by CLI11 and its checks. run only reads it.
struct options {
    std::string format = "text";
    std::string plot_file;
    bool plot = false;
    bool details = false;
    plot_options plot_style;
    std::vector<std::string> labels; // for the first reports, in order
    std::vector<std::string> report_files;
    bool frames = false;          // per-frame rows instead of pooled figures
    // -1 means the option was not given, so no check is made.
    long long expect_frames = -1; // every report must have this many frames
    // LABEL=VALUE: what a report's sidecar would say, for reports made by hand.
    std::vector<std::string> bitrates, configs, clips;
    bool rd = false; // the rate-distortion plot
    std::string rd_file;
    std::string rd_metric = "psnr_y";
    bool bd = false; // BD figures against the config bd_anchor
    std::string bd_anchor;
    bd_method bd_interpolation = bd_pchip;
    std::string title;
    bool delta = false; // --delta-from: PSNRs minus those of the report labelled delta_from
    std::string delta_from;
};

int usage_error(const std::string &message) {
    std::fprintf(stderr, "%s\nRun with --help for more information.\n", message.c_str());
    // Returns 2, the status main hands back for command-line misuse.
    return status_bad_command_line;
}

// Digits only, no sign or blanks, and no value past what a long long holds.
bool parse_frame_count(const std::string &text, long long *value) {
    // At most 19 digits, so the unsigned sum cannot wrap, since 19 nines is below 2^64. It is then
    // compared with LLONG_MAX. "9223372036854775808" passes the length check but fails that
    // comparison.
    if (text.empty() || text.size() > 19)
        return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned long long>(c - '0');
    }
    if (v > static_cast<unsigned long long>(LLONG_MAX))
        return false;
    *value = static_cast<long long>(v);
    return true;
}

// Messages name files and labels, which may hold escape sequences or a CR:
// they are shown escaped, never sent raw to a terminal.
int fail(const std::string &message) {
    std::fprintf(stderr, "vqmeter-summary: %s\n", shown(message).c_str());
    // Returns 1, the status for bad input.
    return status_bad_input;
}

// What one pass over a report file gathers for each sequence it holds (one,
// or a ladder's several): the running figures and, for a plot, the binned
// series. Both stay the same size however long a sequence is.
struct file_pass {
    std::vector<report_accumulator> figures;
    std::vector<report_plot> plots;
    // With --frames and no plot, nothing is accumulated.
    bool pool = true; // --frames prints none, but a plot's legend needs them
    bool plot = false;
};

// Only grows. The plots grow with the figures when a plot is drawn. It is also called after
// reading with the count of sequences, so a sequence with no frame lines still has an accumulator.
void make_room(file_pass *pass, std::size_t sequences) {
    if (pass->figures.size() >= sequences)
        return;
    pass->figures.resize(sequences);
    if (pass->plot)
        pass->plots.resize(sequences);
}

void take_frame(const frame_line &line, void *context) {
    // The frame_visitor for the first pass. line.sequence picks the accumulator, created on first
    // use.
    file_pass *pass = static_cast<file_pass *>(context);
    const auto sequence = static_cast<std::size_t>(line.sequence);
    make_room(pass, sequence + 1);
    if (pass->pool)
        add_report_frame(&pass->figures[sequence], line);
    if (pass->plot)
        add_plot_frame(&pass->plots[sequence], line);
}

// One report read in step with the reference's PSNRs, for the plot.
struct delta_pass {
    report_plot *plot;
    reference_frames *reference;
};

// One reference record is taken for each frame of the report, so frames are paired by position.
// Past the reference's last frame, or in a report without PSNR, every delta is NaN.
void take_delta(const frame_line &line, void *context) {
    delta_pass *pass = static_cast<delta_pass *>(context);
    reference_record ref;
    const bool have = next_reference(pass->reference, &ref);
    for (int p = 0; p < 3; ++p) {
        const double d =
            have && line.has_psnr ? psnr_delta(line.psnr[p], ref.psnr[p]) : std::nan("");
        // Identical here and not in the reference: the strip; the other way
        // round has no place on the axis and leaves a gap.
        add_series_value(&pass->plot->delta[p], d < 0 && std::isinf(d) ? std::nan("") : d);
    }
}

// Reads a report file, appending a summary (and with `plot`, a plot) for
// each sequence it holds. With `copy` (--frames), a report that is not a
// regular file is first copied whole, so that a second pass can read it
// again; the copy is left open in *copy. The pooled figures are then not
// worked out unless the plot's legend shows them, since they are not printed.
// A report that is standard output itself (/dev/stdout on a pipe, say) is
// refused before it is read: reading it would wait for this very run to write.
bool read_one(const std::string &file, const file_identity &standard_output, bool plot,
              std::vector<report_summary> *summaries, std::vector<report_plot> *plots,
              file_identity *identity, std::FILE **copy, std::string *message) {
    // The comment above gives the steps. On failure, a copy already made stays in *copy for the
    // caller to close.
    std::FILE *f = std::fopen(file.c_str(), "rb");
    if (!f) {
        *message = file + ": cannot open: " + std::strerror(errno);
        return false;
    }
    *identity = identity_of_stream(f);
    // When standard output is a character device, such as a terminal or /dev/null, the same-file
    // check is skipped.
    if (!standard_output.character_device && same_file(*identity, standard_output)) {
        std::fclose(f);
        *message = "standard output would overwrite the report " + file + "; nothing written";
        return false;
    }
    // keep_a_copy reads what remains of the stream. The original is closed either way, and reading
    // continues from the copy.
    if (copy && !identity->regular) {
        *copy = keep_a_copy(f, file, message);
        std::fclose(f);
        if (!*copy)
            return false;
        f = *copy;
    }
    file_pass pass;
    pass.plot = plot;
    pass.pool = copy == nullptr || plot;
    std::vector<report_reading> readings;
    read_status status;
    // Running out of memory while reading becomes a read failure naming the file, instead of
    // ending the run.
    try {
        status = read_any_sequences(f, file, take_frame, &pass, &readings, message);
        make_room(&pass, readings.size());
    } catch (const std::bad_alloc &) {
        status = read_unreadable;
        *message = file + ": cannot read: out of memory";
    }
    // The kept copy stays open for the second pass. Without `copy`, the comparison is with null
    // and f is always closed.
    if (f != (copy ? *copy : nullptr))
        std::fclose(f);
    if (status != read_ok)
        return false;
    // One summary per sequence, each knowing its index and the count of sequences in its file.
    for (std::size_t s = 0; s < readings.size(); ++s) {
        report_summary summary;
        summary.file = file;
        summary.frames = readings[s].frames;
        summary.has_trailer = readings[s].has_trailer;
        summary.reading = readings[s];
        summary.figures = finish_report(pass.figures[s], readings[s]);
        summary.sequence = static_cast<long long>(s);
        summary.sequences = static_cast<long long>(readings.size());
        summaries->push_back(summary);
        if (plot)
            plots->push_back(std::move(pass.plots[s]));
    }
    return true;
}

// No output may be one of the reports, whatever path names it; a terminal or
// /dev/null, which holds nothing, may be both.
bool overwrites_a_report(const file_identity &output, const std::vector<file_identity> &reports,
                         std::size_t *which) {
    // A character device never counts as a report's file, so a terminal or /dev/null may be both.
    if (output.character_device)
        return false;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (same_file(output, reports[i])) {
            *which = i;
            return true;
        }
    }
    return false;
}

// --expect-frames: every report whose frame count differs is named.
bool frame_counts_differ(const std::vector<report_summary> &summaries, long long expected) {
    // Names every report with another count, not just the first, then returns whether any
    // differed.
    bool differ = false;
    for (const report_summary &s : summaries) {
        if (s.frames == expected)
            continue;
        std::fprintf(stderr, "vqmeter-summary: %s: %lld frames, expected %lld\n",
                     shown(report_name(s)).c_str(), s.frames, expected);
        differ = true;
    }
    return differ;
}

// LABEL=VALUE: the '=' is the one whose left side is a report's label, so
// that a label or a value may hold '=' too. Returns the report, or -1 with
// `message` saying why.
long find_assignment(const std::string &option, const std::string &text,
                     const std::vector<std::string> &labels, std::string *value,
                     std::string *message) {
    // Every '=' is tried. The left side must equal a label exactly. With labels "a" and "a=b", the
    // text "a=b=c" matches both and is refused.
    long found = -1;
    for (std::size_t eq = text.find('='); eq != std::string::npos; eq = text.find('=', eq + 1)) {
        const auto at = std::find(labels.begin(), labels.end(), text.substr(0, eq));
        if (at == labels.end())
            continue;
        if (found >= 0) {
            *message = option;
            *message += ": '" + text + "' names more than one report's label";
            return -1;
        }
        found = static_cast<long>(at - labels.begin());
        *value = text.substr(eq + 1);
    }
    if (found < 0)
        *message = option + ": '" + text + "' is not LABEL=VALUE for the label of a report";
    return found;
}

// --bitrate, --config and --clip, over what the sidecars said.
bool apply_assignments(const options &opts, std::vector<report_summary> *summaries,
                       std::string *message) {
    // One label per sequence, in summary order, so find_assignment's index is a summary's index.
    // Later assignments to the same label overwrite earlier ones.
    std::vector<std::string> labels;
    for (const report_summary &s : *summaries)
        labels.push_back(s.label);
    std::string value;
    for (const std::string &text : opts.bitrates) {
        const long i = find_assignment("--bitrate", text, labels, &value, message);
        double kbps = 0;
        if (i < 0)
            return false;
        // !(kbps > 0) also refuses NaN.
        if (!plain_number(value, &kbps) || !(kbps > 0)) {
            *message = "--bitrate: '" + value + "' is not a bitrate in kbit/s above 0";
            return false;
        }
        (*summaries)[static_cast<std::size_t>(i)].encode.bitrate_kbps = kbps;
    }
    // --config and --clip: a name each, empty for none.
    struct named {
        // Member pointers let --config and --clip share one loop over their has_ and name fields.
        const char *option;
        const std::vector<std::string> *values;
        bool encode_info::*has;
        std::string encode_info::*name;
    };
    const named names[] = {
        {"--config", &opts.configs, &encode_info::has_config, &encode_info::config},
        {"--clip", &opts.clips, &encode_info::has_clip, &encode_info::clip}};
    for (const named &n : names) {
        for (const std::string &text : *n.values) {
            const long i = find_assignment(n.option, text, labels, &value, message);
            if (i < 0)
                return false;
            encode_info &encode = (*summaries)[static_cast<std::size_t>(i)].encode;
            encode.*n.has = !value.empty();
            encode.*n.name = value;
        }
    }
    return true;
}

void warn(const std::string &message) {
    std::fprintf(stderr, "vqmeter-summary: warning: %s\n", shown(message).c_str());
}

// Pooled figures of reports of different lengths do not compare like for
// like: a decode cut short, or the wrong clip. Reports of one clip (or all,
// where none says its clip) that differ are named, each with its count;
// --expect-frames is the check that fails the run.
void warn_of_different_lengths(const std::vector<report_summary> &summaries) {
    // Groups reports by clip, in order of first appearance. Reports without a clip form the group
    // "".
    std::vector<std::string> clips;
    for (const report_summary &s : summaries) {
        const std::string clip = s.encode.has_clip ? s.encode.clip : "";
        if (std::find(clips.begin(), clips.end(), clip) == clips.end())
            clips.push_back(clip);
    }
    for (const std::string &clip : clips) {
        std::string named;
        long long first = -1;
        bool differ = false;
        for (const report_summary &s : summaries) {
            if ((s.encode.has_clip ? s.encode.clip : "") != clip)
                continue;
            // Each report is compared with the first report of its group. For example, counts 100,
            // 100 and 98 for one clip give one warning listing all three.
            differ = differ || (first >= 0 && s.frames != first);
            if (first < 0)
                first = s.frames;
            named += (named.empty() ? "" : ", ") + report_name(s) + " (" +
                     std::to_string(s.frames) + (s.frames == 1 ? " frame)" : " frames)");
        }
        if (differ) {
            std::string text = "reports of different lengths compared";
            if (!clip.empty())
                text += " (clip '" + clip + "')";
            text += ": ";
            text += named;
            warn(text);
        }
    }
}

// Everything is read and checked before anything is written, and nothing
// existing is replaced before every output, standard output included, has
// been written: a refused or failed run leaves every file as it was.
int run(const options &opts) {
    // Sidecars are read first. Only sidecar_bad stops the run; any other result is accepted.
    const std::size_t file_count = opts.report_files.size();
    std::vector<encode_info> encodes(file_count);
    for (std::size_t i = 0; i < file_count; ++i) {
        std::string message;
        if (read_sidecar(opts.report_files[i], &encodes[i], &message) == sidecar_bad)
            return fail(message);
    }
    // Standard output's identity is taken once. read_one refuses a report that is standard output,
    // and plan_output is handed it too.
    const file_identity standard_output = identity_of_standard_output();
    std::vector<file_identity> identities(file_count);
    // Reports read again after the first reading: for rows, and for the
    // differences from a reference report, which needs every label first.
    // A report that is no regular file is read again from a copy.
    const bool reread = opts.frames || opts.delta;
    // Closes every kept copy on every return from run.
    struct copies_closer {
        std::vector<std::FILE *> copies;
        ~copies_closer() {
            for (std::FILE *copy : copies)
                if (copy)
                    std::fclose(copy);
        }
    } kept;
    kept.copies.assign(file_count, nullptr);
    // A report per sequence, file by file: most files hold one.
    std::vector<report_summary> summaries;
    std::vector<report_plot> plots;
    std::vector<std::size_t> file_of;
    for (std::size_t i = 0; i < file_count; ++i) {
        std::string message;
        const std::string &file = opts.report_files[i];
        const std::size_t first = summaries.size();
        if (!read_one(file, standard_output, opts.plot, &summaries, &plots, &identities[i],
                      reread ? &kept.copies[i] : nullptr, &message))
            return fail(message);
        // Maps each summary, by index, to the report file it came from.
        file_of.resize(summaries.size(), i);
        const encode_info &encode = encodes[i];
        const std::size_t sequences = summaries.size() - first;
        // A finite bitrate or an encoded size of 0 or more is taken to come from the sidecar. Such
        // a figure describes one encode and cannot be shared by several sequences.
        if (sequences > 1 && (std::isfinite(encode.bitrate_kbps) || encode.encoded_bytes >= 0))
            return fail(encode.sidecar + ": gives one encode's bitrate or size, but the report " +
                        file + " holds " + std::to_string(sequences) +
                        " distorted sequences; give each its --bitrate LABEL=KBPS");
        for (std::size_t r = first; r < summaries.size(); ++r) {
            report_summary &summary = summaries[r];
            summary.encode = encode;
            // A sidecar's frame count, when it gives one, must match every sequence of its file.
            if (encode.frames >= 0 && encode.frames != summary.frames)
                return fail(encode.sidecar + ": the sidecar says " + std::to_string(encode.frames) +
                            " frames, but the report " + report_name(summary) + " has " +
                            std::to_string(summary.frames));
            if (summary.frames == 0)
                std::fprintf(stderr, "vqmeter-summary: warning: %s: no frame lines\n",
                             shown(report_name(summary)).c_str());
            if (!summary.has_trailer)
                std::fprintf(stderr,
                             "vqmeter-summary: warning: %s: no trailer; the run that wrote it "
                             "may have failed\n",
                             shown(report_name(summary)).c_str());
        }
    }
    // Labels: --label first, then the sidecar's, then the shortest names.
    std::vector<labelled_file> named(file_count);
    // Each file's sequence names, in order, so that report_labels can build one label per summary.
    for (std::size_t r = 0; r < summaries.size(); ++r)
        named[file_of[r]].sequences.push_back(summaries[r].reading.sequence_file);
    for (std::size_t i = 0; i < file_count; ++i) {
        named[i].path = opts.report_files[i];
        // --label covers the first files in order. Every other file uses its sidecar's label.
        named[i].given = i < opts.labels.size() ? opts.labels[i] : encodes[i].label;
    }
    const std::vector<std::string> labels = report_labels(named);
    // Used only when reports are read again, with one source per summary.
    std::vector<frame_source> sources(reread ? summaries.size() : 0);
    for (std::size_t r = 0; r < summaries.size(); ++r) {
        summaries[r].label = labels[r];
        if (opts.plot) {
            plots[r].file = report_name(summaries[r]);
            plots[r].label = labels[r];
            // The plot's legend shows the pooled Y global PSNR, which is why read_one pools when a
            // plot is drawn.
            plots[r].y_psnr_global = summaries[r].figures.planes[0].psnr_global;
        }
        if (reread) {
            frame_source &source = sources[r];
            source.file = summaries[r].file;
            source.label = labels[r];
            // Every sequence of a file shares that file's identity and kept copy.
            source.identity = identities[file_of[r]];
            source.copy = kept.copies[file_of[r]];
            source.frames = summaries[r].frames;
            source.sequence = summaries[r].sequence;
            source.sequences = summaries[r].sequences;
            std::copy(summaries[r].reading.weights, summaries[r].reading.weights + 3,
                      source.weights);
        }
    }
    // --expect-frames fails with status 1 before any assignment is applied.
    if (opts.expect_frames >= 0 && frame_counts_differ(summaries, opts.expect_frames))
        return status_bad_input;
    std::string message;
    if (!apply_assignments(opts, &summaries, &message))
        return usage_error(message);
    // Bitrates are worked out after the assignments, so --bitrate overrides what a sidecar said.
    for (report_summary &s : summaries)
        s.kbps = bitrate_of(s.encode, s.frames);

    // --delta-from: the reference's PSNRs kept aside, every report read
    // again in step with them.
    struct spill_closer {
        // Closes the reference's temporary file on every return from run.
        reference_frames reference;
        ~spill_closer() {
            if (reference.spill)
                std::fclose(reference.spill);
        }
    } delta;
    plot_options plot_style = opts.plot_style;
    if (opts.delta) {
        // --delta-from must name one of the final labels, so it can be matched only after
        // labelling.
        const auto at = std::find(labels.begin(), labels.end(), opts.delta_from);
        if (at == labels.end())
            return usage_error("--delta-from: no report is labelled '" + opts.delta_from + "'");
        if (!spill_reference(sources[static_cast<std::size_t>(at - labels.begin())],
                             &delta.reference, &message))
            return fail(message);
        plot_style.delta = true;
        plot_style.delta_label = opts.delta_from;
        // Only plots are filled here; --frames rows read the reference themselves in
        // write_frame_rows. Rewinding before each report starts it at the reference's frame 0.
        for (std::size_t i = 0; i < plots.size(); ++i) {
            std::rewind(delta.reference.spill);
            delta_pass pass = {&plots[i], &delta.reference};
            if (!read_again(sources[i], take_delta, &pass, &message))
                return fail(message);
        }
    }

    // Rows alone compare nothing; pooled figures and plots do.
    if (!opts.frames || opts.plot)
        warn_of_different_lengths(summaries);

    const rd_metric &metric = *find_rd_metric(opts.rd_metric);
    std::vector<rd_clip> clips;
    bd_table bd;
    // The curves are built only when --rd or --bd-rate asks for them. Every warning from building
    // them is printed after the anchor check passes.
    if (opts.rd || opts.bd) {
        std::vector<std::string> warnings;
        clips = rd_curves(summaries, metric, &warnings);
        if (opts.bd && !has_config(clips, opts.bd_anchor))
            return usage_error("--bd-rate: no report with a bitrate and a finite " + metric.name +
                               " has the config '" + opts.bd_anchor + "'");
        if (opts.bd) {
            bd = bd_figures(clips, opts.bd_anchor, metric, opts.bd_interpolation);
            warnings.insert(warnings.end(), bd.warnings.begin(), bd.warnings.end());
        }
        for (const std::string &w : warnings)
            warn(w);
    }

    // The outputs, in the order they are written: the plot, the
    // rate-distortion plot, standard output.
    struct planned {
        // The address of the path also picks what is rendered: the plot when it is
        // &opts.plot_file, the rate-distortion plot otherwise.
        const std::string *path;
        const char *what;
        output_file output;
        std::string contents;
    };
    std::vector<planned> files;
    if (opts.plot)
        files.push_back({&opts.plot_file, "plot", output_file(), std::string()});
    if (opts.rd)
        files.push_back({&opts.rd_file, "rate-distortion plot", output_file(), std::string()});
    // Each planned output is handed to abandon_output when run returns, whatever the path.
    struct abandon_all {
        std::vector<planned> *files;
        ~abandon_all() {
            for (planned &f : *files)
                abandon_output(&f.output);
        }
    } abandon{&files};
    // Each output is planned, then checked against every report. The second output is also checked
    // against the plot's target or existing file; a character device may serve both.
    for (std::size_t k = 0; k < files.size(); ++k) {
        planned &f = files[k];
        if (!plan_output(*f.path, standard_output, &f.output, &message))
            return fail(message);
        std::size_t report = 0;
        if (overwrites_a_report(f.output.identity, identities, &report))
            return fail(*f.path + ": the " + f.what + " would overwrite the report " +
                        opts.report_files[report] + "; nothing written");
        if (k > 0 && (f.output.target == files[0].output.target ||
                      (f.output.exists && same_file(f.output.identity, files[0].output.identity) &&
                       !f.output.identity.character_device)))
            return usage_error("--rd: '" + *f.path + "' is the plot's file too");
    }
    // With --frames, standard output gets rows from write_frame_rows, not text. Text shows one
    // report's blocks alone. Several reports give the comparison table, followed by the blocks
    // with --details. BD text comes last.
    std::string text;
    if (opts.frames)
        text = std::string();
    else if (opts.format == "csv")
        text = opts.bd ? format_bd_csv(bd) : format_csv(summaries);
    else if (opts.format == "json")
        text = opts.bd ? format_json(summaries, "bd_rate", format_bd_json(bd))
                       : format_json(summaries);
    else
        text = (summaries.size() < 2 ? format_text(summaries)
                : opts.details       ? format_comparison(summaries) + "\n" + format_text(summaries)
                                     : format_comparison(summaries)) +
               (opts.bd ? "\n" + format_bd_text(bd) : std::string());
    // Each plot is rendered and prepared. One that goes to standard output is written there at
    // once, before the main text or rows.
    for (planned &f : files) {
        f.contents =
            f.path == &opts.plot_file
                ? render_plot(plots, plot_style)
                : render_rd_plot(clips, summaries, metric, opts.bd ? &bd : nullptr, opts.title);
        if (!prepare_output(&f.output, f.contents, &message))
            return fail(message);
        if (f.output.way == output_standard_output && !write_standard_output(f.contents, &message))
            return fail(message);
    }
    // Rows or text are written only after both plots have been prepared.
    const bool written =
        opts.frames
            ? write_frame_rows(sources, opts.format == "csv" ? frame_rows_csv : frame_rows_json,
                               opts.delta ? &delta.reference : nullptr, &message)
            : write_standard_output(text, &message);
    if (!written)
        return fail(message);
    for (planned &f : files)
        if (!commit_output(&f.output, f.contents, &message))
            return fail(message);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    ignore_broken_pipes();
    // The libraries report through exceptions; this is where they end.
    try {
        CLI::App app{"Pools the per-frame figures of vqmeter reports: mean, global and worst "
                     "PSNR, peak error and counts of identical and empty planes.",
                     "vqmeter-summary"};
        options opts;
        // A CLI11 validator returns an empty string to accept and a message to refuse. This one
        // refuses only an empty name.
        const CLI::Validator named_file(
            [](const std::string &name) {
                return name.empty() ? std::string("the plot needs a file name") : std::string();
            },
            "", "not empty");
        app.set_version_flag("--version", "vqmeter-summary " VQMETER_VERSION);
        app.add_option("--format", opts.format, "text (default), csv or json")
            ->check(CLI::IsMember({"text", "csv", "json"}));
        app.add_option("--plot", opts.plot_file, "Also draw the per-frame figures to this SVG")
            ->type_name("FILE.svg")
            ->check(named_file);
        // Checked here on a throwaway plot_options; the accepted text is parsed again into opts
        // after parsing.
        std::string psnr_range;
        app.add_option("--psnr-range", psnr_range,
                       "Fix the plot's PSNR axes to LO..HI dB (LO < HI); values outside are "
                       "marked on the edge")
            ->type_name("LO:HI")
            ->needs("--plot")
            ->check(CLI::Validator(
                [](const std::string &text) {
                    plot_options checked;
                    return parse_psnr_range(text, &checked);
                },
                "", "LO:HI"));
        std::string ppe_planes = "y";
        app.add_option("--ppe-planes", ppe_planes,
                       "The plot's PPE panels: y (default) for Y alone, yuv for one per plane")
            ->needs("--plot")
            ->check(CLI::IsMember({"y", "yuv"}));
        std::string panels;
        app.add_option("--panels", panels,
                       "The plot's panels, top to bottom: y, u, v (PSNR) and ppe-y, ppe-u, "
                       "ppe-v, separated by commas (default y,u,v,ppe-y)")
            ->type_name("LIST")
            ->needs("--plot")
            ->excludes("--ppe-planes")
            ->check(CLI::Validator(
                [](const std::string &text) {
                    plot_options checked;
                    // Checked on the unguarded text, the form parse_panels is also given later.
                    return parse_panels(unguarded(text), &checked);
                },
                "", "LIST"));
        app.add_flag("--details", opts.details,
                     "With two or more reports, the per-plane blocks after the comparison table");
        // Each --label takes one value; repeating the option collects them all in order.
        app.add_option("--label", opts.labels,
                       "A name for the next REPORT, in order (repeatable); a file of several "
                       "distorted sequences gives LABEL#1, LABEL#2, ...; by default the shortest "
                       "names that tell the reports apart")
            ->type_name("TEXT")
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        app.add_flag("--frames", opts.frames,
                     "Per-frame rows of every report instead of pooled figures (with --format "
                     "csv or json)");
        // Kept as text, so that parse_frame_count can allow digits only after parsing.
        std::string expect_frames;
        app.add_option("--expect-frames", expect_frames,
                       "Fail, naming each one, if a report has not exactly N frames")
            ->type_name("N");
        app.add_option("--bitrate", opts.bitrates,
                       "The bitrate of the report labelled LABEL, in kbit/s (repeatable); "
                       "otherwise it comes from the report's sidecar")
            ->type_name("LABEL=KBPS")
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        app.add_option("--config", opts.configs,
                       "The config (curve) of the report labelled LABEL (repeatable)")
            ->type_name("LABEL=NAME")
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        app.add_option("--clip", opts.clips,
                       "The clip (source) the report labelled LABEL encodes (repeatable)")
            ->type_name("LABEL=NAME")
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        app.add_option("--rd", opts.rd_file,
                       "Also draw the rate-distortion curves, per clip a curve per config, to "
                       "this SVG")
            ->type_name("FILE.svg")
            ->check(named_file);
        std::vector<std::string> metric_names;
        for (const rd_metric &m : rd_metrics())
            metric_names.push_back(m.name);
        app.add_option("--rd-metric", opts.rd_metric,
                       "The quality of --rd and --bd-rate: psnr_y (default, the mean of the "
                       "per-frame Y PSNRs), psnr_y_global, psnr_avg, psnr_yuv, ssim_all, ssim_y")
            ->check(CLI::IsMember(metric_names));
        app.add_option("--bd-rate", opts.bd_anchor,
                       "BD-rate and BD-PSNR of every config against this one, per clip and on "
                       "average")
            ->type_name("ANCHOR_CONFIG");
        std::string bd_method_text = "pchip";
        app.add_option("--bd-method", bd_method_text,
                       "pchip (default, piecewise cubic Hermite) or cubic (the classic "
                       "third-order fit)")
            ->needs("--bd-rate")
            ->check(CLI::IsMember({"pchip", "cubic"}));
        app.add_option("--title", opts.title, "The title of the plots")->type_name("TEXT");
        app.add_option("--delta-from", opts.delta_from,
                       "Plot (and with --frames, export) each report's per-frame PSNR minus "
                       "that of the report labelled LABEL")
            ->type_name("LABEL")
            ->excludes("--psnr-range");
        app.add_option("REPORT", opts.report_files,
                       "vqmeter reports, vqmeter-score JSON or CSV (a report per distorted "
                       "sequence), or ffmpeg psnr or ssim stats files")
            ->required();
        // CLI11 parses the arguments in the form guarded_arguments returns. The free-text options
        // are passed through unguard afterwards.
        const std::vector<std::string> guarded = guarded_arguments(argc, argv);
        std::vector<char *> guarded_argv;
        guarded_argv.reserve(guarded.size());
        for (const std::string &arg : guarded)
            guarded_argv.push_back(const_cast<char *>(arg.c_str()));
        try {
            app.parse(static_cast<int>(guarded_argv.size()), guarded_argv.data());
        } catch (const CLI::ParseError &e) {
            // app.exit prints the help, version or error. Help and version return 0; any parse
            // error becomes status 2.
            int status = app.exit(e);
            return status == 0 ? 0 : status_bad_command_line;
        }
        unguard(&opts.report_files);
        unguard(&opts.labels);
        unguard(&opts.plot_file);
        unguard(&opts.rd_file);
        unguard(&opts.bitrates);
        unguard(&opts.configs);
        unguard(&opts.clips);
        unguard(&opts.bd_anchor);
        unguard(&opts.title);
        // Whether an option was given comes from its count, not from its value.
        opts.plot = app.count("--plot") > 0;
        opts.rd = app.count("--rd") > 0;
        opts.bd = app.count("--bd-rate") > 0;
        unguard(&opts.delta_from);
        opts.delta = app.count("--delta-from") > 0;
        // Checks across options that CLI11's needs and excludes do not cover, each a usage error
        // with status 2.
        if (opts.delta && !opts.plot && !opts.frames)
            return usage_error("--delta-from: needs --plot or --frames");
        opts.bd_interpolation = bd_method_text == "cubic" ? bd_cubic : bd_pchip;
        if (app.count("--rd-metric") > 0 && !opts.rd && !opts.bd)
            return usage_error("--rd-metric: needs --rd or --bd-rate");
        if (opts.details && opts.format != "text")
            return usage_error("--details: " + opts.format +
                               " already holds every figure of every report; the details are "
                               "the text's per-report blocks");
        if (opts.bd && opts.frames)
            return usage_error("--bd-rate: not with --frames, whose rows have no BD figures");
        if (app.count("--title") > 0 && !opts.plot && !opts.rd)
            return usage_error("--title: needs --plot or --rd");
        if (opts.frames && opts.format == "text")
            return usage_error("--frames: rows are written as --format csv or --format json");
        if (app.count("--expect-frames") > 0 &&
            !parse_frame_count(expect_frames, &opts.expect_frames))
            return usage_error("--expect-frames: '" + expect_frames +
                               "' is not a number of frames (0 to " + std::to_string(LLONG_MAX) +
                               ", digits only)");
        // The range was validated during parsing, so the result is not checked again.
        if (app.count("--psnr-range") > 0)
            parse_psnr_range(psnr_range, &opts.plot_style);
        opts.plot_style.ppe_all_planes = ppe_planes == "yuv";
        if (app.count("--panels") > 0)
            parse_panels(unguarded(panels), &opts.plot_style);
        opts.plot_style.title = opts.title;
        // More labels than reports is refused, since labels name reports in order.
        if (opts.labels.size() > opts.report_files.size()) {
            std::fprintf(
                stderr,
                "--label: %zu labels for %zu reports\nRun with --help for more information.\n",
                opts.labels.size(), opts.report_files.size());
            return status_bad_command_line;
        }
        return run(opts);
    } catch (const std::exception &e) {
        return fail(std::string("stopped: ") + e.what());
    }
}
