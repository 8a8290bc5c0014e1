#include "sequence_walk.h"

#include <cstddef>

namespace {

enum read_result { read_delivered, read_ended, read_error };

// A plane counts only when both inputs delivered every byte of it: a short or
// empty read ends the walk there, so a partial plane is never scored. An error
// that is not end of file is told apart so the caller can report it.
read_result read_plane_pair(std::FILE *first, std::FILE *second, unsigned char *buffer1,
                            unsigned char *buffer2, std::size_t size) {
    // Both reads are made before either is judged, so both inputs advance alike.
    std::size_t got1 = std::fread(buffer1, 1, size, first);
    std::size_t got2 = std::fread(buffer2, 1, size, second);
    if (std::ferror(first) || std::ferror(second))
        return read_error;
    if (size == 0 || got1 != size || got2 != size)
        return read_ended;
    return read_delivered;
}

} // namespace

std::size_t walk_buffer_size(int width, int height) {
    std::size_t frame_size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    return frame_size > 0 ? frame_size : 1;
}

void write_report_line(std::FILE *report, long long frame_index, const plane_stats planes[3]) {
    std::fprintf(report, "%3lld: %9.6f %9.6f %9.6f  %d %d %d\n", frame_index, planes[0].psnr,
                 planes[1].psnr, planes[2].psnr, planes[0].ppe, planes[1].ppe, planes[2].ppe);
}

walk_status compare_sequences(std::FILE *first, std::FILE *second, std::FILE *report, int width,
                              int height, unsigned char *buffer1, unsigned char *buffer2) {
    const std::size_t frame_size =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t chroma_size = frame_size / 4;
    // Odd sizes read frame_size / 4 bytes per chroma plane but compare only the
    // (width / 2) x (height / 2) samples at its front.
    const int chroma_width = width / 2;
    const int chroma_height = height / 2;

    // 64-bit so that no sequence is long enough to wrap the frame number.
    long long frame_index = 0;
    for (;;) {
        plane_stats planes[3];
        const std::size_t sizes[3] = {frame_size, chroma_size, chroma_size};
        bool complete = true;
        for (int p = 0; p < 3 && complete; ++p) {
            read_result r = read_plane_pair(first, second, buffer1, buffer2, sizes[p]);
            if (r == read_error)
                return walk_read_failed;
            if (r == read_ended) {
                complete = false;
                break;
            }
            if (p == 0)
                compare_plane(buffer1, buffer2, width, height, &planes[p]);
            else
                compare_plane(buffer1, buffer2, chroma_width, chroma_height, &planes[p]);
        }
        if (!complete)
            break;
        write_report_line(report, frame_index, planes);
        // Stop early on a full disk rather than score the rest of a long sequence.
        if (std::ferror(report))
            return walk_write_failed;
        ++frame_index;
    }
    std::fputs("\n\n", report);
    return std::ferror(report) ? walk_write_failed : walk_done;
}
