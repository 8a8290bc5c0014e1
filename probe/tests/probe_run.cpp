#include "probe_run.h"

#include <cstdlib>

run_result run_probe(const std::vector<std::string> &args, int stdin_fd, int seconds) {
    run_setup setup;
    setup.stdin_fd = stdin_fd;
    setup.timeout_seconds = seconds;
    run_result r = run_program(PROBE_EXE, args, setup);
    if (r.timed_out)
        r.status = -2;
    return r;
}

bool shell(const std::string &command) {
    return std::system(command.c_str()) == 0;
}
