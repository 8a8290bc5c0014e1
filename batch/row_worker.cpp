#include "row_worker.h"
#include "batch_files.h"
#include "child_process.h"
#include "decode_pump.h"
#include "report_check.h"
#include "row_meta.h"
#include "row_numbers.h"
#include "row_record.h"
#include "shown_text.h"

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
};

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
    const std::string path = in_work(row, "probe");
    int write_error = 0;
    if (!write_new_file(path, said, &write_error) ||
        !rename_path(path, row.base + ".probe", &write_error))
        return "cannot write " + row.label + ".probe: " + std::strerror(write_error);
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

int score_row(row_context &row) {
    const row_record &r = row.record;
    const std::string &reference = r.field[column_reference];
    const std::string &distorted = r.field[column_distorted];
    for (int i = 0; i < 2; ++i)
        if (is_command(i == 0 ? reference : distorted) && row.job->no_commands)
            return fail_row(row, std::string("the ") + side_names[i] +
                                     " entry is a command, which --no-commands refuses");
    const std::string probed = probe_files(row);
    if (!probed.empty())
        return fail_row(row, probed);

    const scorer_plan plan = plan_vqmeter(row, in_work(row, "report"));
    scoring_setup setup;
    setup.argv_before = plan.before;
    setup.argv_after = plan.after;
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
    if (is_real_directory(row.base + ".psnr"))
        return fail_row(row, row.label + ".psnr is a directory");

    const std::string meta = format_row_meta(meta_of(row, frames, encoded_bytes));
    if (!write_new_file(in_work(row, "meta.json"), meta, &error) ||
        !rename_path(in_work(row, "meta.json"), row.base + ".meta.json", &error))
        return fail_row(row, "cannot write " + row.label + ".meta.json: " + std::strerror(error));
    if (!rename_path(in_work(row, "report"), row.base + ".psnr", &error))
        return fail_row(row,
                        "cannot move the report to " + row.base + ".psnr: " + std::strerror(error));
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
    const std::string &width = row.record.field[column_width];
    const std::string &height = row.record.field[column_height];
    if (!parse_frame_side(width, &row.width))
        return fail_row(row, "width '" + width + "' is not a whole number from 1 to 2048");
    if (!parse_frame_side(height, &row.height))
        return fail_row(row, "height '" + height + "' is not a whole number from 1 to 2048");
    for (int i = 0; i < 2; ++i)
        if (row.record.field[i == 0 ? column_reference : column_distorted].empty())
            return fail_row(row, std::string("the ") + side_names[i] + " entry is empty");
    return score_row(row);
}
