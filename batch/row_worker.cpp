#include "row_worker.h"
#include "batch_files.h"
#include "child_process.h"
#include "decode_pump.h"
#include "report_check.h"
#include "row_meta.h"
#include "row_numbers.h"
#include "row_record.h"
#include "score_inputs.h"
#include "shown_text.h"

#include <vqmeter/pixel_format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#ifndef VQMETER_BATCH_TOOL_DIR
#define VQMETER_BATCH_TOOL_DIR "."
#endif

namespace {

const char *const side_names[2] = {"reference", "distorted"};

struct row_context {
    const row_job *job = nullptr;
    row_record record;
    std::string label;
    std::string base; // OUTDIR/LABEL
    std::string work; // the row's temporary directory in OUTDIR
    std::string tool_dir;
    long long deadline_ms = -1;
    int width = 0, height = 0;
    // Scored by vqmeter-score (a Y4M file, a pix_fmt other than yuv420p, or
    // metrics asked): its JSON is the report, LABEL.json.
    bool by_score = false;
    bool size_given = false; // width and height from the manifest
    const vqmeter::pixel_format *format = nullptr;
    std::string report_extension = ".psnr";
};

// The largest frame side vqmeter-score takes.
const long largest_score_side = 16384;

// How a row is scored. Every row today is raw 8-bit 4:2:0, scored by
// vqmeter; a row of another format gets a plan of its own here: its program,
// the command line around the two inputs, the bytes of one frame, and the
// check that its report is whole.
struct scorer_plan {
    std::string program; // its name, for messages
    std::vector<std::string> before, after;
    long long frame_bytes = 0;
    bool (*report_is_whole)(const std::string &path, long long expected_frames,
                            const std::string &expected_from, long long *frames,
                            std::string *problem) = nullptr;
};

scorer_plan plan_vqmeter(const row_context &row, const std::string &report) {
    scorer_plan plan;
    plan.program = "vqmeter";
    plan.before = {find_program("vqmeter", row.tool_dir), std::to_string(row.width),
                   std::to_string(row.height)};
    plan.after = {report};
    const long long samples = static_cast<long long>(row.width) * row.height;
    plan.frame_bytes = samples + (samples / 4) * 2;
    plan.report_is_whole = check_report;
    return plan;
}

// vqmeter-score, one thread (GNU parallel runs a row per core), JSON out.
// The size and format are passed where the manifest gives them, so that
// vqmeter-score holds a Y4M header to them; the inputs follow "--", so that a
// name that starts with - is a name.
scorer_plan plan_score(const row_context &row, const std::string &report) {
    const row_record &r = row.record;
    scorer_plan plan;
    plan.program = "vqmeter-score";
    std::string metrics = "psnr,mse,ppe";
    if (r.has_column[column_metrics] && !trimmed(r.field[column_metrics]).empty())
        parse_metrics(r.field[column_metrics], &metrics);
    plan.before = {find_program("vqmeter-score", row.tool_dir),
                   "--format",
                   "json",
                   "-j",
                   "1",
                   "--metrics",
                   metrics};
    if (row.size_given)
        plan.before.insert(plan.before.end(), {"--size", std::to_string(row.width) + "x" +
                                                             std::to_string(row.height)});
    if (r.has_column[column_pix_fmt] && !trimmed(r.field[column_pix_fmt]).empty())
        plan.before.insert(plan.before.end(), {"--pix-fmt", trimmed(r.field[column_pix_fmt])});
    plan.before.insert(plan.before.end(), {"--output", report, "--"});
    std::uint64_t bytes = 0;
    vqmeter::frame_bytes(*row.format, row.width, row.height, &bytes);
    plan.frame_bytes = static_cast<long long>(bytes);
    plan.report_is_whole = check_score_report;
    return plan;
}

std::string size_text(const row_context &row) {
    return std::to_string(row.width) + "x" + std::to_string(row.height);
}

std::string in_work(const row_context &row, const char *name) {
    return row.work + "/" + name;
}

// Records the failure: LABEL.failed holds the reason (one line, shown as
// text), and no report or sidecar is left under the label.
int fail_row(const row_context &row, const std::string &reason) {
    for (const char *name : {"report", "meta.json", "decode", "probe"})
        unlink(in_work(row, name).c_str());
    int error = 0;
    const bool recorded =
        write_new_file(in_work(row, "failed"), shown_text(reason) + "\n", &error) &&
        rename_path(in_work(row, "failed"), row.base + ".failed", &error);
    remove_file(row.base + ".psnr", &error);
    if (json_report_allowed(row.label))
        remove_file(row.base + ".json", &error);
    remove_file(row.base + ".meta.json", &error);
    remove_tree(row.work);
    if (stop_signal() != 0)
        return 128 + stop_signal();
    return recorded ? row_failed : row_failed_unrecorded;
}

std::string first_line(const std::string &text) {
    return text.substr(0, text.find('\n'));
}

// The last line a command printed on standard error that is not blank (a
// carriage return ends a progress line too), cut to 200 bytes.
std::string last_error_line(const std::string &text) {
    std::string last;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find_first_not_of(" \t\f\v") != std::string::npos)
            last = line;
        start = end + 1;
    }
    return last.substr(0, 200);
}

std::string stopped_by_timeout(const row_context &row) {
    return "did not finish within --row-timeout " + std::to_string(row.job->timeout_s) +
           " seconds; stopped";
}

// Writes `said` as LABEL.probe; "" or the reason the row fails.
std::string write_probe_file(const row_context &row, const std::string &said) {
    const std::string path = in_work(row, "probe");
    int write_error = 0;
    if (!write_new_file(path, said, &write_error) ||
        !rename_path(path, row.base + ".probe", &write_error))
        return "cannot write " + row.label + ".probe: " + std::strerror(write_error);
    return "";
}

// vqmeter-probe on the row's files; what it says goes to LABEL.probe, with a
// note for each command. Returns "" or the reason the row fails.
std::string probe_files(const row_context &row) {
    const std::string &reference = row.record.field[column_reference];
    const std::string &distorted = row.record.field[column_distorted];
    spawn_setup probe;
    probe.argv = {find_program("vqmeter-probe", row.tool_dir), std::to_string(row.width),
                  std::to_string(row.height), "--"};
    for (const std::string *entry : {&reference, &distorted})
        if (!is_command(*entry))
            probe.argv.push_back(*entry);
    probe.own_process_group = true;
    const bool any_file = probe.argv.size() > 4;
    std::string said, error;
    child_status status;
    if (any_file && !run_capturing(probe, row.deadline_ms, kept_output, &said, &status, &error)) {
        if (stop_signal() != 0)
            return "interrupted by signal " + std::to_string(stop_signal());
        if (row.deadline_ms >= 0 && monotonic_ms() >= row.deadline_ms)
            return stopped_by_timeout(row);
        return "cannot run vqmeter-probe: " + error;
    }
    for (int i = 0; i < 2; ++i)
        if (is_command(i == 0 ? reference : distorted))
            said += std::string(side_names[i]) +
                    ": a command, not probed (vqmeter-probe reads files only)\n";
    const std::string written = write_probe_file(row, said);
    if (!written.empty())
        return written;
    if (!any_file || succeeded(status))
        return "";
    const std::string marker = "vqmeter-probe: ";
    for (std::size_t at = 0; at < said.size();) {
        const std::size_t end = said.find('\n', at);
        const std::string line = said.substr(at, end == std::string::npos ? end : end - at);
        if (line.compare(0, marker.size(), marker) == 0 && line.size() > marker.size())
            return "vqmeter-probe: " + line.substr(marker.size()) + " (see " + row.label +
                   ".probe)";
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return "vqmeter-probe: " + describe(status) + " (see " + row.label + ".probe)";
}

// For a row vqmeter-score scores, in place of vqmeter-probe (which knows
// vqmeter's 8-bit 4:2:0 alone): the row's format and size, from the manifest
// or a Y4M file's header, and every file's whole frames at them, into
// LABEL.probe. Each file's frame count, as the bytes of raw frames it holds,
// becomes its input's `bytes`, which bounds a decode on the other side and
// gives the count the report is held to. Returns "" or the reason the row
// fails.
std::string look_at_score_inputs(row_context &row, scored_input inputs[2]) {
    const row_record &r = row.record;
    input_frames look[2];
    const vqmeter::pixel_format *y4m_format = nullptr;
    int y4m_width = 0, y4m_height = 0;
    for (int i = 0; i < 2; ++i) {
        std::string why;
        if (inputs[i].command)
            continue;
        if (!look_at_input(inputs[i].entry, &look[i], &why))
            return "the " + std::string(side_names[i]) + " " + inputs[i].entry + " " + why;
        if (look[i].y4m && y4m_format == nullptr) {
            y4m_format = look[i].format;
            y4m_width = look[i].width;
            y4m_height = look[i].height;
        }
    }
    const std::string given = trimmed(r.field[column_pix_fmt]);
    row.format = vqmeter::find_pixel_format(given.empty() ? "yuv420p" : given);
    if (given.empty() && y4m_format != nullptr)
        row.format = y4m_format;
    if (row.format == nullptr) // the manifest's check refuses it; the rows file may be old
        return "pix_fmt '" + given + "' is not a format vqmeter-score reads";
    if (!row.size_given) {
        if (y4m_format == nullptr)
            return "width and height are empty, and no input is a Y4M file that gives them";
        row.width = y4m_width;
        row.height = y4m_height;
    }
    std::uint64_t frame_bytes = 0;
    if (!vqmeter::frame_bytes(*row.format, row.width, row.height, &frame_bytes))
        return "frames of " + size_text(row) + " cannot be laid out";
    std::string said;
    for (int i = 0; i < 2; ++i) {
        const std::string side = side_names[i];
        if (inputs[i].command) {
            said.append(side).append(": a command, read as raw ").append(row.format->name);
            said.append(" ").append(size_text(row)).append("\n");
            continue;
        }
        input_frames &in = look[i];
        const vqmeter::pixel_format &format =
            in.y4m && in.format != nullptr ? *in.format : *row.format;
        const int width = in.y4m ? in.width : row.width;
        const int height = in.y4m ? in.height : row.height;
        // "the reference clips/a.y4m"
        std::string named = "the ";
        named.append(side).append(" ").append(inputs[i].entry);
        std::string why;
        if (!count_input_frames(inputs[i].entry, format, width, height, &in, &why))
            return named.append(" ").append(why);
        std::string what = in.y4m ? "Y4M " : "raw ";
        what.append(format.name).append(" ").append(std::to_string(width)).append("x");
        what.append(std::to_string(height));
        said.append(side).append(": ").append(inputs[i].entry).append(": ").append(what);
        said.append(", ").append(std::to_string(in.frames)).append(" whole frames, ");
        said.append(std::to_string(in.left_over)).append(" bytes left over\n");
        if (in.left_over != 0)
            return named.append(" holds ")
                .append(std::to_string(in.frames))
                .append(" whole frames of ")
                .append(what)
                .append(" and ")
                .append(std::to_string(in.left_over))
                .append(in.y4m ? " bytes after them that are not a whole frame"
                               : " bytes left over");
        if (in.frames == 0)
            return named.append(" holds no frame of ").append(what);
        inputs[i].bytes = in.frames * static_cast<long long>(frame_bytes);
    }
    return write_probe_file(row, said);
}

// Each input must give whole frames, as many as the other (a decode stopped
// for running past the other input gave more); returns "" and their number,
// or the reason the row fails.
std::string compare_lengths(const row_context &row, const scoring_setup &setup,
                            const scoring_result &result, long long frame_bytes,
                            long long *frames) {
    std::string lengths;
    *frames = -1;
    bool differ = false;
    for (int i = 0; i < 2; ++i) {
        const std::string side = side_names[i];
        long long bytes = setup.inputs[i].bytes;
        std::string what;
        const int other = 1 - i;
        const bool two_commands = setup.inputs[other].command && setup.inputs[i].command;
        if (setup.inputs[i].command && result.too_long[i] && !two_commands) {
            // Stopped once it had written more than the file it is compared
            // with holds: its true length is unknown, but more.
            bytes = result.limit[i];
            what = "the " + side + " command gave more than " +
                   std::to_string(bytes / frame_bytes) + " (stopped once past " +
                   std::to_string(bytes) + " bytes)";
            differ = true;
        } else if (two_commands && !result.too_long[other] &&
                   (result.too_long[i] || result.decoded_bytes[i] > result.decoded_bytes[other])) {
            // Two decodes: the longer is stopped once past the other's end,
            // or has ended already; which of the two is a matter of timing,
            // so it is told the same way either way.
            bytes = result.decoded_bytes[other];
            what = "the " + side + " command gave more than " + std::to_string(bytes / frame_bytes);
            differ = true;
        } else if (setup.inputs[i].command) {
            bytes = result.decoded_bytes[i];
            if (bytes == 0)
                return "the " + side + " command wrote nothing";
            if (bytes % frame_bytes != 0)
                return "the " + side + " command gave " + std::to_string(bytes) +
                       " bytes: " + std::to_string(bytes / frame_bytes) + " whole frames of " +
                       size_text(row) + " and " + std::to_string(bytes % frame_bytes) +
                       " bytes left over";
            what = "the " + side + " command gave " + std::to_string(bytes / frame_bytes);
        } else {
            what = "the " + side + " has " + std::to_string(bytes / frame_bytes);
        }
        lengths += (lengths.empty() ? "" : ", ") + what;
        if (*frames < 0)
            *frames = bytes / frame_bytes;
        else if (*frames != bytes / frame_bytes)
            differ = true;
    }
    if (differ)
        return "different numbers of " + size_text(row) + " frames: " + lengths;
    return "";
}

// What went wrong in the scoring itself, or "".
std::string scoring_problem(const row_context &row, const scorer_plan &plan,
                            const scoring_setup &setup, const scoring_result &result,
                            const std::string &message, const std::string &decode_errors) {
    if (!result.start_error.empty())
        return "cannot run " + result.start_error;
    if (result.timed_out)
        return stopped_by_timeout(row);
    // A decode stopped for its length is told by compare_lengths; what its
    // stopping did to the scorer and the other decode says nothing.
    if (result.too_long[0] || result.too_long[1])
        return "";
    std::string decoders;
    for (int i = 0; i < 2; ++i) {
        if (!setup.inputs[i].command || result.stopped_decoder[i] || succeeded(result.decoder[i]))
            continue;
        decoders += (decoders.empty() ? "" : "; ") + std::string("the ") + side_names[i] +
                    " command " + describe(result.decoder[i]);
        const std::string line = last_error_line(decode_errors);
        if (!line.empty())
            decoders += " (" + line + ")";
    }
    if (!succeeded(result.scorer))
        return plan.program + " " + describe(result.scorer) + ": " + message +
               (decoders.empty() ? "" : "; " + decoders);
    return decoders;
}

// The row's sidecar, once its report has `frames` frames.
row_meta meta_of(const row_context &row, long long frames, long long encoded_bytes) {
    const row_record &r = row.record;
    row_meta meta;
    meta.label = row.label;
    meta.frames = frames;
    auto given = [&r](int column) {
        return r.has_column[column] && !trimmed(r.field[column]).empty();
    };
    meta.has_config = given(column_config);
    meta.config = r.field[column_config];
    meta.has_clip = given(column_clip);
    meta.clip = r.field[column_clip];
    meta.has_fps = given(column_fps) && parse_frame_rate(r.field[column_fps], &meta.fps);
    meta.has_encoded = given(column_encoded);
    meta.encoded = r.field[column_encoded];
    meta.encoded_bytes = encoded_bytes;
    if (given(column_bitrate))
        meta.has_bitrate = parse_positive_decimal(r.field[column_bitrate], &meta.bitrate_kbps);
    else if (meta.has_encoded && meta.has_fps) {
        meta.has_bitrate = true;
        meta.bitrate_kbps = bitrate_of_file(encoded_bytes, frames, meta.fps);
    }
    return meta;
}

// Whether vqmeter-score scores the row rather than vqmeter: a pix_fmt other
// than yuv420p, a metrics column, or an input file in Y4M.
bool scored_by_vqmeter_score(const row_record &r) {
    auto given = [&r](int column) {
        return r.has_column[column] && !trimmed(r.field[column]).empty();
    };
    if (given(column_pix_fmt) && trimmed(r.field[column_pix_fmt]) != "yuv420p")
        return true;
    if (given(column_metrics))
        return true;
    for (int column : {column_reference, column_distorted})
        if (!is_command(r.field[column]) && starts_as_y4m(r.field[column]))
            return true;
    return false;
}

// The row's width and height: 1 to 2048 for vqmeter, to 16384 for
// vqmeter-score, where both may be left empty for Y4M inputs, which carry
// their own. Returns "" or the reason the row fails.
std::string read_size(row_context &row) {
    const std::string &width = row.record.field[column_width];
    const std::string &height = row.record.field[column_height];
    const long largest = row.by_score ? largest_score_side : 2048;
    if (row.by_score && trimmed(width).empty() && trimmed(height).empty())
        return "";
    const std::string range = "' is not a whole number from 1 to " + std::to_string(largest);
    if (!parse_frame_side_up_to(width, largest, &row.width))
        return "width '" + width + range;
    if (!parse_frame_side_up_to(height, largest, &row.height))
        return "height '" + height + range;
    row.size_given = true;
    return "";
}

int score_row(row_context &row) {
    const row_record &r = row.record;
    const std::string &reference = r.field[column_reference];
    const std::string &distorted = r.field[column_distorted];
    for (int i = 0; i < 2; ++i)
        if (is_command(i == 0 ? reference : distorted) && row.job->no_commands)
            return fail_row(row, std::string("the ") + side_names[i] +
                                     " entry is a command, which --no-commands refuses");
    if (!row.by_score) {
        const std::string probed = probe_files(row);
        if (!probed.empty())
            return fail_row(row, probed);
    }

    scoring_setup setup;
    setup.deadline_ms = row.deadline_ms;
    for (int i = 0; i < 2; ++i) {
        const std::string &entry = i == 0 ? reference : distorted;
        scored_input &input = setup.inputs[i];
        input.command = is_command(entry);
        input.entry = input.command ? entry.substr(1) : entry;
        if (input.command && trimmed(input.entry).empty())
            return fail_row(row, std::string("the ") + side_names[i] + " command is empty");
        std::string why;
        if (!input.command && !regular_file_size(entry, &input.bytes, &why))
            return fail_row(
                row,
                std::string("cannot read the size of ").append(entry).append(": ").append(why));
    }
    if (row.by_score) {
        const std::string looked = look_at_score_inputs(row, setup.inputs);
        if (!looked.empty())
            return fail_row(row, looked);
    }
    const scorer_plan plan = row.by_score ? plan_score(row, in_work(row, "report"))
                                          : plan_vqmeter(row, in_work(row, "report"));
    setup.argv_before = plan.before;
    setup.argv_after = plan.after;
    long long encoded_bytes = 0;
    if (r.has_column[column_encoded] && !trimmed(r.field[column_encoded]).empty()) {
        std::string why;
        if (!regular_file_size(r.field[column_encoded], &encoded_bytes, &why))
            return fail_row(row, "the encoded file " + r.field[column_encoded] + " " + why);
    }

    scoring_result result;
    run_scoring(setup, &result);
    if (result.stop_signal != 0)
        return fail_row(row, "interrupted by signal " + std::to_string(result.stop_signal));

    int error = 0;
    std::string why;
    const std::string &decode_errors = result.decode_errors;
    if (decode_errors.empty() ||
        !(write_new_file(in_work(row, "decode"), decode_errors, &error) &&
          rename_path(in_work(row, "decode"), row.base + ".decode", &error)))
        remove_file(row.base + ".decode", &error);
    const std::string message = first_line(result.scorer_output);
    const std::string problem = scoring_problem(row, plan, setup, result, message, decode_errors);
    if (!problem.empty())
        return fail_row(row, problem);

    long long expected = 0;
    const std::string lengths = compare_lengths(row, setup, result, plan.frame_bytes, &expected);
    if (!lengths.empty())
        return fail_row(row, lengths);
    long long frames = 0;
    if (!plan.report_is_whole(in_work(row, "report"), expected, "the inputs hold", &frames, &why))
        return fail_row(row, "the report " + why +
                                 (frames == 0 && !message.empty() ? ": " + message : ""));
    const std::string report = row.base + row.report_extension;
    if (is_real_directory(report))
        return fail_row(row, row.label + row.report_extension + " is a directory");

    const std::string meta = format_row_meta(meta_of(row, frames, encoded_bytes));
    if (!write_new_file(in_work(row, "meta.json"), meta, &error) ||
        !rename_path(in_work(row, "meta.json"), row.base + ".meta.json", &error))
        return fail_row(row, "cannot write " + row.label + ".meta.json: " + std::strerror(error));
    if (!rename_path(in_work(row, "report"), report, &error))
        return fail_row(row, "cannot move the report to " + report + ": " + std::strerror(error));
    // A report of the other kind, from an earlier run of another format,
    // would stand beside this one for the same row.
    if (row.by_score || json_report_allowed(row.label))
        remove_file(row.base + (row.by_score ? ".psnr" : ".json"), &error);
    remove_tree(row.work);
    return row_succeeded;
}

} // namespace

int run_row(const row_job &job) {
    watch_signals();
    keep_inherited_fds_from_children();
    row_context row;
    row.job = &job;
    if (job.timeout_s > 0)
        row.deadline_ms = monotonic_ms() + job.timeout_s * 1000;
    const std::string own = own_directory();
    row.tool_dir = own.empty() ? "" : own + "/" + VQMETER_BATCH_TOOL_DIR;

    std::string line;
    int error = 0;
    const std::string rows_file = job.outdir + "/joblog.rows";
    if (!read_line_of_file(rows_file, job.row - 1, &line, &error) ||
        !decode_row_record(line.data(), line.size(), &row.record)) {
        std::fprintf(stderr, "vqmeter-batch: row %lld: not in %s%s%s\n", job.row,
                     shown_text(rows_file).c_str(), error != 0 ? ": " : "",
                     error != 0 ? std::strerror(error) : "");
        return row_not_started;
    }
    row.label = row.record.field[column_label];
    row.base = job.outdir + "/" + row.label;
    if (!make_temporary_directory(job.outdir, &row.work, &error)) {
        std::fprintf(stderr, "vqmeter-batch: %s: cannot make a directory in %s: %s\n",
                     shown_text(row.label).c_str(), shown_text(job.outdir).c_str(),
                     std::strerror(error));
        return row_failed_unrecorded;
    }
    remove_file(row.base + ".failed", &error);
    if (chdir(row.record.directory.c_str()) != 0)
        return fail_row(row, "cannot enter the directory " + row.record.directory);
    row.by_score = scored_by_vqmeter_score(row.record);
    const std::string sized = read_size(row);
    if (!sized.empty())
        return fail_row(row, sized);
    for (int i = 0; i < 2; ++i)
        if (row.record.field[i == 0 ? column_reference : column_distorted].empty())
            return fail_row(row, std::string("the ") + side_names[i] + " entry is empty");
    if (row.by_score) {
        row.report_extension = ".json";
        // LABEL.json must not be a file the run writes for another purpose.
        if (row.label == "summary")
            return fail_row(row, "the label summary would name its report summary.json, which "
                                 "is the run's summary; give the row another label");
        if (!json_report_allowed(row.label))
            return fail_row(row, "a label ending in .meta would name its report " + row.label +
                                     ".json, another row's sidecar; give the row "
                                     "another label");
    }
    return score_row(row);
}
