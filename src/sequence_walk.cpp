#include "sequence_walk.h"
#include "plane_kernels.h"
#include "report_line.h"

namespace {

// Both inputs are read in blocks of this size, in lockstep, and every block is
// scored while it is still in cache. Larger blocks mean fewer system calls on
// small frames; much larger ones fall out of the cache before they are scored.
constexpr std::size_t read_block = 256 * 1024;

struct plane_layout {
    std::size_t bytes;    // taken from each input
    std::size_t compared; // samples at the front of those bytes; never more than `bytes`
};

std::size_t min_size(std::size_t a, std::size_t b) {
    return a < b ? a : b;
}

} // namespace

std::size_t walk_buffer_size(int width, int height) {
    std::size_t frame_size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Never smaller than a frame's luma plane, as the tool always promised, so a
    // frame size this machine cannot afford fails up front.
    return frame_size > read_block ? frame_size : read_block;
}

void write_report_line(std::FILE *report, long long frame_index, const plane_stats planes[3]) {
    char line[report_line_capacity];
    std::fwrite(line, 1, format_report_line(line, frame_index, planes), report);
}

walk_status compare_sequences(std::FILE *first, std::FILE *second, std::FILE *report, int width,
                              int height, unsigned char *buffer1, unsigned char *buffer2) {
    const std::size_t frame_size =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t chroma_size = frame_size / 4;
    // Odd sizes take frame_size / 4 bytes per chroma plane but compare only the
    // (width / 2) x (height / 2) samples at its front.
    const std::size_t chroma_compared =
        static_cast<std::size_t>(width / 2) * static_cast<std::size_t>(height / 2);
    const plane_layout layout[3] = {
        {frame_size, frame_size},
        {chroma_size, chroma_compared},
        {chroma_size, chroma_compared},
    };

    // A plane of no bytes is never delivered, so no frame can be complete.
    if (chroma_size > 0) {
        const plane_kernel kernel = active_plane_kernel();
        plane_sums sums[3] = {};
        int plane = 0;             // the plane being filled
        std::size_t plane_pos = 0; // bytes of it taken so far
        // 64-bit so that no sequence is long enough to wrap the frame number.
        long long frame_index = 0;
        for (;;) {
            // Both reads are made before either is judged, so both inputs advance alike.
            std::size_t got1 = std::fread(buffer1, 1, read_block, first);
            std::size_t got2 = std::fread(buffer2, 1, read_block, second);
            if (std::ferror(first) || std::ferror(second))
                return walk_read_failed;
            // Only what both inputs delivered can be scored; a plane cut short by
            // either input's end is left unfinished and gets no line.
            const std::size_t available = min_size(got1, got2);
            for (std::size_t pos = 0; pos < available;) {
                const plane_layout &l = layout[plane];
                std::size_t take = min_size(available - pos, l.bytes - plane_pos);
                if (plane_pos < l.compared)
                    kernel(buffer1 + pos, buffer2 + pos, min_size(take, l.compared - plane_pos),
                           &sums[plane]);
                pos += take;
                plane_pos += take;
                if (plane_pos < l.bytes)
                    continue;
                plane_pos = 0;
                if (++plane < 3)
                    continue;
                plane_stats stats[3];
                for (int p = 0; p < 3; ++p) {
                    const auto samples = static_cast<std::int64_t>(layout[p].compared);
                    stats[p] = {psnr_from_sum(sums[p].sum_squared, samples), sums[p].peak};
                    sums[p] = {0, 0};
                }
                write_report_line(report, frame_index++, stats);
                // Stop early on a full disk rather than score the rest of a long sequence.
                if (std::ferror(report))
                    return walk_write_failed;
                plane = 0;
            }
            if (available < read_block)
                break;
        }
    }
    std::fputs("\n\n", report);
    return std::ferror(report) ? walk_write_failed : walk_done;
}
