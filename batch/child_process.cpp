/*
 * Starts programs with fork and execv, and passes an exec failure back to the parent through a
 * close-on-exec pipe. Children are waited for together with signals. watch_signals installs
 * on_signal, which records the first stop signal and writes a byte to a nonblocking pipe. The
 * waits poll that pipe's read end and empty it with clear_signal_wakeups. They reap without
 * blocking, check stop_signal and deadlines on the monotonic clock, and sleep in poll until a
 * signal writes to the pipe. stop_child moves from SIGTERM to SIGKILL, and
 * keep_inherited_fds_from_children keeps inherited descriptors from reaching started programs.
 */
#include "child_process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Read end [0] and write end [1]; both stay -1 until watch_signals creates the pipe, which is also
// how watch_signals sees it already ran.
int wakeup_pipe[2] = {-1, -1};
// Holds the first stop signal's number, 0 until one arrives; volatile sig_atomic_t so the
// handler's store is seen by the main flow.
volatile sig_atomic_t stop_requested = 0;
const int watched[] = {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE};
// Signals ignored when the batch started (a job started in the background
// ignores SIGINT) stay ignored in the programs it starts.
bool ignored_at_start[sizeof watched / sizeof watched[0]] = {};

// Does only what a handler may: it records the first stop signal only, so later ones do not
// replace it, and it writes one byte. SIGCHLD just wakes. errno is restored so the interrupted
// code sees its own value.
void on_signal(int signal) {
    const int saved = errno;
    if (signal != SIGCHLD && stop_requested == 0)
        stop_requested = signal;
    const char byte = 0;
    if (write(wakeup_pipe[1], &byte, 1) < 0) {
        // A full pipe already holds a wake-up.
    }
    errno = saved;
}

// A normal exit gives exited and its code; death by a signal leaves exited false with the signal
// number.
child_status status_of(int raw) {
    child_status status;
    if (WIFEXITED(raw)) {
        status.exited = true;
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
    }
    return status;
}

// Opened once on first use and kept open; if open fails it stays -1 and the next call tries again.
// dup2 copies in the child do not carry the close-on-exec flag.
int null_device() {
    static int fd = -1;
    if (fd < 0)
        fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    return fd;
}

// stat follows links; access checks execute permission with the real user and group IDs.
bool executable_file(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void start_program(const spawn_setup &setup, char *const *argv,
                                const std::pair<int, int> *moves, std::size_t move_count,
                                int report_fd) {
    // With setpgid(0, 0) the child leads a new group whose ID is its own pid, which kill(-pid) in
    // stop_child and signal_group reach.
    if (setup.own_process_group)
        setpgid(0, 0);
    // Every source is first copied above every target, so that no dup2
    // overwrites a source that a later one still needs.
    int lifted[16];
    bool ok = move_count <= 16;
    for (std::size_t i = 0; ok && i < move_count; ++i) {
        // Copies land at 64 or above and are close-on-exec, so they vanish at exec. For moves {5
        // to 1, 1 to 5}, calling dup2(5, 1) first would lose the old descriptor 1 before it
        // reached 5. At most 16 moves fit in lifted.
        lifted[i] = fcntl(moves[i].first, F_DUPFD_CLOEXEC, 64);
        ok = lifted[i] >= 0;
    }
    for (std::size_t i = 0; ok && i < move_count; ++i)
        ok = dup2(lifted[i], moves[i].second) >= 0;
    if (ok && !setup.directory.empty())
        ok = chdir(setup.directory.c_str()) == 0;
    // Exec keeps ignored signals ignored, and watch_signals ignores SIGPIPE. So every watched
    // signal is set back to its default, except those ignored when the batch started.
    for (std::size_t i = 0; i < sizeof watched / sizeof watched[0]; ++i) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = ignored_at_start[i] ? SIG_IGN : SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(watched[i], &action, nullptr);
    }
    if (ok)
        execv(argv[0], argv);
    // The errno of the failed exec, dup or chdir goes to the parent. On success, exec closes this
    // close-on-exec pipe end and the parent reads end of file instead.
    const int error = errno;
    if (write(report_fd, &error, sizeof error) < 0) {
        // The parent then sees the status 127 alone.
    }
    _exit(127);
}

// Waits, ignoring stop signals, until the child has ended (not reaping it) or
// `deadline_ms` passes.
bool wait_for_end_unreaped(int pid, long long deadline_ms) {
    for (;;) {
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return true;
        const long long left = deadline_ms - monotonic_ms();
        if (left <= 0)
            return false;
        struct pollfd wake = {signal_wakeup_fd(), POLLIN, 0};
        poll(&wake, 1, static_cast<int>(left < 100 ? left : 100));
        clear_signal_wakeups();
    }
}

} // namespace

bool succeeded(const child_status &status) {
    return status.exited && status.code == 0;
}

std::string describe(const child_status &status) {
    if (status.exited)
        return "exited with status " + std::to_string(status.code);
    return "was killed by signal " + std::to_string(status.signal);
}

bool spawn_child(const spawn_setup &setup, int *pid, std::string *error) {
    // The pointers refer into setup.argv, which lives until this call returns; the child gets its
    // own copy at fork.
    std::vector<char *> argv;
    for (const std::string &word : setup.argv)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    std::vector<std::pair<int, int>> moves = {
        {setup.stdin_fd < 0 ? null_device() : setup.stdin_fd, 0},
        {setup.stdout_fd < 0 ? null_device() : setup.stdout_fd, 1},
        {setup.stderr_fd < 0 ? null_device() : setup.stderr_fd, 2}};
    moves.insert(moves.end(), setup.passed_fds.begin(), setup.passed_fds.end());
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    const pid_t child = fork();
    if (child == 0)
        start_program(setup, argv.data(), moves.data(), moves.size(), report[1]);
    // errno from fork is saved before close can change it.
    const int fork_error = errno;
    // The parent must close its write end; otherwise the read below would never see end of file
    // after a successful exec.
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        *error = std::strerror(fork_error);
        return false;
    }
    int exec_error = 0;
    ssize_t got;
    do
        got = read(report[0], &exec_error, sizeof exec_error);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    // A whole int means exec failed, and the child, which then exits 127, is reaped so no zombie
    // remains; a read of 0 bytes means exec succeeded.
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        int ignored;
        while (waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
        }
        *error = std::strerror(exec_error);
        return false;
    }
    *pid = child;
    return true;
}

// A name containing '/' is returned unchanged. An unset PATH means "/usr/bin:/bin", and an empty
// element means the current directory: PATH "a::b" tries a/name, ./name, then b/name.
std::string find_program(const char *program, const std::string &preferred_dir) {
    const std::string name = program;
    if (name.find('/') != std::string::npos)
        return name;
    if (!preferred_dir.empty() && executable_file(preferred_dir + "/" + name))
        return preferred_dir + "/" + name;
    const char *path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "/usr/bin:/bin";
    for (;;) {
        const std::size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (executable_file(candidate))
            return candidate;
        if (colon == std::string::npos)
            return name;
        rest.erase(0, colon + 1);
    }
}

std::string own_directory() {
    char buffer[PATH_MAX];
    // readlink does not terminate the string; n is the byte count used to build the path, and a
    // failure gives "".
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return "";
    const std::string path(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

void watch_signals() {
    if (wakeup_pipe[0] >= 0)
        return;
    // Each run after the first returns at once because the pipe already exists. Without the pipe
    // the waits could not be woken, so failure aborts. It is nonblocking so that on_signal never
    // blocks on a full pipe and clear_signal_wakeups stops once it is empty.
    if (pipe2(wakeup_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        std::abort();
    for (std::size_t i = 0; i < sizeof watched / sizeof watched[0]; ++i) {
        struct sigaction old;
        sigaction(watched[i], nullptr, &old);
        ignored_at_start[i] = old.sa_handler == SIG_IGN;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        sigemptyset(&action.sa_mask);
        // SIGPIPE is ignored even when it had a handler. SIGCHLD restarts interrupted calls,
        // because it only wakes the waits, and SA_NOCLDSTOP keeps stopped children from waking
        // them.
        if (watched[i] == SIGPIPE) {
            action.sa_handler = SIG_IGN;
        } else if (watched[i] == SIGCHLD) {
            action.sa_handler = on_signal;
            action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
        } else if (ignored_at_start[i]) {
            continue;
        } else {
            // Not restarted: a blocking call returns EINTR, and its caller
            // looks at stop_signal().
            action.sa_handler = on_signal;
        }
        sigaction(watched[i], &action, nullptr);
    }
}

int stop_signal() {
    return stop_requested;
}

int signal_wakeup_fd() {
    return wakeup_pipe[0];
}

void clear_signal_wakeups() {
    char buffer[64];
    while (read(wakeup_pipe[0], buffer, sizeof buffer) > 0) {
    }
}

long long monotonic_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// WNOHANG makes waitpid return 0 while the child runs, and that is reported as false; EINTR is
// retried.
bool reap_child(int pid, child_status *status) {
    int raw = 0;
    pid_t got;
    do
        got = waitpid(pid, &raw, WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got != pid)
        return false;
    *status = status_of(raw);
    return true;
}

bool wait_child(int pid, long long deadline_ms, bool interruptible, child_status *status) {
    for (;;) {
        // Reaping comes before the stop-signal check, so a child that has already ended is
        // reported even after a stop request.
        if (reap_child(pid, status))
            return true;
        if (interruptible && stop_signal() != 0)
            return false;
        int timeout = -1;
        if (deadline_ms >= 0) {
            const long long left = deadline_ms - monotonic_ms();
            if (left <= 0)
                return false;
            // A deadline further away than INT_MAX milliseconds is clipped to fit poll's int
            // timeout; with no deadline, poll waits until a signal writes to the pipe.
            timeout = static_cast<int>(left < INT_MAX ? left : INT_MAX);
        }
        struct pollfd wake = {signal_wakeup_fd(), POLLIN, 0};
        poll(&wake, 1, timeout);
        clear_signal_wakeups();
    }
}

bool run_capturing(spawn_setup setup, long long deadline_ms, std::size_t limit, std::string *output,
                   child_status *status, std::string *error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    // Output and error share one pipe. The parent closes its write end after spawning, so end of
    // file comes once the child and anything that inherited the pipe have closed it.
    setup.stdout_fd = fds[1];
    setup.stderr_fd = fds[1];
    int pid = -1;
    const bool started = spawn_child(setup, &pid, error);
    close(fds[1]);
    if (!started) {
        close(fds[0]);
        return false;
    }
    // Nonblocking, so the inner loop drains what is there and stops on EAGAIN instead of blocking.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    bool open_end = true;
    for (;;) {
        if (stop_signal() != 0 || (deadline_ms >= 0 && monotonic_ms() >= deadline_ms)) {
            *error = stop_signal() != 0 ? "stopped by a signal" : "past its deadline";
            close(fds[0]);
            // A stop signal kills at once with no grace; a passed deadline gives 2000 ms between
            // SIGTERM and SIGKILL.
            stop_child(pid, setup.own_process_group, stop_signal() != 0 ? 0 : 2000, status);
            return false;
        }
        // The child is reaped only after end of file, so all its output is read first; SIGCHLD
        // then wakes the poll, which watches only the signal pipe.
        if (!open_end && reap_child(pid, status))
            break;
        struct pollfd wait_for[2] = {{signal_wakeup_fd(), POLLIN, 0}, {fds[0], POLLIN, 0}};
        const long long left = deadline_ms < 0 ? -1 : deadline_ms - monotonic_ms();
        poll(wait_for, open_end ? 2 : 1,
             left < 0 ? -1 : static_cast<int>(left < INT_MAX ? left : INT_MAX));
        clear_signal_wakeups();
        char buffer[65536];
        ssize_t n = -1;
        while (open_end && (n = read(fds[0], buffer, sizeof buffer)) != 0) {
            if (n < 0)
                break;
            // Bytes past limit are read and dropped so the child never blocks on a full pipe: with
            // limit 10, 8 bytes held and 5 read, only 2 are kept.
            const std::size_t room = limit > output->size() ? limit - output->size() : 0;
            output->append(buffer,
                           static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room);
        }
        if (open_end && n == 0)
            open_end = false;
    }
    close(fds[0]);
    return true;
}

void stop_child(int pid, bool own_process_group, int grace_ms, child_status *status) {
    // The child is not reaped before its group has had SIGKILL: until then its
    // process ID, and so its group's, cannot be given to another process.
    const pid_t target = own_process_group ? -pid : pid;
    kill(target, SIGTERM);
    // A group gets SIGKILL even if the leader ended within the grace period, so that its remaining
    // members end too.
    if (!wait_for_end_unreaped(pid, monotonic_ms() + grace_ms) || own_process_group)
        kill(target, SIGKILL);
    // Blocking waitpid is certain to return, since the child has ended or has just been sent
    // SIGKILL.
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    *status = status_of(raw);
}

void signal_group(int pid, int signal) {
    // A negative pid sends the signal to every process in that group.
    kill(-pid, signal);
}

void keep_inherited_fds_from_children() {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        // Without /proc, descriptors 3 to 1023 are marked blindly.
        for (int fd = 3; fd < 1024; ++fd)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        return;
    }
    const int own = dirfd(dir);
    while (const struct dirent *entry = readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // The listing's own descriptor is skipped; "." and ".." fail the parse because strtol
        // consumes no digits.
        if (end != entry->d_name && *end == '\0' && fd >= 3 && fd != own)
            fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
    closedir(dir);
}
