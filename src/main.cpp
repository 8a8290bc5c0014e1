// vqmeter: per-frame PSNR and peak error of two raw 8-bit YUV 4:2:0 sequences.
#include "command_line.h"
#include "plane_buffers.h"
#include "report_file.h"

#include <vqmeter/sequence_walk.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Every failure prints one fixed line on standard output and ends with -1.
int fail(const char *message) {
    std::fputs(message, stdout);
    return -1;
}

int usage() {
    return fail("\nCalculates PSNR and PPE of two YUV files:\nUsage:\n"
                " vqmeter width height imgfile1 imgfile2 outfile\n");
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 6)
        return usage();
    int width = 0;
    int height = 0;
    if (!parse_dimension(argv[1], &width))
        return usage();
    if (!parse_dimension(argv[2], &height))
        return usage();

    // Inputs first: a missing input must never create or empty the report.
    const int first = open(argv[3], O_RDONLY | O_CLOEXEC);
    if (first < 0)
        return fail("Input file not found.\n");
    const int second = open(argv[4], O_RDONLY | O_CLOEXEC);
    if (second < 0)
        return fail("Input file not found.\n");
    // Opening the report empties it: when it is one of the inputs, that would
    // destroy the very sequence the run was asked to read.
    if (report_names_an_input(argv[5], first, second))
        return fail("Couldn't create output file.\n");
    std::FILE *report = open_report(argv[5]);
    if (!report)
        return fail("Couldn't create output file.\n");

    const std::size_t buffer_size = vqmeter::walk_buffer_size(width, height);
    unsigned char *buffer1 = obtain_plane_buffer(buffer_size);
    if (!buffer1)
        return fail("Memory allocation error.\n");
    unsigned char *buffer2 = obtain_plane_buffer(buffer_size);
    if (!buffer2)
        return fail("Memory allocation error.\n");

    const vqmeter::walk_status status =
        vqmeter::compare_sequences(first, second, report, width, height, buffer1, buffer2);
    if (status == vqmeter::walk_read_failed)
        return fail("Couldn't read input file.\n");
    // The report counts as written only once its last bytes reached the file.
    bool written = status == vqmeter::walk_done && std::fflush(report) == 0;
    close(first);
    close(second);
    if (std::fclose(report) != 0)
        written = false;
    release_plane_buffer(buffer1);
    release_plane_buffer(buffer2);
    if (!written)
        return fail("Couldn't write output file.\n");
    return 0;
}
