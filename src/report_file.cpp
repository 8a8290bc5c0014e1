/*
 * Packs the two input descriptors for the identity check, and opens the report after ignoring
 * SIGPIPE for the whole process.
 */
#include "report_file.h"

#include "file_identity.h"

#include <csignal>

bool report_names_an_input(const char *path, int first, int second) {
    const int inputs[2] = {first, second};
    return vqmeter::path_names_an_open_file(path, inputs, 2);
}

std::FILE *open_report(const char *path) {
    std::signal(SIGPIPE, SIG_IGN);
    return std::fopen(path, "w");
}
