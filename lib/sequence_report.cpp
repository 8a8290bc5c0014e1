// vqmeter's text report, written as one consumer of the walk's per-frame
// records: a line per frame, then the trailer.
#include "input_reader.h"
#include "report_line.h"

#include <vqmeter/sequence_walk.h>

namespace vqmeter {

namespace {

// on_frame for the report: `report` is the FILE *.
bool write_report_frame(void *report, const frame_figures *figures) {
    auto *stream = static_cast<std::FILE *>(report);
    const plane_stats planes[3] = {{figures->plane[0].psnr, figures->plane[0].ppe},
                                   {figures->plane[1].psnr, figures->plane[1].ppe},
                                   {figures->plane[2].psnr, figures->plane[2].ppe}};
    write_report_line(stream, figures->frame, planes);
    // Stop early on a full disk rather than score the rest of a long sequence.
    return !std::ferror(stream);
}

// The report after the walk: the trailer once every frame is in, and a
// stopped walk (a failed write) told as the write error it is.
walk_status finish_report(walk_status walked, std::FILE *report) {
    if (walked == walk_stopped)
        return walk_write_failed;
    if (walked != walk_done)
        return walked;
    std::fputs("\n\n", report);
    return std::ferror(report) ? walk_write_failed : walk_done;
}

} // namespace

void write_report_line(std::FILE *report, long long frame_index, const plane_stats planes[3]) {
    char line[report_line_capacity];
    std::fwrite(line, 1, format_report_line(line, frame_index, planes), report);
}

walk_status compare_sequences(int first, int second, std::FILE *report, int width, int height,
                              unsigned char *buffer1, unsigned char *buffer2) {
    return finish_report(
        walk_sequences(first, second, width, height, buffer1, buffer2, write_report_frame, report),
        report);
}

walk_status compare_inputs(input_reader *first, input_reader *second, std::FILE *report, int width,
                           int height) {
    return finish_report(walk_inputs(first, second, width, height, write_report_frame, report),
                         report);
}

} // namespace vqmeter
