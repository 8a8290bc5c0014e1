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

// A report line as vqmeter writes it, from the texts of its three PSNR fields
// ("inf", "-nan" and the like included) and its three peak errors.
std::string report_text_line(long long frame, const char *y, const char *u, const char *v, int py,
                             int pu, int pv);

struct run_result {
    int status;      // exit status as the shell sees it (0..255), or -1 if killed
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
};

// Runs `program` with `args`, standard input closed, and collects its output.
// A non-zero `address_space_limit` (bytes) caps the program's address space
// (RLIMIT_AS), so that its large allocations fail.
run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       std::uint64_t address_space_limit = 0);

// True in a cross build, whose programs run_program starts under the emulator
// that runs the tests.
bool programs_run_under_emulator();

#endif
