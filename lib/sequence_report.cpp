// vqmeter's text report, written as one consumer of the walk's per-frame
// records: a line per frame, then the trailer.
#include "input_reader.h"
#include "report_line.h"

#include <vqmeter/sequence_walk.h>

namespace vqmeter {

namespace {

// The report's lines are gathered here and written a few hundred at a time:
// one fwrite per line would cost a tenth more CPU time on the smallest frames.
struct report_writer {
    std::FILE *stream;
    std::size_t length;                    // bytes of `lines` not yet written
    char lines[16 * report_line_capacity]; // at least 16 of the longest lines
};

// Hands the gathered lines to the stream; false once it has failed.
bool write_lines(report_writer *writer) {
    std::fwrite(writer->lines, 1, writer->length, writer->stream);
    writer->length = 0;
    return !std::ferror(writer->stream);
}

// on_frame for the report. A full disk stops the walk rather than let it score
// the rest of a long sequence.
bool write_report_frame(void *context, const frame_record *record) {
    auto *writer = static_cast<report_writer *>(context);
    if (writer->length + report_line_capacity > sizeof writer->lines && !write_lines(writer))
        return false;
    const plane_stats planes[3] = {{record->plane[0].psnr, record->plane[0].ppe},
                                   {record->plane[1].psnr, record->plane[1].ppe},
                                   {record->plane[2].psnr, record->plane[2].ppe}};
    writer->length += format_report_line(writer->lines + writer->length, record->frame, planes);
    return true;
}

// The report after the walk: the lines of every frame handed over (also when
// an input failed after them), then the trailer once every frame is in. A
// stopped walk is a failed write.
walk_status finish_report(walk_status walked, report_writer *writer) {
    if (walked == walk_stopped || !write_lines(writer))
        return walk_write_failed;
    if (walked != walk_done)
        return walked;
    std::fputs("\n\n", writer->stream);
    return std::ferror(writer->stream) ? walk_write_failed : walk_done;
}

} // namespace

void write_report_line(std::FILE *report, long long frame_index, const plane_stats planes[3]) {
    char line[report_line_capacity];
    std::fwrite(line, 1, format_report_line(line, frame_index, planes), report);
}

walk_status compare_sequences(int first, int second, std::FILE *report, int width, int height,
                              unsigned char *buffer1, unsigned char *buffer2) {
    report_writer writer;
    writer.stream = report;
    writer.length = 0;
    const walk_status walked =
        walk_sequences(first, second, width, height, buffer1, buffer2, write_report_frame, &writer);
    return finish_report(walked, &writer);
}

walk_status compare_inputs(input_reader *first, input_reader *second, std::FILE *report, int width,
                           int height) {
    report_writer writer;
    writer.stream = report;
    writer.length = 0;
    return finish_report(walk_inputs(first, second, width, height, write_report_frame, &writer),
                         &writer);
}

} // namespace vqmeter
