// Prints the records walk_sequences hands over, one line per frame, for
// frame_records_check.py to hold against numpy and vqmeter's report:
//   FRAME then, for Y, U and V: SUM_SQUARED SAMPLES PSNR PPE
// with each PSNR in C's hexadecimal notation ("%a"), which keeps every bit.
// Exit status: 0 when the walk is done, 1 when an input cannot be read, 2 on
// bad arguments.
#include <vqmeter/sequence_walk.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

bool print_record(void *out, const vqmeter::frame_record *record) {
    auto *stream = static_cast<std::FILE *>(out);
    std::fprintf(stream, "%lld", static_cast<long long>(record->frame));
    for (const vqmeter::plane_record &p : record->plane)
        std::fprintf(stream, " %llu %lld %a %d", static_cast<unsigned long long>(p.sum_squared),
                     static_cast<long long>(p.samples), p.psnr, p.ppe);
    std::fputc('\n', stream);
    return !std::ferror(stream);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5)
        return 2;
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const int first = open(argv[3], O_RDONLY | O_CLOEXEC);
    const int second = open(argv[4], O_RDONLY | O_CLOEXEC);
    if (width <= 0 || height <= 0 || first < 0 || second < 0)
        return 2;
    std::vector<unsigned char> buffer1(vqmeter::walk_buffer_size(width, height));
    std::vector<unsigned char> buffer2(buffer1.size());
    const vqmeter::walk_status status = vqmeter::walk_sequences(
        first, second, width, height, buffer1.data(), buffer2.data(), print_record, stdout);
    close(first);
    close(second);
    return status == vqmeter::walk_done ? 0 : 1;
}
