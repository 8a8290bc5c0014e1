// Fuzzes every instruction-set variant of the plane kernel this CPU can run
// against the portable reference: arbitrary sample runs, misaligned starts,
// running figures that do not start at zero, and runs fed in two pieces.
//
// Input: a 16-byte header, then the samples (the first half of the rest is the
// first run, the second half the second run).
//   [0]      low 6 bits: offset of the first run from a 64-byte boundary
//   [1]      low 6 bits: offset of the second run
//   [2..6]   starting sum of squares (below 2^38, the largest a plane can give)
//   [7]      starting peak
//   [8..10]  where the run is split into two pieces
//   [11..13] with the top 2 bits of [0] and bits 3, 4 of [13] set, a long run: both
//            runs are tiled from the samples to the length in [11..12] shifted
//            left by [13] % 7 (up to 4 Mi samples, a 2048 x 2048 plane), long
//            enough that the variants must flush their narrow partial sums
#include <vqmeter/plane_kernels.h>

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using vqmeter::accumulate_plane_c;
using vqmeter::plane_kernel_variant;
using vqmeter::plane_kernel_variant_at;
using vqmeter::plane_kernel_variant_count;
using vqmeter::plane_sums;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

const std::size_t header_size = 16;
const std::size_t largest_plane = 2048 * 2048;

std::uint64_t little_endian(const std::uint8_t *bytes, int count) {
    std::uint64_t v = 0;
    for (int i = count - 1; i >= 0; --i)
        v = v << 8 | bytes[i];
    return v;
}

// The metric's definition, as plainly as it can be written.
plane_sums plain_sums(const unsigned char *first, const unsigned char *second, std::size_t count,
                      plane_sums start) {
    for (std::size_t i = 0; i < count; ++i) {
        int d = std::abs(first[i] - second[i]);
        start.sum_squared += static_cast<std::uint64_t>(d) * static_cast<std::uint64_t>(d);
        if (d > start.peak)
            start.peak = d;
    }
    return start;
}

void expect_same(const char *what, const char *variant, plane_sums got, plane_sums want,
                 std::size_t count) {
    if (got.sum_squared == want.sum_squared && got.peak == want.peak)
        return;
    std::fprintf(stderr,
                 "%s, variant %s, %zu samples: sum %llu peak %d, expected sum %llu peak %d\n", what,
                 variant, count, static_cast<unsigned long long>(got.sum_squared), got.peak,
                 static_cast<unsigned long long>(want.sum_squared), want.peak);
    std::abort();
}

// Two 64-byte aligned blocks kept for the whole fuzzing run: fresh
// multi-megabyte allocations for every input would cost more than the kernels.
const std::size_t block_size = largest_plane + 64;
unsigned char *run_block(int which) {
    static unsigned char *blocks[2] = {
        static_cast<unsigned char *>(std::aligned_alloc(64, block_size)),
        static_cast<unsigned char *>(std::aligned_alloc(64, block_size))};
    return blocks[which];
}

// Lays `count` samples, `pattern` repeated as often as needed, into a block at
// `offset` from its start, and poisons the rest of the block so that the
// sanitizer catches any read past the end of the run (and before its start,
// to within the sanitizer's 8-byte granules).
const unsigned char *place_run(unsigned char *block, const std::uint8_t *pattern,
                               std::size_t pattern_size, std::size_t count, std::size_t offset) {
    ASAN_UNPOISON_MEMORY_REGION(block, block_size);
    unsigned char *run = block + offset;
    std::size_t filled = count < pattern_size ? count : pattern_size;
    if (filled > 0)
        std::memcpy(run, pattern, filled);
    for (; filled < count; filled *= 2) // doubling keeps long runs cheap to build
        std::memcpy(run + filled, run, count - filled < filled ? count - filled : filled);
    ASAN_POISON_MEMORY_REGION(block, offset);
    ASAN_POISON_MEMORY_REGION(run + count, block_size - offset - count);
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < header_size)
        return 0;
    const std::uint8_t *header = data;
    const std::uint8_t *samples = data + header_size;
    const std::size_t half = (size - header_size) / 2;
    const bool long_run = (header[0] >> 6) == 3 && (header[13] & 0x18) == 0x18;
    std::size_t count = half;
    if (long_run) {
        if (half == 0)
            return 0;
        count = static_cast<std::size_t>(little_endian(header + 11, 2)) << (header[13] % 7);
        if (count > largest_plane)
            count = largest_plane;
    }
    const plane_sums start = {little_endian(header + 2, 5) & ((std::uint64_t{1} << 38) - 1),
                              header[7]};
    const std::size_t split = count == 0 ? 0 : little_endian(header + 8, 3) % (count + 1);

    const unsigned char *first = place_run(run_block(0), samples, half, count, header[0] & 63);
    const unsigned char *second =
        place_run(run_block(1), samples + half, half, count, header[1] & 63);

    plane_sums reference = start;
    if (!long_run) {
        accumulate_plane_c(first, second, count, &reference);
        expect_same("reference against plain loop", "c", reference,
                    plain_sums(first, second, count, start), count);
    } else {
        // Long runs repeat the samples with period `half`, so the reference only
        // needs one period and the tail; scoring millions of samples with it
        // would slow the fuzzer down a hundredfold.
        plane_sums period = {0, 0};
        plane_sums tail = {0, 0};
        accumulate_plane_c(samples, samples + half, half, &period);
        accumulate_plane_c(samples, samples + half, count % half, &tail);
        reference.sum_squared += (count / half) * period.sum_squared + tail.sum_squared;
        if (count >= half && period.peak > reference.peak)
            reference.peak = period.peak;
        if (tail.peak > reference.peak)
            reference.peak = tail.peak;
    }

    for (std::size_t v = 0; v < plane_kernel_variant_count(); ++v) {
        const plane_kernel_variant variant = plane_kernel_variant_at(v);
        if (!variant.runnable)
            continue;
        if (long_run && variant.kernel == accumulate_plane_c)
            continue; // the reference itself, checked on short runs
        plane_sums whole = start;
        variant.kernel(first, second, count, &whole);
        expect_same("whole run", variant.name, whole, reference, count);
        // Two pieces, the second carrying on from the first's figures.
        plane_sums pieces = start;
        variant.kernel(first, second, split, &pieces);
        variant.kernel(first + split, second + split, count - split, &pieces);
        expect_same("run in two pieces", variant.name, pieces, reference, count);
    }
    return 0;
}
