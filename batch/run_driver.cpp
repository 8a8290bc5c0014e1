/*
 * Runs a whole batch. It reads and checks the manifest, locks OUTDIR, encodes each row as one line
 * of joblog.rows, confirms GNU parallel, checks that no input is also an output, and prepares the
 * joblog for --resume. It then feeds row numbers to GNU parallel, which runs the worker once per
 * row. Afterwards it reads the joblog, turns each row's outcome into a reason or a success, and
 * writes summaries for the rows that succeeded. run_state carries everything between these steps.
 * Once OUTDIR is locked, every return goes through finish, which removes the run's directory and
 * then releases the lock.
 */
#include "run_driver.h"
#include "batch_files.h"
#include "child_process.h"
#include "input_guard.h"
#include "job_log.h"
#include "manifest.h"
#include "report_check.h"
#include "row_record.h"
#include "run_summaries.h"
#include "shown_text.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#ifndef VQMETER_BATCH_TOOL_DIR
// With no directory given at build time, s.tool_dir becomes the tool's own directory with "/."
// appended; it is the place find_program is given for vqmeter-summary.
#define VQMETER_BATCH_TOOL_DIR "."
#endif

namespace {

// Rows ran but some failed, or the summaries could not be written; status_not_run means no row was
// started. A stop by signal N returns 128 + N instead.
const int status_failed = 1;
const int status_not_run = 2;
// Caps how many manifest faults are printed; past the cap one more line gives the total.
const std::size_t faults_shown = 20;

void say(const std::string &text) {
    std::fprintf(stderr, "vqmeter-batch: %s\n", text.c_str());
}

// labels and records are indexed by row number minus one. Each record ends with its own line
// break, which is why the resume check appends "\n" to an old line before comparing. lock_fd is -1
// while no lock is held.
struct run_state {
    const run_options *options = nullptr;
    manifest rows;
    std::vector<std::string> labels;
    std::vector<std::string> records; // joblog.rows, a line each
    std::string cwd;
    std::string outdir; // absolute, links resolved
    std::string work;   // the run's own directory in OUTDIR (GNU parallel's home)
    std::string tool_dir;
    int lock_fd = -1;
};

// The run's directory is removed before the lock is released, so no other run can see it half
// cleared; the status passes through unchanged.
int finish(run_state *s, int status) {
    if (!s->work.empty())
        remove_tree(s->work);
    if (s->lock_fd >= 0)
        release_directory_lock(s->outdir, s->lock_fd);
    s->lock_fd = -1;
    return status;
}

// One shell word for any text, for the command line GNU parallel runs.
std::string shell_word(const std::string &text) {
    // Each ' becomes '\'' (close the quote, an escaped quote, reopen), so no character keeps a
    // meaning to sh. For example, it's becomes 'it'\''s', and empty text becomes ''.
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Writes `contents` as OUTDIR/`name` through a new file in the run's directory.
bool put_file(const run_state &s, const std::string &name, const std::string &contents,
              int *error) {
    // The temporary sits in the run's directory inside OUTDIR, so the rename stays on one
    // filesystem. A reader of OUTDIR then sees either the old file or the whole new one, never a
    // partly written file.
    const std::string temporary = s.work + "/" + name;
    return write_new_file(temporary, contents, error) &&
           rename_path(temporary, s.outdir + "/" + name, error);
}

bool read_and_check_manifest(run_state *s) {
    const run_options &o = *s->options;
    std::string text;
    int error = 0;
    // The manifest is read in full before any check, so faults can carry line numbers.
    if (!read_whole_file(o.manifest, &text, &error)) {
        say("cannot read the manifest " + shown_text(o.manifest) + ": " + std::strerror(error));
        return false;
    }
    if (text.find('\0') != std::string::npos) {
        say(shown_text(o.manifest) + ": holds a NUL byte; a manifest is CSV text");
        return false;
    }
    std::vector<manifest_fault> faults;
    // Every fault is collected and counted, but only the first faults_shown are printed; any fault
    // at all stops the run.
    read_manifest(text, !o.no_commands, &s->rows, &faults);
    for (std::size_t i = 0; i < faults.size() && i < faults_shown; ++i)
        say(shown_text(o.manifest) + ":" + std::to_string(faults[i].line) + ": " +
            faults[i].message);
    if (faults.size() > faults_shown)
        say(std::to_string(faults.size()) + " faults in all");
    return faults.empty();
}

bool prepare_outdir(run_state *s) {
    const std::string &outdir = s->options->outdir;
    int error = 0;
    // The directory is made only when nothing exists at the path. An existing link is left for
    // is_directory to judge.
    if (!exists_or_is_link(outdir) && !make_directories(outdir, &error)) {
        say("cannot make the directory " + shown_text(outdir) + ": " + std::strerror(error));
        return false;
    }
    if (!is_directory(outdir)) {
        say("OUTDIR " + shown_text(outdir) + " is not a directory");
        return false;
    }
    // From here on s->outdir is the absolute form, used in the job command, the joblog path and
    // the lock.
    if (!absolute_path(outdir, &s->outdir, &error)) {
        say("cannot tell where " + shown_text(outdir) + " is: " + std::strerror(error));
        return false;
    }
    if (!current_directory(&s->cwd, &error)) {
        say(std::string("cannot tell the current directory: ") + std::strerror(error));
        return false;
    }
    // joblog lines and the rows file are lines; a line break in these would
    // split one.
    if ((s->cwd + s->outdir + s->options->worker).find('\n') != std::string::npos) {
        say("the current directory, OUTDIR or " + shown_text(s->options->worker) +
            " has a line break in its name");
        return false;
    }
    std::string why;
    // lock_busy and lock_failed are reported apart, so a run still in progress is not mistaken for
    // an error.
    const lock_result lock = lock_directory(s->outdir, &s->lock_fd, &why);
    if (lock == lock_busy) {
        say("OUTDIR " + shown_text(outdir) +
            " is in use by another run of vqmeter-batch (or by rows it started, which are "
            "still running); nothing was run");
        return false;
    }
    if (lock == lock_failed) {
        say("cannot lock OUTDIR: " + shown_text(why) + "; nothing was run");
        return false;
    }
    // Only a run that holds the lock may clear what killed runs left.
    remove_stale_temporaries(s->outdir);
    // The run's directory doubles as GNU parallel's settings directory and as put_file's staging
    // place.
    if (!make_temporary_directory(s->outdir, &s->work, &error)) {
        say("cannot make a directory in " + shown_text(s->outdir) + ": " + std::strerror(error));
        return false;
    }
    return true;
}

// GNU parallel, with a settings directory of its own (the run's directory):
// $PARALLEL and ~/.parallel are not read, nothing is written to the home
// directory. moreutils has a program of the same name that takes other
// options.
bool check_parallel(const run_state &s, const std::string &parallel) {
    // These are set in this process's environment before the --version probe, so they also hold
    // for the real run started later in run_parallel.
    setenv("PARALLEL_HOME", s.work.c_str(), 1);
    setenv("PARALLEL_SHELL", "/bin/sh", 1);
    unsetenv("PARALLEL");
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    spawn_setup version;
    version.argv = {parallel, "--version"};
    version.stdout_fd = out[1];
    int pid = -1;
    std::string error;
    const bool started = spawn_child(version, &pid, &error);
    // The parent's copy of the write end must be closed, or read would never see end of file after
    // the child exits.
    close(out[1]);
    std::string said;
    char buffer[4096];
    ssize_t n;
    // The loop keeps draining to end of file even after about 64 KiB has been kept, so the child
    // never blocks on a full pipe. A read error other than EINTR ends it early.
    while (started && (n = read(out[0], buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0 && said.size() < 65536)
            said.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    child_status status;
    if (started)
        wait_child(pid, -1, false, &status);
    // Output shorter than 12 bytes, or a failed start, falls through to the error message.
    if (started && said.compare(0, 12, "GNU parallel") == 0)
        return true;
    say(shown_text(parallel) + " is not GNU parallel (Debian: apt-get install parallel)");
    return false;
}

bool check_inputs(const run_state &s) {
    std::vector<std::string> inputs;
    // Only file entries count as inputs: non-empty reference, distorted and encoded fields that
    // are not commands, plus the manifest and any sshloginfile.
    for (const manifest_row &row : s.rows.rows)
        for (int c : {column_reference, column_distorted, column_encoded})
            if (!row.field[c].empty() && !is_command(row.field[c]))
                inputs.push_back(row.field[c]);
    inputs.push_back(s.options->manifest);
    if (!s.options->sshloginfile.empty())
        inputs.push_back(s.options->sshloginfile);
    std::string clash;
    if (inputs_clear_of_outputs(inputs, s.outdir, output_names(s.labels), &clash))
        return true;
    say(shown_text(clash) + " is an input of this run and a file it writes; nothing was run");
    return false;
}

// Splits on line breaks and drops them. A final break adds no empty line, so "a\n\nb\n" gives "a",
// "", "b".
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// --resume reruns, by their row number, the rows that failed or did not run.
// A row that succeeded must be the same row now, or its report would stand
// for another pair; and its report must still be whole, or it runs again.
bool prepare_joblog(const run_state &s) {
    const std::string joblog = s.outdir + "/joblog";
    int error = 0;
    // A fresh run, or a resume with no joblog, starts GNU parallel without an old log.
    if (!s.options->resume || !exists_or_is_link(joblog)) {
        if (!remove_file(joblog, &error)) {
            say("cannot remove " + shown_text(joblog) + ": " + std::strerror(error));
            return false;
        }
        return true;
    }
    if (!is_lone_regular_file(joblog)) {
        say(shown_text(joblog) +
            " is not a file of its own (a link, or not a regular file); nothing was run");
        return false;
    }
    std::string log, old_rows;
    if (!is_lone_regular_file(s.outdir + "/joblog.rows") ||
        !read_whole_file(s.outdir + "/joblog.rows", &old_rows, &error)) {
        say(shown_text(s.outdir) +
            "/joblog.rows is missing: it records the rows of the run to resume; nothing was "
            "run");
        return false;
    }
    std::vector<job_outcome> outcomes;
    if (!read_whole_file(joblog, &log, &error) ||
        !read_job_log(log, static_cast<long long>(s.records.size()), &outcomes)) {
        say(shown_text(joblog) + " is not a job log of GNU parallel; nothing was run");
        return false;
    }
    const std::vector<std::string> old = lines_of(old_rows);
    std::vector<bool> redo(outcomes.size(), false);
    bool any_redo = false;
    for (std::size_t row = 1; row < outcomes.size(); ++row) {
        if (!outcomes[row].succeeded)
            continue;
        // Row 3, for example, compares old[2] plus a line break with records[2]. A row past the
        // end of the old file counts as differing.
        if (row > old.size() || old[row - 1] + "\n" != s.records[row - 1]) {
            say("row " + std::to_string(row) + " (" + shown_text(s.labels[row - 1]) +
                ") succeeded in the run being resumed but differs now; run without --resume "
                "to score every row again");
            return false;
        }
        std::string problem;
        // A row that succeeded but whose report is no longer whole is marked, and it is taken out
        // of the rewritten log so --resume-failed runs it again.
        if (!check_finished_row(s.outdir, s.labels[row - 1], &problem))
            redo[row] = any_redo = true;
    }
    if (any_redo && !put_file(s, "joblog", job_log_without_successes(log, redo), &error)) {
        say("cannot rewrite " + shown_text(joblog) + ": " + std::strerror(error));
        return false;
    }
    return true;
}

// Hands the rows to GNU parallel, their numbers on its standard input, and
// waits for it. Returns its status (or -1 when it could not be run).
int run_parallel(const run_state &s, const std::string &parallel) {
    const run_options &o = *s.options;
    // GNU parallel replaces {} with each row number read from its standard input and runs the line
    // through /bin/sh. Only the worker path and OUTDIR are quoted; the other parts are digits or
    // fixed options, for example '/w' --row 5 --row-timeout 60 '/out'.
    std::string job = shell_word(o.worker) + " --row {}";
    if (o.row_timeout_s > 0)
        job += " --row-timeout " + std::to_string(o.row_timeout_s);
    if (o.no_commands)
        job += " --no-commands";
    job += " " + shell_word(s.outdir);
    spawn_setup run;
    run.argv = {parallel, "--will-cite", "--joblog", s.outdir + "/joblog"};
    if (o.resume)
        run.argv.emplace_back("--resume-failed");
    if (!o.jobs.empty())
        run.argv.insert(run.argv.end(), {"--jobs", o.jobs});
    if (!o.sshloginfile.empty())
        run.argv.insert(run.argv.end(), {"--sshloginfile", o.sshloginfile});
    // The progress bar is asked for only when standard error is a terminal.
    if (is_terminal(2))
        run.argv.emplace_back("--bar");
    run.argv.push_back(job);
    int feed[2];
    if (pipe2(feed, O_CLOEXEC) != 0)
        return -1;
    run.stdin_fd = feed[0];
    run.stdout_fd = 1;
    run.stderr_fd = 2;
    // The lock's descriptor goes to GNU parallel and, through it, to every
    // row's job: the lock lasts as long as any of them.
    run.passed_fds.emplace_back(s.lock_fd, s.lock_fd);
    int pid = -1;
    std::string error;
    const bool started = spawn_child(run, &pid, &error);
    close(feed[0]);
    if (!started) {
        close(feed[1]);
        say("cannot run GNU parallel: " + error);
        return -1;
    }
    std::string numbers;
    // The rows are numbered 1 to N, one number to a line, in manifest order.
    for (std::size_t row = 1; row <= s.records.size(); ++row)
        numbers += std::to_string(row) + "\n";
    // A stop signal ends the feeding: no row is started after it.
    for (std::size_t done = 0; done < numbers.size() && stop_signal() == 0;) {
        const ssize_t n = write(feed[1], numbers.data() + done, numbers.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-length write, or an error other than EINTR, stops feeding; the rows not yet
        // written do not run.
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // Closing the write end gives GNU parallel end of file: no more rows are coming.
    close(feed[1]);
    child_status status;
    if (!wait_child(pid, -1, true, &status)) {
        // Asked to stop: GNU parallel stops its jobs (SIGTERM to each job's
        // process group, SIGKILL after 375 ms) on SIGINT, and the jobs stop
        // what they started.
        kill(pid, SIGINT);
        // GNU parallel gets 30 seconds to stop its jobs after SIGINT; after that stop_child ends
        // it.
        if (!wait_child(pid, monotonic_ms() + 30000, false, &status))
            stop_child(pid, false, 0, &status);
    }
    // A child killed by signal 9 gives 137, following the shell's convention.
    return status.exited ? status.code : 128 + status.signal;
}

// The reason row `row` did not succeed, or "" when it did.
std::string outcome_of(const run_state &s, const std::vector<job_outcome> &outcomes,
                       std::size_t row) {
    const std::string &label = s.labels[row - 1];
    // A row missing from the log, or never started, is reported as not run.
    if (row >= outcomes.size() || !outcomes[row].ran)
        return "did not run";
    const job_outcome &o = outcomes[row];
    if (o.signal != 0)
        return "killed by signal " + std::to_string(o.signal);
    // Status 3 is the worker's row_failed_unrecorded, so LABEL.failed is not read.
    if (o.exit_value == 3)
        return "failed, and its reason could not be written to " + shown_text(label) +
               ".failed (is the disk full?)";
    if (o.exit_value != 0) {
        std::string reason;
        int error = 0;
        // Only the first line of LABEL.failed is used. If the file cannot be read or that line is
        // empty, the exit status is reported instead.
        read_whole_file(s.outdir + "/" + label + ".failed", &reason, &error);
        reason = shown_line(reason.substr(0, reason.find('\n')));
        return reason.empty() ? "ended with status " + std::to_string(o.exit_value) : reason;
    }
    // Exit status 0 alone is not success; the report files must also check out.
    std::string problem;
    if (check_finished_row(s.outdir, label, &problem))
        return "";
    // A report that is not whole is no result: it goes, and the row is failed.
    const std::string reason = "its report is not whole: " + problem;
    int error = 0;
    remove_file(s.outdir + "/" + label + ".psnr", &error);
    // LABEL.json is removed only for labels that json_report_allowed accepts.
    if (json_report_allowed(label))
        remove_file(s.outdir + "/" + label + ".json", &error);
    remove_file(s.outdir + "/" + label + ".meta.json", &error);
    put_file(s, label + ".failed", shown_text(reason) + "\n", &error);
    return shown_text(reason);
}

} // namespace

int run_batch(const run_options &options) {
    // Signals are watched first, so stop_signal reports any that arrive during later steps.
    watch_signals();
    run_state s;
    s.options = &options;
    const std::string own = own_directory();
    s.tool_dir = own.empty() ? "" : own + "/" + VQMETER_BATCH_TOOL_DIR;
    // Nothing is locked yet, so this return skips finish.
    if (!read_and_check_manifest(&s))
        return status_not_run;
    if (!prepare_outdir(&s))
        return finish(&s, status_not_run);
    // Records are built only after prepare_outdir, because each one carries the current directory
    // that it found.
    for (const manifest_row &row : s.rows.rows) {
        s.labels.push_back(row.field[column_label]);
        row_record record;
        record.directory = s.cwd;
        for (int c = 0; c < column_count; ++c) {
            record.has_column[c] = s.rows.has_column[c];
            record.field[c] = row.field[c];
        }
        s.records.push_back(encode_row_record(record));
    }
    const std::string parallel = find_program("parallel", "");
    // prepare_joblog must run before joblog.rows is rewritten below, since it compares against the
    // old file.
    if (!check_parallel(s, parallel) || !check_inputs(s) || !prepare_joblog(s))
        return finish(&s, status_not_run);
    std::string all_records;
    for (const std::string &record : s.records)
        all_records += record;
    int error = 0;
    if (!put_file(s, "joblog.rows", all_records, &error)) {
        say("cannot write " + shown_text(s.outdir) + "/joblog.rows: " + std::strerror(error));
        return finish(&s, status_not_run);
    }

    const int parallel_status = run_parallel(s, parallel);
    // On a stop, outcomes are not read and summaries are left as they were; --resume picks the run
    // up later.
    if (stop_signal() != 0) {
        say("stopped by signal " + std::to_string(stop_signal()) +
            "; --resume runs the rows that did not finish");
        return finish(&s, 128 + stop_signal());
    }
    // GNU parallel's statuses 1 to 101 count failed jobs, which the per-row reasons below report.
    // Only other values mean GNU parallel itself failed.
    if (parallel_status > 101 || parallel_status < 0)
        say("GNU parallel failed (status " + std::to_string(parallel_status) + ")");

    std::string log;
    std::vector<job_outcome> outcomes;
    // If the log is unreadable, every row gets a default outcome, sized like read_job_log's output
    // with slot 0 unused.
    if (!read_whole_file(s.outdir + "/joblog", &log, &error) ||
        !read_job_log(log, static_cast<long long>(s.records.size()), &outcomes))
        outcomes.assign(s.records.size() + 1, job_outcome());
    std::vector<std::string> succeeded_labels, reports;
    std::size_t failed = 0;
    for (std::size_t row = 1; row <= s.records.size(); ++row) {
        const std::string reason = outcome_of(s, outcomes, row);
        if (reason.empty()) {
            succeeded_labels.push_back(s.labels[row - 1]);
            reports.push_back(finished_report(s.outdir, s.labels[row - 1]));
            continue;
        }
        ++failed;
        say(shown_text(s.labels[row - 1]) + ": " + reason);
    }

    // The run succeeds only if GNU parallel exited 0. A missing or failed summary, or any failed
    // row, then turns that into status_failed.
    int status = parallel_status == 0 ? 0 : status_failed;
    std::string problem;
    if (succeeded_labels.empty()) {
        say("no row succeeded: no summary written");
        // Summaries from an earlier run are removed so they do not stand for this one.
        remove_summaries(s.outdir);
        status = status_failed;
    } else if (!write_summaries(s.outdir, succeeded_labels, reports,
                                find_program("vqmeter-summary", s.tool_dir), &problem)) {
        say(shown_text(problem));
        status = status_failed;
    }
    if (failed > 0) {
        say(std::to_string(failed) + " of " + std::to_string(s.records.size()) +
            " rows failed; the summary covers the " + std::to_string(succeeded_labels.size()) +
            " others");
        status = status_failed;
    }
    return finish(&s, status);
}
