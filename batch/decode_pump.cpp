#include "decode_pump.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

const std::size_t buffer_size = 256 * 1024;
const int stop_grace_ms = 2000;

struct side {
    bool command = false;
    int pid = -1;
    bool done = false;     // its status collected
    int from_decoder = -1; // the decode's standard output
    int to_scorer = -1;    // what the scorer reads, this end
    int scorer_end = -1;   // its other end, until the scorer has it
    bool at_end = false;   // the decode's output ended, or is no longer read
    std::vector<char> buffer;
    std::size_t start = 0, end = 0; // the bytes read and not yet passed on
};

struct pump {
    const scoring_setup *setup = nullptr;
    scoring_result *result = nullptr;
    side sides[2];
    int scorer_pid = -1;
    bool scorer_done = false;
    // Pipes from the scorer's standard output and error, and from the
    // commands' standard error: this end, and the programs' end until they
    // have started.
    int scorer_said = -1, scorer_says = -1;
    int decoders_said = -1, decoders_say = -1;
};

void close_fd(int *fd) {
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

void set_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Stops every program of the scoring. Asked to stop by a signal (GNU parallel
// sends SIGTERM and soon SIGKILL), it kills at once; otherwise each program
// gets SIGTERM and a moment to end.
// Takes what has arrived on a capture pipe; false at its end.
bool take_output(int *fd, std::string *kept, std::size_t limit, bool keep_last) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(*fd, buffer, sizeof buffer);
        if (n == 0) {
            close_fd(fd);
            return false;
        }
        if (n < 0)
            return true;
        kept->append(buffer, static_cast<std::size_t>(n));
        if (kept->size() > limit) {
            if (keep_last)
                kept->erase(0, kept->size() - limit);
            else
                kept->resize(limit);
        }
    }
}

void take_all_output(pump *p) {
    if (p->scorer_said >= 0)
        take_output(&p->scorer_said, &p->result->scorer_output, 65536, false);
    if (p->decoders_said >= 0)
        take_output(&p->decoders_said, &p->result->decode_errors, kept_output, true);
}

void stop_everything(pump *p) {
    const int grace_ms = stop_signal() != 0 ? 0 : stop_grace_ms;
    for (int i = 0; i < 2; ++i) {
        side &s = p->sides[i];
        close_fd(&s.from_decoder);
        close_fd(&s.to_scorer);
        close_fd(&s.scorer_end);
        s.at_end = true;
        if (s.command && s.pid > 0 && !s.done) {
            stop_child(s.pid, true, grace_ms, &p->result->decoder[i]);
            s.done = true;
            p->result->stopped_decoder[i] = true;
        }
    }
    if (p->scorer_pid > 0 && !p->scorer_done) {
        stop_child(p->scorer_pid, true, grace_ms, &p->result->scorer);
        p->scorer_done = true;
    }
    take_all_output(p);
    close_fd(&p->scorer_said);
    close_fd(&p->scorer_says);
    close_fd(&p->decoders_said);
    close_fd(&p->decoders_say);
}

bool make_capture(int *ours, int *theirs) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    *ours = fds[0];
    *theirs = fds[1];
    set_nonblocking(*ours);
    return true;
}

bool start_decoder(pump *p, int i) {
    side &s = p->sides[i];
    int from[2], to[2];
    if (pipe2(from, O_CLOEXEC) != 0 || pipe2(to, O_CLOEXEC) != 0) {
        p->result->start_error = "cannot make a pipe";
        return false;
    }
    s.from_decoder = from[0];
    s.to_scorer = to[1];
    s.scorer_end = to[0];
    spawn_setup run;
    run.argv = {p->setup->shell, "-c", p->setup->inputs[i].entry};
    run.stdout_fd = from[1];
    run.stderr_fd = p->decoders_say;
    run.own_process_group = true;
    std::string error;
    const bool started = spawn_child(run, &s.pid, &error);
    close(from[1]);
    if (!started) {
        p->result->start_error = p->setup->shell + ": " + error;
        return false;
    }
    set_nonblocking(s.from_decoder);
    set_nonblocking(s.to_scorer);
    s.buffer.resize(buffer_size);
    return true;
}

bool start_scorer(pump *p) {
    spawn_setup run;
    run.argv = p->setup->argv_before;
    for (int i = 0; i < 2; ++i) {
        if (!p->sides[i].command) {
            run.argv.push_back(p->setup->inputs[i].entry);
            continue;
        }
        run.argv.push_back("/dev/fd/" + std::to_string(3 + i));
        run.passed_fds.emplace_back(p->sides[i].scorer_end, 3 + i);
    }
    run.argv.insert(run.argv.end(), p->setup->argv_after.begin(), p->setup->argv_after.end());
    run.stdout_fd = p->scorer_says;
    run.stderr_fd = p->scorer_says;
    run.own_process_group = true;
    std::string error;
    const bool started = spawn_child(run, &p->scorer_pid, &error);
    for (side &s : p->sides)
        close_fd(&s.scorer_end);
    close_fd(&p->scorer_says);
    close_fd(&p->decoders_say);
    if (!started)
        p->result->start_error = run.argv[0] + ": " + error;
    return started;
}

// A decode has written more than it may: it is stopped, and with it the row.
bool over_limit(const pump *p, int i) {
    const long long limit = p->result->limit[i];
    return limit >= 0 && p->result->decoded_bytes[i] > limit;
}

// Once a decode has ended, the other may write no more than it did.
void decode_ended(pump *p, int i) {
    side &s = p->sides[i];
    s.at_end = true;
    close_fd(&s.from_decoder);
    const int other = 1 - i;
    if (p->sides[other].command) {
        long long &limit = p->result->limit[other];
        const long long bytes = p->result->decoded_bytes[i];
        if (limit < 0 || bytes < limit)
            limit = bytes;
    }
}

// Reads what the decode has written; false when it went over its limit.
bool read_decode(pump *p, int i) {
    side &s = p->sides[i];
    const bool passing_on = s.to_scorer >= 0;
    char *into = passing_on ? s.buffer.data() + s.end : s.buffer.data();
    const std::size_t room = passing_on ? s.buffer.size() - s.end : s.buffer.size();
    const ssize_t n = read(s.from_decoder, into, room);
    if (n < 0)
        return true; // EAGAIN or EINTR: poll again
    if (n == 0) {
        decode_ended(p, i);
        return true;
    }
    p->result->decoded_bytes[i] += n;
    if (passing_on)
        s.end += static_cast<std::size_t>(n);
    return !over_limit(p, i);
}

void write_to_scorer(side *s) {
    const ssize_t n = write(s->to_scorer, s->buffer.data() + s->start, s->end - s->start);
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) {
            // The scorer stopped reading (it ended): the rest is only counted.
            close_fd(&s->to_scorer);
            s->start = s->end = 0;
        }
        return;
    }
    s->start += static_cast<std::size_t>(n);
    if (s->start == s->end)
        s->start = s->end = 0;
}

void collect_exits(pump *p) {
    if (!p->scorer_done && reap_child(p->scorer_pid, &p->result->scorer))
        p->scorer_done = true;
    for (int i = 0; i < 2; ++i)
        if (p->sides[i].command && !p->sides[i].done &&
            reap_child(p->sides[i].pid, &p->result->decoder[i]))
            p->sides[i].done = true;
}

bool all_done(const pump *p) {
    if (!p->scorer_done)
        return false;
    for (const side &s : p->sides)
        if (s.command && (!s.done || !s.at_end))
            return false;
    return true;
}

// One round: waits for something to happen, then moves what it can. False
// when the scoring has to stop (a decode over its limit).
bool pump_once(pump *p) {
    struct pollfd fds[7];
    int roles[7]; // -1 the signal wake-up, -2 and -3 the captures; 2i reading
                  // side i, 2i+1 writing it
    nfds_t count = 0;
    fds[count] = {signal_wakeup_fd(), POLLIN, 0};
    roles[count++] = -1;
    if (p->scorer_said >= 0) {
        fds[count] = {p->scorer_said, POLLIN, 0};
        roles[count++] = -2;
    }
    if (p->decoders_said >= 0) {
        fds[count] = {p->decoders_said, POLLIN, 0};
        roles[count++] = -3;
    }
    for (int i = 0; i < 2; ++i) {
        const side &s = p->sides[i];
        if (!s.command)
            continue;
        const bool room = s.to_scorer < 0 || s.end < s.buffer.size();
        if (!s.at_end && room) {
            fds[count] = {s.from_decoder, POLLIN, 0};
            roles[count++] = 2 * i;
        }
        if (s.to_scorer >= 0 && s.end > s.start) {
            fds[count] = {s.to_scorer, POLLOUT, 0};
            roles[count++] = 2 * i + 1;
        }
    }
    int timeout = -1;
    if (p->setup->deadline_ms >= 0) {
        const long long left = p->setup->deadline_ms - monotonic_ms();
        timeout = left <= 0 ? 0 : static_cast<int>(left < INT_MAX ? left : INT_MAX);
    }
    if (poll(fds, count, timeout) <= 0)
        return true;
    for (nfds_t k = 0; k < count; ++k) {
        if (fds[k].revents == 0)
            continue;
        if (roles[k] == -1)
            clear_signal_wakeups();
        else if (roles[k] == -2)
            take_output(&p->scorer_said, &p->result->scorer_output, 65536, false);
        else if (roles[k] == -3)
            take_output(&p->decoders_said, &p->result->decode_errors, kept_output, true);
        if (roles[k] < 0)
            continue;
        const int i = roles[k] / 2;
        side &s = p->sides[i];
        if (roles[k] % 2 == 0) {
            if (!s.at_end && !read_decode(p, i)) {
                p->result->too_long[i] = true;
                return false;
            }
        } else if (s.to_scorer >= 0) {
            write_to_scorer(&s);
        }
    }
    // A decode that has ended and been passed on in full: the scorer sees the
    // end of its input.
    for (side &s : p->sides)
        if (s.command && s.at_end && s.start == s.end)
            close_fd(&s.to_scorer);
    return true;
}

} // namespace

void run_scoring(const scoring_setup &setup, scoring_result *result) {
    pump p;
    p.setup = &setup;
    p.result = result;
    for (int i = 0; i < 2; ++i) {
        p.sides[i].command = setup.inputs[i].command;
        const scored_input &other = setup.inputs[1 - i];
        if (setup.inputs[i].command && !other.command)
            result->limit[i] = other.bytes;
    }
    if (!make_capture(&p.scorer_said, &p.scorer_says) ||
        !make_capture(&p.decoders_said, &p.decoders_say)) {
        result->start_error = "cannot make a pipe";
        return;
    }
    for (int i = 0; i < 2; ++i)
        if (p.sides[i].command && !start_decoder(&p, i)) {
            stop_everything(&p);
            return;
        }
    if (!start_scorer(&p)) {
        stop_everything(&p);
        return;
    }
    for (;;) {
        collect_exits(&p);
        if (stop_signal() != 0) {
            result->stop_signal = stop_signal();
            stop_everything(&p);
            return;
        }
        if (setup.deadline_ms >= 0 && monotonic_ms() >= setup.deadline_ms) {
            result->timed_out = true;
            stop_everything(&p);
            return;
        }
        // A scorer that failed leaves nothing to count: its message says why.
        if (p.scorer_done && !succeeded(result->scorer)) {
            stop_everything(&p);
            return;
        }
        if (all_done(&p)) {
            take_all_output(&p);
            close_fd(&p.scorer_said);
            close_fd(&p.decoders_said);
            return;
        }
        if (!pump_once(&p)) {
            stop_everything(&p);
            return;
        }
    }
}
