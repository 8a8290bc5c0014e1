/*
 * Puts the run's output where the path says, in one of three ways chosen by what it names. A
 * regular file is written to a temporary beside it and renamed over it. A regular standard output
 * gets a temporary that is copied to it at the end. Pipes, FIFOs, devices and other standard
 * outputs are written directly. Callers open_output, write to out->stream, then call commit_output
 * on success or abandon_output on failure, so a failed run leaves a regular file as it was.
 */
#include "output_target.h"

#include "file_identity.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads errno, so it must follow the failing call before anything else can change it.
std::string reason(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

// "dir/out.json" gives "dir", "/out.json" gives "/", and "out.json" gives ".".
std::string directory_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The path a rename must replace: the file at the end of any symbolic links,
// or the path itself when nothing is there yet.
bool resolve(const std::string &path, std::string *target, std::string *why) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            *why = reason("cannot be examined");
            return false;
        }
        *target = path;
        return true;
    }
    // Anything that is not a symbolic link is replaced at its own path. A link is followed, so the
    // rename replaces its target rather than the link.
    if (!S_ISLNK(st.st_mode)) {
        *target = path;
        return true;
    }
    char resolved[PATH_MAX];
    // realpath fails with ENOENT when the link's end does not exist; that case is reported as a
    // link to nothing.
    if (!realpath(path.c_str(), resolved)) {
        *why = errno == ENOENT ? std::string("is a symbolic link to nothing")
                               : reason("cannot be followed");
        return false;
    }
    *target = resolved;
    return true;
}

bool write_all(int fd, const char *bytes, std::size_t size) {
    while (size > 0) {
        // Retries on EINTR and carries on after a short write until every byte is out or an error
        // stops it.
        const ssize_t done = write(fd, bytes, size);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

} // namespace

void ignore_broken_pipes() {
    // With SIGPIPE ignored, a write to a reader that has gone fails with EPIPE instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
}

bool output_is_an_input(const std::string &path, const int *inputs, int count) {
    if (path == "-")
        return vqmeter::descriptor_is_an_open_file(STDOUT_FILENO, inputs, count);
    return vqmeter::path_names_an_open_file(path.c_str(), inputs, count);
}

bool open_output(const std::string &path, output_target *out, std::string *why) {
    out->path = path;
    if (path == "-") {
        struct stat st;
        if (fstat(STDOUT_FILENO, &st) != 0) {
            *why = reason("cannot be examined");
            return false;
        }
        if (S_ISREG(st.st_mode)) {
            // Nothing reaches the file before the run has succeeded.
            out->way = output_copied;
            out->stream = std::tmpfile();
            if (!out->stream) {
                *why = reason("no temporary file for it");
                return false;
            }
            out->fd = fileno(out->stream);
            return true;
        }
        out->way = output_streamed;
        out->fd = STDOUT_FILENO;
        out->stream = stdout;
        return true;
    }
    if (path.empty()) {
        *why = "an empty name";
        return false;
    }
    std::string target;
    if (!resolve(path, &target, why))
        return false;
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        *why = "is a directory";
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A pipe, a FIFO (which waits here for its reader), a device.
        out->way = output_streamed;
        out->fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (out->fd < 0) {
            *why = reason("cannot be opened");
            return false;
        }
        out->stream = fdopen(out->fd, "w");
        if (!out->stream) {
            *why = reason("cannot be opened");
            return false;
        }
        return true;
    }
    out->way = output_renamed;
    out->final_path = target;
    // The temporary lies in the target's directory, so the rename stays within one filesystem and
    // replaces the target in one step.
    std::string pattern = directory_of(target) + "/.vqmeter-score.XXXXXX";
    out->fd = mkstemp(pattern.data());
    if (out->fd < 0) {
        *why = reason("no temporary file beside it");
        return false;
    }
    out->temporary = pattern;
    // The mode the file would get if created, or that of the file replaced.
    mode_t mode = 0666;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        // umask can only be read by setting it, so it is set to 0 and then restored. With a umask
        // of 022, the new file gets 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    fchmod(out->fd, mode);
    out->stream = fdopen(out->fd, "w");
    if (!out->stream) {
        *why = reason("cannot be opened");
        abandon_output(out);
        return false;
    }
    return true;
}

bool output_closed(const output_target &out) {
    if (out.way != output_streamed)
        return false;
    // Zero requested events still report POLLERR and POLLHUP, and a 0 timeout keeps the check from
    // waiting.
    pollfd polled = {out.fd, 0, 0};
    return poll(&polled, 1, 0) == 1 && (polled.revents & (POLLERR | POLLHUP)) != 0;
}

bool commit_output(output_target *out, std::string *why) {
    // Flushing first brings buffered write errors to light for every way, before anything is
    // placed or copied.
    if (std::fflush(out->stream) != 0 || std::ferror(out->stream)) {
        *why = reason("cannot be written");
        return false;
    }
    switch (out->way) {
    case output_streamed:
        return true;
    case output_renamed:
        if (std::fclose(out->stream) != 0) {
            // fclose releases the stream even when it fails, so the pointer is cleared either way.
            out->stream = nullptr;
            *why = reason("cannot be written");
            return false;
        }
        out->stream = nullptr;
        if (rename(out->temporary.c_str(), out->final_path.c_str()) != 0) {
            *why = reason("cannot be put in place");
            return false;
        }
        // Clearing the name keeps a later abandon_output from unlinking the file just put in
        // place.
        out->temporary.clear();
        return true;
    case output_copied: {
        // Rewinds the temporary and copies it to standard output in 64 KiB blocks, retrying reads
        // interrupted by signals.
        if (lseek(out->fd, 0, SEEK_SET) != 0) {
            *why = reason("cannot be read back");
            return false;
        }
        char block[1 << 16];
        for (;;) {
            const ssize_t got = read(out->fd, block, sizeof block);
            if (got == 0)
                return true;
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 || !write_all(STDOUT_FILENO, block, static_cast<std::size_t>(got))) {
                *why = reason("cannot be written");
                return false;
            }
        }
    }
    }
    return false;
}

void abandon_output(output_target *out) {
    // Acts only on a renamed output whose temporary is still there. It closes the stream, or the
    // bare descriptor when fdopen never succeeded, then removes the temporary.
    if (out->way == output_renamed && !out->temporary.empty()) {
        if (out->stream)
            std::fclose(out->stream);
        else if (out->fd >= 0)
            close(out->fd);
        out->stream = nullptr;
        unlink(out->temporary.c_str());
        out->temporary.clear();
    }
}
