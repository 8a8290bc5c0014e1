// Small helpers for the tests: scratch files and running a program as a user would.
#ifndef VQMETER_TEST_SUPPORT_H
#define VQMETER_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

// A fresh directory under the system's temporary directory, unique per call.
std::string make_scratch_dir();

void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);

// /dev/null, /dev/full or /dev/stdout (`name` is "null", "full" or "stdout")
// as an output to write to. For root, who may rename over the real ones (a
// faulty build once did), a copy of the same kind in `dir` instead, which a
// fault can destroy harmlessly; "" if it cannot be made.
std::string output_device(const std::string &dir, const std::string &name);

// A report line as vqmeter writes it, from the texts of its three PSNR fields
// ("inf", "-nan" and the like included) and its three peak errors.
std::string report_text_line(long long frame, const char *y, const char *u, const char *v, int py,
                             int pu, int pv);

struct run_result {
    int status;      // exit status as the shell sees it (0..255), or -1 if killed
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
    bool timed_out;  // killed for running past its time
};

struct run_setup {
    // Non-zero: a cap (bytes) on the program's address space (RLIMIT_AS), so
    // that its large allocations fail.
    std::uint64_t address_space_limit = 0;
    // When set, these bytes reach the program's standard input through a pipe
    // (from a helper process); otherwise standard input is /dev/null.
    const std::string *stdin_bytes = nullptr;
    // Otherwise, when not negative, standard input is this descriptor (a pipe
    // the test holds open, say), which stays the caller's to close.
    int stdin_fd = -1;
    // A program still running after this long is killed, so no test can hang.
    int timeout_seconds = 60;
    // A program of this machine (a shell) rather than one this build made: a
    // cross build starts it directly, not under its emulator.
    bool host_program = false;
    // NAME=value entries added to the program's environment (a test seam's
    // settings, say).
    std::vector<std::string> environment = {};
};

// Runs `program` with `args` and collects its output.
run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       const run_setup &setup);
run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       std::uint64_t address_space_limit = 0);

// True in a cross build, whose programs run_program starts under the emulator
// that runs the tests.
bool programs_run_under_emulator();
// The words that start `program` from a shell or another program: the program
// itself, behind the emulator's words in a cross build.
std::vector<std::string> command_words(const std::string &program);
// A path a shell script can run as `program` itself: the program, or in a cross
// build a small script in a scratch directory that starts it under the emulator.
std::string shell_runnable(const std::string &program);

// Helper processes around a run, for FIFOs and pipes. Each ends by itself once
// its work is done; stop_helper waits up to `seconds` and then kills it, so a
// helper that the run left blocked never outlives the test.
// Opens `path` for writing (a FIFO waits for its reader) and writes `bytes`.
int spawn_feeder(const std::string &path, const std::string &bytes);
// After `delay_ms`, opens `path` for reading and copies what it reads into the
// file `into`, at most `limit` bytes, then closes it.
int spawn_drainer(const std::string &path, const std::string &into,
                  std::size_t limit = static_cast<std::size_t>(-1), int delay_ms = 0);
// true when the helper ended by itself with status 0 within `seconds`.
bool stop_helper(int pid, int seconds);

#endif
