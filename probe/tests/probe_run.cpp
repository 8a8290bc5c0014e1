/*
 * Starts the probe for tests, either directly under a time limit with a chosen standard input, or
 * through /bin/sh so that its standard output goes to a file or device; shell runs any other
 * command line.
 */
#include "probe_run.h"

#include <cstdlib>

run_result run_probe(const std::vector<std::string> &args, int stdin_fd, int seconds) {
    run_setup setup;
    setup.stdin_fd = stdin_fd;
    setup.timeout_seconds = seconds;
    run_result r = run_program(PROBE_EXE, args, setup);
    // The killed run's own status is replaced, so a test that expects 0 or 1 fails on a hang
    // instead of matching by chance.
    if (r.timed_out)
        r.status = -2;
    return r;
}

run_result run_probe_into(const std::string &output, const std::vector<std::string> &args) {
    // In sh -c, "$0" is the probe and "$@" the arguments appended below, so exec replaces the
    // shell with the probe once the redirection is in place; the output path is wrapped in single
    // quotes.
    std::vector<std::string> words = {"-c", "exec \"$0\" \"$@\" > '" + output + "'",
                                      shell_runnable(PROBE_EXE)};
    words.insert(words.end(), args.begin(), args.end());
    run_setup setup;
    setup.host_program = true;
    return run_program("/bin/sh", words, setup);
}

bool shell(const std::string &command) {
    return std::system(command.c_str()) == 0;
}
