// vqmeter-batch-row: the compiled part of vqmeter-batch, which the script
// starts and which GNU parallel starts for every row. Not a command for
// people: its command lines are the script's and GNU parallel's.
//
//   vqmeter-batch-row --run --worker PATH [--jobs N] [--sshloginfile FILE]
//                     [--resume] [--row-timeout S] [--no-commands] -- MANIFEST OUTDIR
//   vqmeter-batch-row --row N [--row-timeout S] [--no-commands] OUTDIR
#include "row_worker.h"
#include "run_driver.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const int status_usage = 2;

int usage(const char *why) {
    std::fprintf(stderr,
                 "vqmeter-batch-row: %s\n"
                 "vqmeter-batch-row is run by vqmeter-batch and GNU parallel; run "
                 "vqmeter-batch instead.\n",
                 why);
    return status_usage;
}

// Whole numbers of up to 9 digits, from 1.
bool parse_count(const char *text, long long *value) {
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > 9 || text[0] == '0')
        return false;
    long long v = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (*p - '0');
    }
    *value = v;
    return true;
}

int row_main(int argc, char **argv) {
    row_job job;
    int i = 2;
    if (i >= argc || !parse_count(argv[i], &job.row))
        return usage("--row needs a row number");
    for (++i; i < argc - 1; ++i) {
        if (std::strcmp(argv[i], "--row-timeout") == 0 && i + 1 < argc - 1 &&
            parse_count(argv[i + 1], &job.timeout_s))
            ++i;
        else if (std::strcmp(argv[i], "--no-commands") == 0)
            job.no_commands = true;
        else
            return usage("a wrong --row command line");
    }
    if (i != argc - 1 || argv[i][0] != '/')
        return usage("--row needs the absolute path of OUTDIR last");
    job.outdir = argv[i];
    return run_row(job);
}

int run_main(int argc, char **argv) {
    run_options options;
    int i = 2;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--worker") == 0 && has_value)
            options.worker = argv[++i];
        else if (std::strcmp(argv[i], "--jobs") == 0 && has_value)
            options.jobs = argv[++i];
        else if (std::strcmp(argv[i], "--sshloginfile") == 0 && has_value)
            options.sshloginfile = argv[++i];
        else if (std::strcmp(argv[i], "--row-timeout") == 0 && has_value &&
                 parse_count(argv[i + 1], &options.row_timeout_s))
            ++i;
        else if (std::strcmp(argv[i], "--resume") == 0)
            options.resume = true;
        else if (std::strcmp(argv[i], "--no-commands") == 0)
            options.no_commands = true;
        else
            return usage("a wrong --run command line");
    }
    if (i + 3 != argc || options.worker.empty())
        return usage("--run needs --worker, then -- MANIFEST OUTDIR");
    options.manifest = argv[i + 1];
    options.outdir = argv[i + 2];
    return run_batch(options);
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--row") == 0)
        return row_main(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--run") == 0)
        return run_main(argc, argv);
    return usage("no --row or --run");
}
