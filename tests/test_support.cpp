/*
 * Test helpers that start a program as a child with its standard streams redirected, an optional
 * address-space cap and extra environment, and a polled timeout. Its output goes to files in a
 * fresh scratch directory, which are read back and then removed. Feeder and drainer helpers are
 * forked children that write to or read from a path, and stop_helper reaps them through the same
 * wait_or_kill used for the run. In a cross build, the emulator's words go before the program,
 * both in argv and in the wrapper script that shell_runnable writes.
 */
#include "test_support.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

std::string make_scratch_dir() {
    const char *base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp fills in the six X's in place, so the string's own
    // buffer is passed and becomes the result.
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

std::string output_device(const std::string &dir, const std::string &name) {
    // Without root the real devices cannot be replaced, so their own paths are returned.
    if (geteuid() != 0)
        return "/dev/" + name;
    const std::string copy = dir + "/dev-" + name;
    bool made = false;
    if (name == "stdout")
        made = symlink("/proc/self/fd/1", copy.c_str()) == 0;
    else
        made = mknod(copy.c_str(), S_IFCHR | 0666, makedev(1, name == "null" ? 3 : 7)) == 0;
    return made ? copy : "";
}

namespace {

// Waits for `pid` up to `seconds`; kills it past that. Its wait status, and
// whether it had to be killed.
// Every child of these helpers leads a process group of its own, so that a
// timeout also ends what it started (a shell's pipeline).
// Most runs of a tool end within a few milliseconds. Looking every 5 ms held
// each run 2.5 ms on average after it had ended, with its core idle, over
// about a thousand runs in the quick set: the wait between looks starts at
// 0.1 ms and doubles up to 2 ms instead.
int wait_or_kill(pid_t pid, int seconds, bool *killed) {
    int wstatus = 0;
    *killed = false;
    // A failed fork's -1 would otherwise turn kill(-pid) into a signal to process 1.
    if (pid <= 0)
        return wstatus;
    // For example, 60 seconds becomes 60,000,000 µs. With 0 seconds, a child still running at the
    // first look is killed at once.
    const long long limit_us = static_cast<long long>(seconds) * 1000000;
    useconds_t step_us = 100;
    for (long long waited_us = 0;;) {
        const pid_t done = waitpid(pid, &wstatus, WNOHANG);
        // A negative result (no such child) returns whatever wstatus holds, 0 if it was never
        // filled.
        if (done == pid || done < 0)
            return wstatus;
        if (waited_us >= limit_us) {
            kill(-pid, SIGKILL);
            // The group kill misses a child that has not yet run its own setpgid, so the pid
            // itself is also signalled.
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            *killed = true;
            return wstatus;
        }
        usleep(step_us);
        waited_us += step_us;
        // The steps go 100, 200, 400, 800, 1600 and then 2000 µs each, so after 5 looks about 3.1
        // ms have passed.
        step_us = std::min<useconds_t>(step_us * 2, 2000);
    }
}

void write_all(int fd, const std::string &bytes, std::size_t limit) {
    // Writes at most min(size, limit) bytes and loops over short writes. An error or a zero-byte
    // write ends it silently.
    for (std::size_t done = 0; done < bytes.size() && done < limit;) {
        const std::size_t n = std::min(bytes.size(), limit) - done;
        const ssize_t wrote = write(fd, bytes.data() + done, n);
        if (wrote <= 0)
            return;
        done += static_cast<std::size_t>(wrote);
    }
}

} // namespace

run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       std::uint64_t address_space_limit) {
    run_setup setup;
    setup.address_space_limit = address_space_limit;
    return run_program(program, args, setup);
}

run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       const run_setup &setup) {
    std::string dir = make_scratch_dir();
    std::string out_path = dir + "/stdout";
    std::string err_path = dir + "/stderr";
    int stdin_pipe[2] = {-1, -1};
    pid_t feeder = -1;
    // The bytes are written by a separate process, because the parent blocks in wait_or_kill and
    // could not feed a pipe whose buffer fills.
    if (setup.stdin_bytes) {
        if (pipe(stdin_pipe) != 0)
            std::abort();
        feeder = fork();
        if (feeder == 0) {
            setpgid(0, 0);
            close(stdin_pipe[0]);
            write_all(stdin_pipe[1], *setup.stdin_bytes, setup.stdin_bytes->size());
            _exit(0);
        }
        // The parent drops the write end so that the program sees end of file once the feeder
        // exits.
        close(stdin_pipe[1]);
    }
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        int in = setup.stdin_bytes     ? stdin_pipe[0]
                 : setup.stdin_fd >= 0 ? setup.stdin_fd
                                       : open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Status 127 marks a setup failure, the same as a failed exec.
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (setup.address_space_limit > 0) {
            struct rlimit limit;
            getrlimit(RLIMIT_AS, &limit);
            // Lowering always works; asking above the hard limit would fail.
            limit.rlim_cur =
                std::min(static_cast<rlim_t>(setup.address_space_limit), limit.rlim_max);
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(127);
        }
        for (const std::string &entry : setup.environment) {
            const std::size_t equals = entry.find('=');
            if (equals == std::string::npos ||
                setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1) != 0)
                _exit(127);
        }
        std::vector<char *> argv;
#if defined(VQMETER_TEST_EMULATOR)
        // A cross build's programs run under the emulator that runs the tests.
        const char *const emulator[] = {VQMETER_TEST_EMULATOR};
        if (!setup.host_program)
            for (const char *word : emulator)
                argv.push_back(const_cast<char *>(word));
#endif
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // execv does not search PATH, so argv[0] must be a path: the emulator's first word in a
        // cross build, otherwise the program.
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent's copy of the read end goes, so that only the program and the feeder hold the
    // pipe.
    if (setup.stdin_bytes)
        close(stdin_pipe[0]);
    run_result r;
    const int wstatus = wait_or_kill(pid, setup.timeout_seconds, &r.timed_out);
    if (feeder > 0)
        stop_helper(feeder, 0);
    // A death by signal, including a timeout kill, gives -1.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    // rmdir removes the directory only when it is empty, so any other file the program left there
    // keeps it in place.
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

std::vector<std::string> command_words(const std::string &program) {
    std::vector<std::string> words;
#if defined(VQMETER_TEST_EMULATOR)
    for (const char *word : {VQMETER_TEST_EMULATOR})
        words.emplace_back(word);
#endif
    words.push_back(program);
    return words;
}

std::string shell_runnable(const std::string &program) {
    if (!programs_run_under_emulator())
        return program;
    // Each word is single-quoted so that spaces pass unchanged, and "$@" forwards the script's own
    // arguments after them.
    std::string script = "#!/bin/sh\nexec";
    for (const std::string &word : command_words(program))
        script += " '" + word + "'";
    script += " \"$@\"\n";
    // This scratch directory and its script are not removed here.
    const std::string path = make_scratch_dir() + "/run";
    write_file(path, script);
    chmod(path.c_str(), 0755);
    return path;
}

int spawn_feeder(const std::string &path, const std::string &bytes) {
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // Opening a FIFO for writing blocks until a reader opens it.
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0)
            _exit(1);
        write_all(fd, bytes, bytes.size());
        _exit(0);
    }
    return pid;
}

int spawn_drainer(const std::string &path, const std::string &into, std::size_t limit,
                  int delay_ms) {
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // The delay lets a test have the writer start and block before anything reads.
        usleep(static_cast<useconds_t>(delay_ms) * 1000);
        const int fd = open(path.c_str(), O_RDONLY);
        const int out = open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || out < 0)
            _exit(1);
        char chunk[4096];
        for (std::size_t done = 0; done < limit;) {
            // Each read asks for at most the bytes left under `limit`. End of file or an error
            // stops the copy.
            const ssize_t got = read(fd, chunk, std::min(sizeof chunk, limit - done));
            if (got <= 0)
                break;
            // `got` never exceeds sizeof chunk, so this limit lets the whole chunk be written.
            write_all(out, std::string(chunk, static_cast<std::size_t>(got)), sizeof chunk);
            done += static_cast<std::size_t>(got);
        }
        _exit(0);
    }
    return pid;
}

bool stop_helper(int pid, int seconds) {
    bool killed = false;
    const int wstatus = wait_or_kill(pid, seconds, &killed);
    // A helper that was killed, died by signal, or exited non-zero all count as failure.
    return !killed && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

std::string report_text_line(long long frame, const char *y, const char *u, const char *v, int py,
                             int pu, int pv) {
    char buffer[160];
    // For example, frame 5 with "inf" gives "  5:       inf" followed by the other fields. Output
    // longer than 159 characters is cut off by snprintf.
    std::snprintf(buffer, sizeof buffer, "%3lld: %9s %9s %9s  %d %d %d\n", frame, y, u, v, py, pu,
                  pv);
    return buffer;
}
