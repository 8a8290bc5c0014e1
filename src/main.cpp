// vqmeter: per-frame PSNR and peak error of two raw 8-bit YUV 4:2:0 sequences.
#include "command_line.h"
#include "sequence_walk.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

// Every failure prints one fixed line on standard output and ends with -1.
int fail(const char *message) {
    std::fputs(message, stdout);
    return -1;
}

// Opening the report empties it: when a slip in a script names an input as the
// report, that would destroy the very sequence the run was asked to read.
bool is_same_file(const char *a, const char *b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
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
    std::FILE *first = std::fopen(argv[3], "rb");
    if (!first)
        return fail("Input file not found.\n");
    std::FILE *second = std::fopen(argv[4], "rb");
    if (!second)
        return fail("Input file not found.\n");
    if (is_same_file(argv[5], argv[3]) || is_same_file(argv[5], argv[4]))
        return fail("Couldn't create output file.\n");
    std::FILE *report = std::fopen(argv[5], "w+");
    if (!report)
        return fail("Couldn't create output file.\n");

    const std::size_t buffer_size = walk_buffer_size(width, height);
    auto *buffer1 = static_cast<unsigned char *>(std::malloc(buffer_size));
    if (!buffer1)
        return fail("Memory allocation error.\n");
    auto *buffer2 = static_cast<unsigned char *>(std::malloc(buffer_size));
    if (!buffer2)
        return fail("Memory allocation error.\n");

    walk_status status = compare_sequences(first, second, report, width, height, buffer1, buffer2);
    if (status == walk_read_failed)
        return fail("Couldn't read input file.\n");
    // The report counts as written only once its last bytes reached the file.
    bool written = status == walk_done && std::fflush(report) == 0;
    std::fclose(first);
    std::fclose(second);
    if (std::fclose(report) != 0)
        written = false;
    std::free(buffer1);
    std::free(buffer2);
    if (!written)
        return fail("Couldn't write output file.\n");
    return 0;
}
