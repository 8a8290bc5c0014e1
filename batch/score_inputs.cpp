/*
 * Examines a row's input files for vqmeter-score. starts_as_y4m reads only the first ten bytes to
 * test for the Y4M signature. look_at_input opens a score walk on the file to read its Y4M header
 * and format. count_input_frames opens the walk again to count whole frames and left-over bytes at
 * a given format and size, filling only the frame fields of the same input_frames. Each of the
 * three first goes through open_regular, which refuses anything that is not a regular file, and
 * the walk and the descriptor are closed before returning.
 */
#include "score_inputs.h"

#include <vqmeter/score_walk.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file opened without blocking on a FIFO, and only when regular.
int open_regular(const std::string &path, std::string *why) {
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; fstat then refuses the FIFO
    // before a byte is read.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("cannot be opened: ") + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *why = "is not a regular file";
        return -1;
    }
    return fd;
}

// Opens the walk on the file alone, to read its start and count its frames.
bool open_walk(int fd, vqmeter::score_run **run, vqmeter::score_input_info *info,
               std::string *why) {
    *run = vqmeter::score_open(&fd, 1, info);
    // A null run is reported as out of memory. A run that is not null can still carry read_failed
    // or a malformed header, so the caller closes it whatever this returns.
    if (*run == nullptr) {
        *why = "cannot be read: out of memory";
        return false;
    }
    if (info->read_failed) {
        *why = "cannot be read";
        return false;
    }
    if (info->y4m == vqmeter::y4m_malformed) {
        *why = "has a Y4M signature but no valid header: " + info->y4m_problem;
        return false;
    }
    return true;
}

} // namespace

bool starts_as_y4m(const std::string &path) {
    std::string why;
    const int fd = open_regular(path, &why);
    if (fd < 0)
        return false;
    static const char signature[] = "YUV4MPEG2 ";
    // sizeof signature counts the terminating NUL, so start holds exactly the ten bytes "YUV4MPEG2
    // ".
    char start[sizeof signature - 1] = {};
    // A file shorter than ten bytes gives a short count and so is not Y4M. A file that cannot be
    // opened also gives false.
    const ssize_t n = pread(fd, start, sizeof start, 0);
    close(fd);
    return n == static_cast<ssize_t>(sizeof start) &&
           std::memcmp(start, signature, sizeof start) == 0;
}

bool look_at_input(const std::string &path, input_frames *look, std::string *why) {
    const int fd = open_regular(path, why);
    if (fd < 0)
        return false;
    vqmeter::score_input_info info{};
    vqmeter::score_run *run = nullptr;
    const bool read = open_walk(fd, &run, &info, why);
    // The run is closed even when open_walk failed, because a failed walk can still have been
    // allocated.
    if (run != nullptr)
        vqmeter::score_close(run);
    close(fd);
    if (!read)
        return false;
    // Only a Y4M file sets size and format from its header; for a raw file these fields are left
    // as they were.
    look->y4m = info.y4m == vqmeter::y4m_ok;
    if (look->y4m) {
        look->width = info.header.width;
        look->height = info.header.height;
        look->format = info.header.format;
        // A valid header whose colour has no pixel format that vqmeter-score reads leaves format
        // null, and the file is refused naming that colour.
        if (look->format == nullptr) {
            *why = "is Y4M of colour " + info.header.colour + ", which vqmeter-score cannot read";
            return false;
        }
    }
    return true;
}

bool count_input_frames(const std::string &path, const vqmeter::pixel_format &format, int width,
                        int height, input_frames *look, std::string *why) {
    const int fd = open_regular(path, why);
    if (fd < 0)
        return false;
    vqmeter::score_input_info info{};
    vqmeter::score_run *run = nullptr;
    vqmeter::frame_count count{};
    bool counted = open_walk(fd, &run, &info, why);
    // Counting is tried only when the walk opened, and a failed count is reported as unreadable.
    if (counted && !vqmeter::score_count_frames(run, 0, format, width, height, &count)) {
        *why = "cannot be read";
        counted = false;
    }
    if (run != nullptr)
        vqmeter::score_close(run);
    close(fd);
    if (!counted)
        return false;
    // Whole frames and the bytes after the last one are kept apart, so a file cut in the middle of
    // a frame can be told.
    look->frames = static_cast<long long>(count.frames);
    look->left_over = static_cast<long long>(count.bytes_left_over);
    return true;
}
