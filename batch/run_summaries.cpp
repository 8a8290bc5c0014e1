/*
 * Writes the run's summaries by running vqmeter-summary once per output into a new directory made
 * inside OUTDIR, then renaming each output into OUTDIR and removing that directory.
 * write_summaries builds one argument list: a --label= for each label, then --, then the report
 * names. It passes that list to summarise, which creates the output file, runs the program with
 * the file as its standard output and OUTDIR as its working directory, and waits for it. A failed
 * write or a failed rename ends with remove_summaries deleting each summary name from OUTDIR.
 */
#include "run_summaries.h"
#include "batch_files.h"
#include "child_process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The five names that are renamed into OUTDIR and removed from it. plot.svg is among them because
// the summary.txt call writes it through --plot, not through standard output.
const char *const summary_files[] = {"summary.txt", "summary.csv", "summary.json", "frames.csv",
                                     "plot.svg"};

// vqmeter-summary in OUTDIR with `options` before the labelled reports, its
// standard output into `stage`/`name`.
bool summarise(const std::string &outdir, const std::string &program,
               const std::vector<std::string> &options, const std::vector<std::string> &reports,
               const std::string &stage, const char *name) {
    const std::string path = stage + "/" + name;
    // O_EXCL and O_NOFOLLOW make the open fail if the name already exists in the stage, even as a
    // symbolic link, rather than write through it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    spawn_setup run;
    run.argv = {program};
    run.argv.insert(run.argv.end(), options.begin(), options.end());
    run.argv.insert(run.argv.end(), reports.begin(), reports.end());
    run.stdout_fd = fd;
    run.stderr_fd = 2;
    run.directory = outdir;
    int pid = -1;
    std::string error;
    const bool started = spawn_child(run, &pid, &error);
    // The parent's descriptor is closed whether or not the spawn worked, and a failed close makes
    // this summary count as failed.
    const bool closed = close(fd) == 0;
    if (!started)
        return false;
    child_status status;
    // Even when asked to stop: a summary is short, and is left whole.
    wait_child(pid, -1, false, &status);
    return closed && succeeded(status);
}

} // namespace

bool write_summaries(const std::string &outdir, const std::vector<std::string> &labels,
                     const std::vector<std::string> &report_names,
                     const std::string &summary_program, std::string *problem) {
    std::vector<std::string> reports;
    // For labels a and b with reports a.psnr and b.psnr the list is --label=a --label=b -- a.psnr
    // b.psnr, which is 2 × 2 + 1 entries.
    reports.reserve(2 * labels.size() + 1);
    for (const std::string &label : labels)
        reports.push_back("--label=" + label);
    reports.emplace_back("--");
    reports.insert(reports.end(), report_names.begin(), report_names.end());
    std::string stage;
    int error = 0;
    // If the stage cannot be made, the old summaries are removed as well, so that OUTDIR holds
    // none rather than some left from an earlier run.
    if (!make_temporary_directory(outdir, &stage, &error)) {
        *problem = "cannot make a directory in " + outdir + ": " + std::strerror(error);
        remove_summaries(outdir);
        return false;
    }
    // && stops at the first summary that fails, so the later ones are never run.
    const bool written =
        summarise(outdir, summary_program, {"--plot", stage + "/plot.svg"}, reports, stage,
                  "summary.txt") &&
        summarise(outdir, summary_program, {"--format", "csv"}, reports, stage, "summary.csv") &&
        summarise(outdir, summary_program, {"--format", "json"}, reports, stage, "summary.json") &&
        summarise(outdir, summary_program, {"--frames", "--format", "csv"}, reports, stage,
                  "frames.csv");
    // Renames start only after all four summaries succeeded. They stop at the first rename that
    // fails, whose errno is kept in error for the message.
    bool placed = written;
    for (const char *name : summary_files)
        if (placed && !rename_path(stage + "/" + name, outdir + "/" + name, &error))
            placed = false;
    // The stage is removed whatever happened, and any output not renamed goes with it.
    remove_tree(stage);
    if (!written) {
        *problem = "vqmeter-summary failed: the summaries in " + outdir +
                   " were removed rather than left from another run";
        remove_summaries(outdir);
        return false;
    }
    if (!placed) {
        *problem = "cannot put the summaries in " + outdir + ": " + std::strerror(error);
        remove_summaries(outdir);
        return false;
    }
    return true;
}

// Errors are discarded, so a name that does not exist is simply skipped.
void remove_summaries(const std::string &outdir) {
    int error = 0;
    for (const char *name : summary_files)
        remove_file(outdir + "/" + name, &error);
}
