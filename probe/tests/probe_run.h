// Running vqmeter-probe from the tests: with a time limit, and with a chosen
// standard input, since some of its inputs are pipes that must not be waited on.
#ifndef VQMETER_PROBE_TESTS_PROBE_RUN_H
#define VQMETER_PROBE_TESTS_PROBE_RUN_H

#include "test_support.h"

#include <string>
#include <vector>

// Runs the probe with `args`; standard input is `stdin_fd` (or /dev/null when
// negative). A run still going after `seconds` is killed and reported with
// status -2, so a probe that waits on its input fails rather than hangs.
run_result run_probe(const std::vector<std::string> &args, int stdin_fd = -1, int seconds = 60);

// Runs the probe with `args` and its standard output sent to `output` (a
// device such as /dev/full) by a shell.
run_result run_probe_into(const std::string &output, const std::vector<std::string> &args);

// Runs a shell command line (for ffmpeg); true when it exits 0.
bool shell(const std::string &command);

#endif
