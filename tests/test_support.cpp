#include "test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

std::string make_scratch_dir() {
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/vqmeter-test-XXXXXX";
    if (!mkdtemp(templ.data()))
        std::abort();
    return templ;
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       std::uint64_t address_space_limit) {
    std::string dir = make_scratch_dir();
    std::string out_path = dir + "/stdout";
    std::string err_path = dir + "/stderr";
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (address_space_limit > 0) {
            struct rlimit limit;
            getrlimit(RLIMIT_AS, &limit);
            // Lowering always works; asking above the hard limit would fail.
            limit.rlim_cur = std::min(static_cast<rlim_t>(address_space_limit), limit.rlim_max);
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(127);
        }
        std::vector<char *> argv;
#if defined(VQMETER_TEST_EMULATOR)
        // A cross build's programs run under the emulator that runs the tests.
        const char *const emulator[] = {VQMETER_TEST_EMULATOR};
        for (const char *word : emulator)
            argv.push_back(const_cast<char *>(word));
#endif
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run_result r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    rmdir(dir.c_str());
    return r;
}

bool programs_run_under_emulator() {
#if defined(VQMETER_TEST_EMULATOR)
    return true;
#else
    return false;
#endif
}

std::string report_text_line(long long frame, const char *y, const char *u, const char *v, int py,
                             int pu, int pv) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%3lld: %9s %9s %9s  %d %d %d\n", frame, y, u, v, py, pu,
                  pv);
    return buffer;
}
