/*
 * Wraps the POSIX file calls the batch makes in functions that return false and leave an errno
 * value or a text reason, instead of throwing. File contents are written here only by
 * write_new_file, which creates with O_EXCL, and output is put in place with rename_path.
 * find_path_target and entry_identity describe files by device and inode, so callers can compare
 * what a name resolves to with a file they know. Temporary directories and the lock file share one
 * name prefix. make_temporary_directory creates the directories, and remove_stale_temporaries
 * deletes leftover ones. lock_directory and release_directory_lock guard the directory with flock
 * on a file inside it.
 */
#include "batch_files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// mkdtemp replaces the six trailing X's appended to this prefix, which is why is_temporary_name
// wants exactly six characters after it.
const char *const temporary_prefix = ".vqmeter-batch.";
// Shares the temporary prefix, but only four characters follow it, so is_temporary_name rejects it
// and remove_stale_temporaries never deletes the lock file.
const char *const lock_name = ".vqmeter-batch.lock";

// Widened to unsigned long long so that comparisons do not depend on the widths of dev_t and
// ino_t.
file_id id_of(const struct stat &info) {
    file_id id;
    id.device = static_cast<unsigned long long>(info.st_dev);
    id.inode = static_cast<unsigned long long>(info.st_ino);
    return id;
}

// Returns the part before the last slash: "a/b/c" gives "a/b", "/c" gives "/", and a bare "c"
// gives ".", so the result can always be passed to stat.
std::string directory_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whatever cannot be removed is left; the run's next start tries again.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    // remove deletes files and empty directories alike; since remove_tree walks with FTW_DEPTH, a
    // directory's contents are gone before the directory is tried, and returning 0 lets one
    // failure not end the walk.
    remove(path);
    return 0;
}

// Accepts the prefix followed by exactly six ASCII letters or digits, the shape mkdtemp produces;
// the prefix plus "a1B2c3" passes, the prefix plus "lock" fails on length.
bool is_temporary_name(const char *name) {
    const std::size_t prefix = std::strlen(temporary_prefix);
    if (std::strncmp(name, temporary_prefix, prefix) != 0 || std::strlen(name) != prefix + 6)
        return false;
    for (const char *p = name + prefix; *p != '\0'; ++p)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')))
            return false;
    return true;
}

} // namespace

bool operator==(const file_id &a, const file_id &b) {
    return a.device == b.device && a.inode == b.inode;
}

// Reads until read returns 0 instead of sizing from stat, which is why pipes and devices work;
// EINTR is retried so that a watched signal does not cut the text short.
bool read_whole_file(const std::string &path, std::string *text, int *error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    text->clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = errno;
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        text->append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return true;
}

bool read_line_of_file(const std::string &path, long long index, std::string *line, int *error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    struct stat info;
    // An empty file is refused with EINVAL before mmap, because a zero-length mapping cannot be
    // made.
    if (fstat(fd, &info) != 0 || info.st_size <= 0) {
        *error = info.st_size <= 0 ? EINVAL : errno;
        close(fd);
        return false;
    }
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    void *mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // errno is captured before close, which may change it; the mapping itself stays usable after
    // the descriptor is closed.
    const int map_error = errno;
    close(fd);
    if (mapped == MAP_FAILED) {
        *error = map_error;
        return false;
    }
    const char *p = static_cast<const char *>(mapped);
    const char *const end = p + size;
    // Each pass skips past one '\n'. For "a\nb\n", index 1 stops at 'b' and gives "b", while index
    // 2 reaches the end and gives ENOENT, so a final newline adds no empty line; a '\r' before
    // '\n' stays in the line.
    for (long long i = 0; i < index && p < end; ++i) {
        const void *newline = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        p = newline == nullptr ? end : static_cast<const char *>(newline) + 1;
    }
    bool found = p < end;
    if (found) {
        const void *newline = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char *stop = newline == nullptr ? end : static_cast<const char *>(newline);
        line->assign(p, static_cast<std::size_t>(stop - p));
    }
    munmap(mapped, size);
    if (!found)
        *error = ENOENT;
    return found;
}

bool write_new_file(const std::string &path, const std::string &contents, int *error) {
    // O_CREAT with O_EXCL fails with EEXIST on any existing name, a symbolic link included, so no
    // existing file is truncated; the 0666 mode is narrowed by the umask.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 with bytes still left is reported as EIO, so the loop cannot spin
        // forever.
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Errors from close are reported because some file systems only report a failed write at
    // close.
    if (close(fd) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

bool rename_path(const std::string &from, const std::string &to, int *error) {
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    *error = errno;
    return false;
}

bool remove_file(const std::string &path, int *error) {
    // A missing file (ENOENT) counts as success, so removing twice is harmless.
    if (unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    *error = errno;
    return false;
}

bool is_directory(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_real_directory(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_lone_regular_file(const std::string &path) {
    struct stat info;
    // lstat, not stat, so that a symbolic link is refused; st_nlink of 1 refuses a file that also
    // has another hard-linked name.
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

bool current_directory(std::string *path, int *error) {
    // getcwd with a null buffer and size 0 allocates the string itself, and it is freed once
    // copied.
    char *here = getcwd(nullptr, 0);
    if (here == nullptr) {
        *error = errno;
        return false;
    }
    *path = here;
    std::free(here);
    return true;
}

bool is_terminal(int fd) {
    return isatty(fd) == 1;
}

bool regular_file_size(const std::string &path, long long *size, std::string *problem) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        *problem = std::string("cannot be examined: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *problem = S_ISDIR(info.st_mode) ? "is a directory" : "is not a regular file";
        return false;
    }
    *size = static_cast<long long>(info.st_size);
    return true;
}

bool make_directories(const std::string &path, int *error) {
    // Each leading part in turn, then the whole; what exists already is fine
    // as long as the whole is a directory in the end.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0777);
    // EEXIST is accepted, and the stat that follows decides: an existing non-directory gives
    // ENOTDIR. The loop above starts at position 1 so that a leading '/' never yields mkdir("").
    // For "out/a/b" it tries "out", then "out/a".
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        *error = errno;
        return false;
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = ENOTDIR;
        return false;
    }
    return true;
}

bool exists_or_is_link(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

bool absolute_path(const std::string &path, std::string *out, int *error) {
    // realpath with a null buffer allocates the result, which is freed after copying.
    char *resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        *error = errno;
        return false;
    }
    *out = resolved;
    std::free(resolved);
    return true;
}

// Resolves links one hop at a time, with at most 40 hops, so that a loop of links ends in false.
// If stat succeeds, the target exists. Otherwise lstat separates two cases. Either nothing is
// there, and the parent and last component are reported, or the name is a dangling link, which is
// read and tried again.
bool find_path_target(const std::string &path, path_target *target) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (stat(current.c_str(), &info) == 0) {
            target->exists = true;
            target->id = id_of(info);
            return true;
        }
        if (lstat(current.c_str(), &info) != 0) {
            // Nothing there: the name the file would be made under.
            struct stat parent;
            // For a bare name such as "x", directory_of gives ".", so the parent reported is the
            // current directory.
            if (stat(directory_of(current).c_str(), &parent) != 0)
                return false;
            const std::size_t slash = current.rfind('/');
            target->exists = false;
            target->parent = id_of(parent);
            target->name = slash == std::string::npos ? current : current.substr(slash + 1);
            return true;
        }
        // Something is there but stat cannot reach it and it is not a link, so what the path names
        // cannot be told.
        if (!S_ISLNK(info.st_mode))
            return false;
        // A dangling link: where it points.
        std::string link(static_cast<std::size_t>(info.st_size) + 256, '\0');
        // readlink does not add a terminating NUL; the string is cut to the n bytes it returns.
        const ssize_t n = readlink(current.c_str(), &link[0], link.size());
        if (n <= 0)
            return false;
        link.resize(static_cast<std::size_t>(n));
        // A relative target is joined to the link's own directory: a link "out/x" pointing to "y"
        // continues as "out/y".
        current = link[0] == '/' ? link : directory_of(current).append("/").append(link);
    }
    return false;
}

bool entry_identity(const std::string &path, file_id *id) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return false;
    *id = id_of(info);
    return true;
}

bool list_directory(const std::string &dir, std::vector<std::string> *names, int *error) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        *error = errno;
        return false;
    }
    names->clear();
    // readdir returns null both at the end and on error; errno is zeroed before each call so that
    // only a real error leaves it nonzero.
    errno = 0;
    while (const struct dirent *entry = readdir(d)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->emplace_back(entry->d_name);
        errno = 0;
    }
    const int read_error = errno;
    closedir(d);
    if (read_error != 0) {
        *error = read_error;
        return false;
    }
    return true;
}

bool make_temporary_directory(const std::string &dir, std::string *path, int *error) {
    std::string name = dir + "/" + temporary_prefix + "XXXXXX";
    // mkdtemp rewrites the X's in place in the string's buffer and creates the directory with mode
    // 0700.
    if (mkdtemp(&name[0]) == nullptr) {
        *error = errno;
        return false;
    }
    *path = name;
    return true;
}

void remove_tree(const std::string &path) {
    // FTW_PHYS makes links be removed rather than followed; 16 caps how many directory descriptors
    // nftw holds open at once.
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void remove_stale_temporaries(const std::string &dir) {
    std::vector<std::string> names;
    int error = 0;
    if (!list_directory(dir, &names, &error))
        return;
    for (const std::string &name : names) {
        const std::string path = std::string(dir).append("/").append(name);
        // Only real directories with the temporary name shape are removed; if the listing fails,
        // nothing is done.
        if (is_temporary_name(name.c_str()) && is_real_directory(path))
            remove_tree(path);
    }
}

// Opens or creates the lock file with O_NOFOLLOW, so a symbolic link in its place makes open fail
// and is reported as lock_failed. LOCK_NB makes a lock held elsewhere return lock_busy at once
// rather than wait.
lock_result lock_directory(const std::string &dir, int *fd, std::string *error) {
    const std::string path = dir + "/" + lock_name;
    // The file may be removed by the run that held it between our open and
    // our lock; the lock then holds a file no other run can find, so it is
    // taken again on the file the path names now.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int lock_fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (lock_fd < 0) {
            *error = path + ": " + std::strerror(errno);
            return lock_failed;
        }
        if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
            const int lock_error = errno;
            close(lock_fd);
            if (lock_error == EWOULDBLOCK)
                return lock_busy;
            *error = path + ": " + std::strerror(lock_error);
            return lock_failed;
        }
        struct stat held, named;
        // Matching device and inode show that the file now under the name is the one just locked;
        // otherwise it is closed and opened again, up to 100 times.
        if (fstat(lock_fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
            id_of(held) == id_of(named)) {
            *fd = lock_fd;
            return lock_taken;
        }
        close(lock_fd);
    }
    *error = path + ": keeps being replaced";
    return lock_failed;
}

void release_directory_lock(const std::string &dir, int fd) {
    // The file is unlinked while still locked. A run that opened it just before then locks a
    // nameless file, sees different identities in lock_directory, and retries.
    unlink((dir + "/" + lock_name).c_str());
    close(fd);
}
