// Chooses, once per regular file, whether it is read in blocks or through
// mapped windows, by timing both on the file's own bytes at its first fetch.
//
// Which costs less depends on the machine and on how memory holds the file,
// by a factor of several either way. A copy by read() costs about the same
// everywhere. A mapping skips the copy but pays for every page table entry it
// makes and removes, and for the first touch of each page: little for a file
// in 2 MiB folios (one entry each) on most machines, but on the KVM guests CI
// runs on (AMD EPYC) the first touch of each mapped 4 KiB page costs about
// 1.2 us, for files in small folios and for some in 2 MiB folios alike, and
// reading a decoder's output through mappings takes 4 to 5 times as long as
// read(). So the reader asks the machine it runs on, in CPU time of this
// thread, and maps only where the mapping clearly wins. The mapped reader then
// keeps an eye on what each window costs, since that varies along a file.
#include "bus_error_guard.h"
#include "input_reader.h"

#include <cstdint>
#include <ctime>
#include <sys/mman.h>
#include <unistd.h>

namespace vqmeter {

namespace {

// Samples the choice takes at most, one per window from the file's second on;
// files shorter than one window more are read in blocks without asking: the
// choice would cost more than it could save.
constexpr std::int64_t probe_samples = 3;

// How much cheaper than copying the mapping must be to be chosen: a clear win,
// since what a mapping costs varies more along a file than a copy does.
constexpr double clear_win = 0.75;

// The stride that touches every cache line, as the metric reads them.
constexpr std::size_t line = 64;

volatile std::uint64_t touched; // keeps the touches from being optimised away

// Seconds spent on blocks of a file by each way of reading them.
struct block_costs {
    double copied;   // read() into the buffer, then the lines touched there
    double mapping;  // the block's share of the calls that map and unmap a
                     // window, its page table entries, the first touch of each page
    double streamed; // the lines then touched through the mapping
};

// Times both ways on neighbouring bytes at `offset`: the first block of a
// mapping of `mapped_bytes` there, and the copy of the block after it.
// Neighbours share what makes some memory slower to reach than other memory
// (on a virtual machine, how the host backs it), so that a sample compares the
// two ways and not two places. A mapping costs per call, which a window
// shares out over its blocks, and per page table entry, so one block's entries
// tell as much per byte as a window's (a 2 MiB folio's one entry is charged
// to the block whole, which errs towards blocks). The mapping is as long as
// half a window so that the kernel may map a 2 MiB folio with one entry, as
// it does in the walk.
bool sample_costs(const input_reader *in, std::size_t block, std::size_t mapped_bytes,
                  std::int64_t offset, block_costs *costs) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const auto file_offset = static_cast<off_t>(offset);
    std::uint64_t sum = 0;
    const double start = thread_seconds();
    const ssize_t got = pread(in->fd, in->buffer, block, file_offset + static_cast<off_t>(block));
    if (got != static_cast<ssize_t>(block) || !touch_guarded(in->buffer, block, line, &sum))
        return false;
    const double copy_done = thread_seconds();
    // The calls alone: a mapping with no entry made.
    void *mapped = mmap(nullptr, mapped_bytes, PROT_READ, MAP_PRIVATE, in->fd, file_offset);
    if (mapped == MAP_FAILED)
        return false;
    munmap(mapped, mapped_bytes);
    const double calls_done = thread_seconds();
    mapped = mmap(nullptr, mapped_bytes, PROT_READ, MAP_PRIVATE, in->fd, file_offset);
    if (mapped == MAP_FAILED)
        return false;
    const auto *window = static_cast<const unsigned char *>(mapped);
    // As MAP_POPULATE does for the walk's windows; where the system cannot, the
    // first touches below fault the pages in, which costs more, not less.
    madvise(mapped, block, MADV_POPULATE_READ);
    const double map_done = thread_seconds();
    // A file cut short meanwhile fails the sample rather than the process.
    const bool pages_read = touch_guarded(window, block, page, &sum);
    const double pages_done = thread_seconds();
    const bool lines_read = pages_read && touch_guarded(window, block, line, &sum);
    const double lines_done = thread_seconds();
    munmap(mapped, mapped_bytes);
    const double unmap_done = thread_seconds();
    touched = sum;
    if (!lines_read)
        return false;
    // What mapping the block cost beyond the calls alone: its entries made
    // and removed, and the first touch of each page.
    const double calls = calls_done - copy_done;
    const double entries =
        map_done - calls_done + pages_done - map_done + unmap_done - lines_done - calls;
    const double share = static_cast<double>(block) / static_cast<double>(in->window_bytes);
    costs->copied += copy_done - start;
    costs->mapping += calls * share + (entries > 0 ? entries : 0);
    costs->streamed += lines_done - pages_done;
    return true;
}

} // namespace

double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void choose_file_reading(input_reader *in) {
    in->method = input_file_blocks;
    const std::size_t block = in->block_bytes < in->capacity ? in->block_bytes : in->capacity;
    const auto window = static_cast<std::int64_t>(in->window_bytes);
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (in->start_size < (probe_samples + 1) * window || block == 0 ||
        in->window_bytes < 4 * block || in->window_bytes % (2 * page) != 0)
        return;
    // What happens once per run is not timed: the buffer's pages coming in with
    // the first copy, and the first run of each piece of code the samples use
    // (each page of code costs a fault of its own on first use).
    std::uint64_t sum = 0;
    if (pread(in->fd, in->buffer, block, 0) != static_cast<ssize_t>(block) ||
        !touch_guarded(in->buffer, block, page, &sum) ||
        !touch_guarded(in->buffer, block, line, &sum))
        return;
    touched = sum;
    block_costs costs{0, 0, 0};
    std::int64_t bytes = 0;
    for (std::int64_t sample = 1; sample <= probe_samples; ++sample) {
        if (!sample_costs(in, block, in->window_bytes / 2, sample * window, &costs))
            return;
        bytes += static_cast<std::int64_t>(block);
        // A clear answer needs no more samples: where each page costs a VM
        // exit, one sample is four times over.
        const double mapped = costs.mapping + costs.streamed;
        if (mapped > 2 * costs.copied || costs.copied > 2 * mapped)
            break;
    }
    if (costs.mapping + costs.streamed < clear_win * costs.copied) {
        in->method = input_file_mapped;
        // The mapped reader leaves mapped reading once a window's mapping
        // costs more than this, per byte, beside the copy it saves.
        in->mapping_budget = (costs.copied - costs.streamed) / static_cast<double>(bytes);
    }
}

} // namespace vqmeter
