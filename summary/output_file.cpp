/*
 * Writes a run's result to a named path without leaving a half-written file and without following
 * links another user could have planted. plan_output inspects the path, following links with
 * checks, and picks a way: through standard output, as a stream for FIFOs and devices, in place
 * into the existing file, or by replacing it with a temporary file renamed over it. prepare_output
 * then opens the file or writes the temporary file, and commit_output or abandon_output finishes
 * or undoes that step, in that order. Helpers compare file identities, write standard output, make
 * an unlinked scratch file and ignore SIGPIPE.
 */
#include "output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns false so callers can write "return fail(...)"; the message reads like "out.txt: cannot
// write: No space left on device".
bool fail(const std::string &path, const char *what, int error, std::string *message) {
    *message = path + ": cannot " + what + ": " + std::strerror(error);
    return false;
}

// Sets known, which same_file requires, so a failed fstat's default identity never matches another
// file. The time is folded into nanoseconds: 2 s and 5 ns give 2000000005.
file_identity identity_of(const struct stat &info) {
    file_identity id;
    id.known = true;
    id.device = static_cast<unsigned long long>(info.st_dev);
    id.inode = static_cast<unsigned long long>(info.st_ino);
    id.character_device = S_ISCHR(info.st_mode);
    id.regular = S_ISREG(info.st_mode);
    id.size = static_cast<long long>(info.st_size);
    id.modified_ns = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL +
                     static_cast<long long>(info.st_mtim.tv_nsec);
    return id;
}

// Examples: "a/b" gives "a", "b" gives "." and "/b" gives "/".
std::string directory_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The kernel's protected_symlinks rule: in a sticky directory that anyone may
// write to (/tmp), a link is followed only by its owner, or when the
// directory's owner also owns the link. Otherwise another user may have
// planted it to turn this run's write onto a file of the caller's.
bool planted_link(const std::string &link, const struct stat &info) {
    struct stat directory;
    if (stat(directory_of(link).c_str(), &directory) != 0)
        return true; // cannot tell: do not follow
    // Both the sticky bit and write access for others are needed; a sticky directory closed to
    // others does not count.
    const bool sticky_and_open = (directory.st_mode & S_ISVTX) && (directory.st_mode & S_IWOTH);
    return sticky_and_open && info.st_uid != geteuid() && info.st_uid != directory.st_uid;
}

// Follows the symbolic links of the path's last component, as opening it
// would, and gives the path of the file (or missing name) they end at.
bool follow_links(const std::string &path, std::string *target, std::string *message) {
    std::string current = path;
    // Forty hops matches the kernel's own link limit, after which the walk reports ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        // A missing name ends the walk: a dangling link's end is where the file would be created.
        if (lstat(current.c_str(), &info) != 0) {
            if (errno != ENOENT)
                return fail(path, "examine the output", errno, message);
            *target = current;
            return true;
        }
        if (!S_ISLNK(info.st_mode)) {
            *target = current;
            return true;
        }
        if (planted_link(current, info)) {
            *message = path;
            *message += ": refusing to follow the symbolic link " + current +
                        ": it is in a sticky directory that anyone may write to and belongs to "
                        "another user";
            return false;
        }
        // A link's st_size is its target's length, but some filesystems such as /proc report 0, so
        // extra room is added.
        std::string link(static_cast<std::size_t>(info.st_size) + 256, '\0');
        const ssize_t n = readlink(current.c_str(), &link[0], link.size());
        if (n < 0)
            return fail(path, "follow the symbolic link", errno, message);
        link.resize(static_cast<std::size_t>(n));
        // A relative target is resolved against the link's directory, so "/tmp/a" pointing at "b"
        // continues at "/tmp/b".
        if (link.empty() || link[0] != '/')
            link = directory_of(current).append("/").append(link);
        current = link;
    }
    return fail(path, "follow the symbolic link", ELOOP, message);
}

// Loops until every byte is out, retrying on EINTR. With positioned set it uses pwrite at offset
// plus the bytes done, leaving the file offset alone. Empty contents succeed at once.
bool write_all(int fd, const std::string &contents, off_t offset, bool positioned) {
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = positioned ? pwrite(fd, contents.data() + done, contents.size() - done,
                                              offset + static_cast<off_t>(done))
                                     : write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A FIFO with no reader would block the open for ever; wait a little for a
// reader to come, then give up rather than hang.
int open_stream(const std::string &path) {
    // 200 attempts of 10 ms give a reader about two seconds to appear.
    const int attempts = 200; // 10 ms each
    for (int i = 0;; ++i) {
        // With O_NONBLOCK, opening a FIFO that has no reader fails with ENXIO instead of blocking.
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            const int flags = fcntl(fd, F_GETFL);
            // Blocking mode is restored so later writes wait for the reader instead of failing
            // with EAGAIN.
            if (flags >= 0)
                fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            return fd;
        }
        // Any other error, or the last attempt, returns -1 with errno from open.
        if (errno != ENXIO || i + 1 == attempts)
            return -1;
        const struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// The umask can only be read by setting it, so it is set and restored; a mask of 022 gives 0644.
unsigned long new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666UL & ~static_cast<unsigned long>(mask);
}

} // namespace

bool same_file(const file_identity &a, const file_identity &b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// Matching size and nanosecond modification time on the same regular file is taken to mean its
// contents were not touched.
bool same_unchanged_file(const file_identity &a, const file_identity &b) {
    return same_file(a, b) && a.regular && b.regular && a.size == b.size &&
           a.modified_ns == b.modified_ns;
}

file_identity identity_of_stream(std::FILE *stream) {
    struct stat info;
    if (fstat(fileno(stream), &info) != 0)
        return file_identity();
    return identity_of(info);
}

file_identity identity_of_standard_output() {
    return identity_of_stream(stdout);
}

bool plan_output(const std::string &path, const file_identity &standard_output, output_file *out,
                 std::string *message) {
    out->path = path;
    out->target = path;
    // Every link on the way is checked before anything is written through it.
    std::string followed_to;
    // This first walk only vets every link on the way; its result is discarded.
    if (!follow_links(path, &followed_to, message))
        return false;
    struct stat info;
    // stat follows links, so ENOENT covers both a missing name and a link to one.
    if (stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return fail(path, "examine the output", errno, message);
        // Missing, or a symbolic link to a missing name: created where the links end.
        out->way = output_replace;
        return follow_links(path, &out->target, message);
    }
    out->identity = identity_of(info);
    out->exists = true;
    // Permission bits including setuid, setgid and sticky are kept so a replacement can copy them.
    out->mode = static_cast<unsigned long>(info.st_mode & 07777);
    out->owner = static_cast<unsigned long>(info.st_uid);
    out->group = static_cast<unsigned long>(info.st_gid);
    if (S_ISDIR(info.st_mode))
        return fail(path, "write the output", EISDIR, message);
    // When the output is the very file standard output already points at, writing goes through
    // standard output instead.
    if (same_file(out->identity, standard_output)) {
        out->way = output_standard_output;
        return true;
    }
    // FIFOs, character devices and other non-regular files cannot be renamed over and are written
    // as a stream.
    if (!S_ISREG(info.st_mode)) {
        out->way = output_stream;
        return true;
    }
    // With more than one hard link, a rename would split the names apart, so the file is rewritten
    // in place; one link allows replacement.
    out->way = info.st_nlink > 1 ? output_in_place : output_replace;
    if (!follow_links(path, &out->target, message))
        return false;
    // A link that names no path (a file already deleted, behind /proc/self/fd)
    // cannot be renamed over: write into the file itself.
    struct stat followed;
    // The walk's end must be the very inode stat found; otherwise the name cannot be renamed over.
    if (lstat(out->target.c_str(), &followed) != 0 ||
        !same_file(identity_of(followed), out->identity)) {
        out->target = path;
        out->way = output_in_place;
    }
    return true;
}

// A stream gets the whole contents now and an in-place file is only opened, to be written at
// commit. For a replacement the temporary file is fully written and fsynced, and is removed again
// on failure.
bool prepare_output(output_file *out, const std::string &contents, std::string *message) {
    if (out->way == output_standard_output)
        return true;
    if (out->way == output_stream || out->way == output_in_place) {
        out->fd = out->way == output_stream ? open_stream(out->path)
                                            : open(out->target.c_str(), O_WRONLY | O_CLOEXEC);
        if (out->fd < 0)
            return fail(out->path, "open the output", errno, message);
        if (out->way == output_stream && !write_all(out->fd, contents, 0, false)) {
            const int error = errno;
            close(out->fd);
            out->fd = -1;
            return fail(out->path, "write", error, message);
        }
        return true;
    }
    // A short name whatever the target's, so that a long target name still
    // leaves room for it.
    std::string name = directory_of(out->target) + "/.vqmeter-XXXXXX";
    // mkstemp fills in the X's and creates the file with mode 0600, hence the fchmod below.
    const int fd = mkstemp(&name[0]);
    if (fd < 0)
        return fail(out->path, "create a temporary file beside it", errno, message);
    out->temporary = name;
    // Only root can hand a file to another owner, so others skip the chown; its result is ignored.
    if (out->exists && geteuid() == 0)
        (void)!fchown(fd, static_cast<uid_t>(out->owner), static_cast<gid_t>(out->group));
    const unsigned long mode = out->exists ? out->mode : new_file_mode();
    bool written = fchmod(fd, static_cast<mode_t>(mode)) == 0 &&
                   write_all(fd, contents, 0, false) && fsync(fd) == 0;
    // errno is saved before close can overwrite it. A close failure is reported only when the
    // earlier steps had succeeded.
    int error = errno;
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        abandon_output(out);
        return fail(out->path, "write", error, message);
    }
    return true;
}

// A replacement is renamed over the target in one step. An in-place file is written from offset 0,
// then truncated to the new length, so a 100-byte file given 60 bytes ends at 60.
bool commit_output(output_file *out, const std::string &contents, std::string *message) {
    if (out->way == output_replace) {
        if (rename(out->temporary.c_str(), out->target.c_str()) != 0) {
            const int error = errno;
            abandon_output(out);
            return fail(out->path, "replace", error, message);
        }
        out->temporary.clear();
        return true;
    }
    // With no descriptor open there is nothing left to write or close.
    if (out->fd < 0)
        return true;
    bool written = true;
    if (out->way == output_in_place) {
        // Room first, so that a full disk fails before a byte is overwritten.
        const off_t size = static_cast<off_t>(contents.size());
        const int room = size > 0 ? posix_fallocate(out->fd, 0, size) : 0;
        // EOPNOTSUPP and EINVAL mean the filesystem cannot reserve space, so writing goes ahead
        // without it.
        if (room != 0 && room != EOPNOTSUPP && room != EINVAL) {
            close(out->fd);
            out->fd = -1;
            return fail(out->path, "write", room, message);
        }
        written = write_all(out->fd, contents, 0, true) && ftruncate(out->fd, size) == 0 &&
                  fsync(out->fd) == 0;
    }
    int error = errno;
    if (close(out->fd) != 0 && written) {
        written = false;
        error = errno;
    }
    out->fd = -1;
    // Gives true, or fail's false with the message filled in.
    return written || fail(out->path, "write", error, message);
}

// Clears what it releases, so calling it twice does nothing more.
void abandon_output(output_file *out) {
    if (!out->temporary.empty())
        unlink(out->temporary.c_str());
    out->temporary.clear();
    if (out->fd >= 0)
        close(out->fd);
    out->fd = -1;
}

// The flush makes errors held in stdio's buffer show up now rather than at exit.
bool write_standard_output(const std::string &contents, std::string *message) {
    if (std::fwrite(contents.data(), 1, contents.size(), stdout) != contents.size() ||
        std::fflush(stdout) != 0)
        return fail("standard output", "write", errno, message);
    return true;
}

// Uses TMPDIR when set and not empty, else /tmp, and reports the choice through directory. The
// file is unlinked at once, so it vanishes when closed. On failure it returns nullptr, and errno
// is restored after close so the caller sees fdopen's error.
std::FILE *unnamed_temporary_file(std::string *directory) {
    const char *tmpdir = std::getenv("TMPDIR");
    *directory = tmpdir && *tmpdir ? tmpdir : "/tmp";
    std::string name = *directory + "/.vqmeter-XXXXXX";
    const int fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    unlink(name.c_str()); // gone from the directory; the space is freed at close
    std::FILE *f = fdopen(fd, "w+b");
    if (!f) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return f;
}

// With SIGPIPE ignored, writing to a pipe whose reader has gone fails with EPIPE instead of ending
// the process.
void ignore_broken_pipes() {
    std::signal(SIGPIPE, SIG_IGN);
}
