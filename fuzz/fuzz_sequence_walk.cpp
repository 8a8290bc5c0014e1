// Fuzzes the sequence walk on real inputs, through each of its readers: two
// arbitrary byte streams as the inputs, each a file (read through mapped
// windows of a few pages or in blocks of odd sizes, so that planes straddle
// them) or a pipe fed by a thread in chunks of its own size; small frame
// dimensions; and the report checked byte for byte against a deliberately
// simple walk written here from the tool's documented behaviour.
//
// Input: a 6-byte header, then the stream bytes.
//   [0], [1]  width and height, 0..24 (16..255 for long streams)
//   [2]       % 3: how the two inputs come from the stream bytes: 0 splits them
//             at the cut (both arbitrary), 1 makes the second input a prefix of
//             the first and 2 the first a prefix of the second (identical
//             planes, with either input ending anywhere);
//             / 3 % 4: which inputs are pipes (bit 0 the first, bit 1 the second);
//             / 12 % 8: mapped windows of 1 + that many pages, and a feeding
//             thread's chunks of 1 + 997 times that many bytes (4097 times
//             1 + that many for long streams)
//             / 96 % 2: files through mapped windows (0) or in blocks of the
//             feeding thread's chunk size (1)
//   [3], [5]  the cut: [3] / 255 of the stream bytes, plus [5]
//   [4]       with its top 4 bits set, long streams: the stream bytes repeated
//             2^([4] % 13) times, up to 1.5 MiB, so that the walk must carry
//             frames and partial planes across however it reads its inputs
#include "input_reader.h"

#include <vqmeter/sequence_walk.h>

#include <fcntl.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

using vqmeter::compare_inputs;
using vqmeter::finish_input;
using vqmeter::input_reader;
using vqmeter::start_input;
using vqmeter::walk_buffer_size;
using vqmeter::walk_done;
using vqmeter::walk_status;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

const std::size_t longest_stream = 3 << 19; // 1.5 MiB

// One input's bytes; the two inputs may share bytes.
struct input_bytes {
    unsigned char *data;
    std::size_t size;
};

// Walks two whole inputs held in memory: a frame gets its line only when both
// inputs hold all three of its planes, and a plane of 0 bytes counts as missing.
std::string reference_report(input_bytes a, input_bytes b, int width, int height) {
    const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t plane_bytes[3] = {luma, luma / 4, luma / 4};
    const long long compared[3] = {static_cast<long long>(width) * height,
                                   static_cast<long long>(width / 2) * (height / 2),
                                   static_cast<long long>(width / 2) * (height / 2)};
    std::string report;
    std::size_t at = 0;
    for (long long frame = 0;; ++frame) {
        double psnr[3];
        int ppe[3];
        for (int p = 0; p < 3; ++p) {
            const std::size_t n = plane_bytes[p];
            if (n == 0 || at + n > a.size || at + n > b.size)
                return report + "\n\n";
            long long sum = 0;
            int peak = 0;
            for (long long i = 0; i < compared[p]; ++i) {
                int d = std::abs(a.data[at + i] - b.data[at + i]);
                sum += d * d;
                peak = d > peak ? d : peak;
            }
            double mse = static_cast<double>(sum) / static_cast<double>(compared[p]);
            psnr[p] = 10.0 * std::log10(65025.0 / mse);
            ppe[p] = peak;
            at += n;
        }
        char line[128];
        std::snprintf(line, sizeof line, "%3lld: %9.6f %9.6f %9.6f  %d %d %d\n", frame, psnr[0],
                      psnr[1], psnr[2], ppe[0], ppe[1], ppe[2]);
        report += line;
    }
}

// A regular file in memory holding `input`, read from its start.
int file_holding(input_bytes input) {
    const int fd = memfd_create("walk_input", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    for (std::size_t done = 0; done < input.size;) {
        const ssize_t wrote = write(fd, input.data + done, input.size - done);
        if (wrote <= 0)
            std::abort();
        done += static_cast<std::size_t>(wrote);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// The read end of a pipe that `feeder` fills with `input`, `chunk` bytes per
// write, and closes. The walk may stop reading before the end: the feeder then
// sees EPIPE (SIGPIPE is ignored) and stops.
int pipe_feeding(input_bytes input, std::size_t chunk, std::thread *feeder) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        std::abort();
    const int write_end = ends[1];
    *feeder = std::thread([input, chunk, write_end]() {
        for (std::size_t done = 0; done < input.size;) {
            const std::size_t n = std::min(chunk, input.size - done);
            const ssize_t wrote = write(write_end, input.data + done, n);
            if (wrote <= 0)
                break;
            done += static_cast<std::size_t>(wrote);
        }
        close(write_end);
    });
    return ends[0];
}

// One of the walk's two buffers, of exactly `size` usable bytes: the rest of a
// block kept across inputs is poisoned, so the sanitizer catches any access
// beyond the buffer. (A fresh large allocation for every input would cost more
// than the walk itself.) The contents are reset so that a finding reproduces.
unsigned char *walk_buffer(int which, std::size_t size) {
    static unsigned char *blocks[2];
    static std::size_t capacity[2];
    if (capacity[which] < size) {
        std::free(blocks[which]);
        blocks[which] = static_cast<unsigned char *>(std::malloc(size));
        capacity[which] = size;
    }
    ASAN_UNPOISON_MEMORY_REGION(blocks[which], capacity[which]);
    std::memset(blocks[which], 0xbe, size);
    ASAN_POISON_MEMORY_REGION(blocks[which] + size, capacity[which] - size);
    return blocks[which];
}

[[noreturn]] void mismatch(const char *what, int width, int height, const std::string &got,
                           const std::string &want) {
    std::fprintf(stderr, "%s for %d x %d\n--- walk:\n%s--- reference:\n%s---\n", what, width,
                 height, got.c_str(), want.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 6)
        return 0;
    const bool long_streams = (data[4] & 0xf0) == 0xf0;
    // Long streams keep frames of at least 16 x 16, so that a report stays short
    // enough to build for every input.
    const int width = long_streams ? 16 + data[0] % 240 : data[0] % 25;
    const int height = long_streams ? 16 + data[1] % 240 : data[1] % 25;
    // Kept across inputs, like the walk's buffers, to spare large allocations.
    static std::vector<unsigned char> stream;
    stream.assign(data + 6, data + size);
    if (long_streams && !stream.empty()) {
        const std::size_t length = std::min(stream.size() << (data[4] % 13), longest_stream);
        stream.reserve(length);
        while (stream.size() < length) { // doubling: each copy takes from the front
            const std::size_t had = stream.size();
            const std::size_t more = std::min(had, length - had);
            stream.resize(had + more);
            std::memcpy(stream.data() + had, stream.data(), more);
        }
    }
    const std::size_t total = stream.size();
    std::size_t cut = total * data[3] / 255 + data[5];
    cut = cut < total ? cut : total;
    input_bytes first = {stream.data(), total};
    input_bytes second = {stream.data(), total};
    switch (data[2] % 3) {
    case 0:
        first.size = cut;
        second = {stream.data() + cut, total - cut};
        break;
    case 1:
        second.size = cut;
        break;
    default:
        first.size = cut;
        break;
    }
    const std::string want = reference_report(first, second, width, height);

    static const bool pipes_may_break = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipes_may_break;
    const int pipes = data[2] / 3 % 4;
    const int pages = 1 + data[2] / 12 % 8;
    // Long streams in chunks of a few bytes would take the fuzzer's time in
    // system calls; they are fed in odd sizes of a few KiB instead.
    const std::size_t chunk = long_streams ? 4097 * static_cast<std::size_t>(pages)
                                           : 1 + 997 * static_cast<std::size_t>(pages - 1);
    std::thread feeders[2];
    const int fd1 = pipes & 1 ? pipe_feeding(first, chunk, &feeders[0]) : file_holding(first);
    const int fd2 = pipes & 2 ? pipe_feeding(second, chunk, &feeders[1]) : file_holding(second);
    char *report_text = nullptr;
    std::size_t report_size = 0;
    std::FILE *report = open_memstream(&report_text, &report_size);
    if (!report)
        std::abort();
    const std::size_t buffer_size = walk_buffer_size(width, height);
    input_reader in1;
    input_reader in2;
    start_input(&in1, fd1, walk_buffer(0, buffer_size), buffer_size);
    start_input(&in2, fd2, walk_buffer(1, buffer_size), buffer_size);
    const bool in_blocks = data[2] / 96 % 2 == 1;
    for (input_reader *in : {&in1, &in2}) {
        if (in->method == vqmeter::input_stream)
            continue;
        in->method = in_blocks ? vqmeter::input_file_blocks : vqmeter::input_file_mapped;
        in->window_bytes = static_cast<std::size_t>(pages) * 4096;
        in->block_bytes = chunk;
    }
    const walk_status status = compare_inputs(&in1, &in2, report, width, height);
    finish_input(&in1);
    finish_input(&in2);
    close(fd1);
    close(fd2);
    for (std::thread &feeder : feeders)
        if (feeder.joinable())
            feeder.join();
    std::fclose(report);
    const std::string got(report_text, report_size);
    std::free(report_text);

    if (status != walk_done)
        mismatch("walk did not finish cleanly", width, height, got, want);
    if (got != want)
        mismatch("report differs", width, height, got, want);
    return 0;
}
