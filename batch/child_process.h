// Running other programs and waiting for them: every process and signal call
// of the batch is in child_process.cpp. Programs are started directly with
// their arguments (never through a shell, unless the program is sh), and
// waited on together with the signals that ask the batch to stop.
#ifndef VQMETER_BATCH_CHILD_PROCESS_H
#define VQMETER_BATCH_CHILD_PROCESS_H

#include <string>
#include <vector>

struct child_status {
    bool exited = false; // with `code`; otherwise killed by `signal`
    int code = 0;
    int signal = 0;
};

bool succeeded(const child_status &status);

// "exited with status 3", "was killed by signal 9".
std::string describe(const child_status &status);

struct spawn_setup {
    std::vector<std::string> argv; // argv[0]: the program's path (see find_program)
    int stdin_fd = -1;             // -1: /dev/null
    int stdout_fd = -1;            // -1: /dev/null
    int stderr_fd = -1;            // -1: /dev/null
    // More descriptors for the child: {descriptor here, number in the child}.
    std::vector<std::pair<int, int>> passed_fds;
    bool own_process_group = false; // so that stop_group reaches its children too
    std::string directory;          // to start in; "" for the current one
};

// Starts the program; false, with the reason, if it could not be run.
bool spawn_child(const spawn_setup &setup, int *pid, std::string *error);

// The path to run `name` by: `preferred_dir`/`name` when that is an
// executable file, else the first on PATH, else `name` itself (which then
// fails to start with "No such file or directory").
// Takes the name as a C string so that names stay whole in the binary's
// read-only data: a std::string built from a short literal is stored as
// instruction immediates, which lintian reads as misspelt words.
std::string find_program(const char *program, const std::string &preferred_dir);

// The directory this program was started from (/proc/self/exe), "" if
// unknown.
std::string own_directory();

// From now on SIGINT, SIGTERM and SIGHUP are recorded rather than ending the
// process, SIGCHLD wakes the waits below, and a write to a closed pipe fails
// with EPIPE instead of killing the process. Children start with the default
// handling of every signal.
void watch_signals();

// The signal (SIGINT, SIGTERM or SIGHUP) that asked this process to stop, or 0.
int stop_signal();

// A descriptor that becomes readable when a signal arrived; for poll(), with
// clear_signal_wakeups() after it fires.
int signal_wakeup_fd();
void clear_signal_wakeups();

// Milliseconds on a clock that never goes back.
long long monotonic_ms();

// Collects the child's status if it has ended (without waiting).
bool reap_child(int pid, child_status *status);

// Waits for the child to end. Returns false, leaving it running, when
// `deadline_ms` (monotonic_ms; -1 for none) passes or, if `interruptible`, a
// stop signal has arrived.
bool wait_child(int pid, long long deadline_ms, bool interruptible, child_status *status);

// Runs the program with its standard output and error read into `output`
// (up to `limit` bytes; the rest is read and dropped) until it ends. Returns
// false, with the program stopped, when `deadline_ms` passes or a stop signal
// arrives (`error` then says which), or when it cannot be started.
bool run_capturing(spawn_setup setup, long long deadline_ms, std::size_t limit, std::string *output,
                   child_status *status, std::string *error);

// SIGTERM to the child's process group (the child alone if it has none), then
// SIGKILL to whatever of it is left after `grace_ms`; collects its status.
void stop_child(int pid, bool own_process_group, int grace_ms, child_status *status);

// Sends `signal` to the process group the child leads.
void signal_group(int pid, int signal);

// Marks every descriptor from 3 up as closed on exec: this process keeps what
// it inherited (the run's lock among it), the programs it starts do not.
void keep_inherited_fds_from_children();

#endif
