// Fuzzes every instruction-set variant of the SSIM kernels this CPU can run
// against the portable reference, and the reference against SSIM's block sums
// taken straight from the samples: arbitrary samples (8-bit, or 16-bit words
// of any value), misaligned planes, awkward row strides and block counts.
//
// Input: an 8-byte header, then the samples (the first half of the rest
// tiles the first plane, the second half the second plane).
//   [0]  bit 0: 16-bit words rather than bytes; bits 2..7: the first plane's
//        offset from a 64-byte boundary
//   [1]  low 6 bits: the second plane's offset
//   [2]  blocks in a row, modulo 72
//   [3]  bytes of padding after each row of the first plane, modulo 64
//   [4]  the same for the second plane
//   [5]  the depth whose constants the windows use: 8, 10, 12 or 16 (modulo 4)
//   [6]  with bit 0 set, the samples' words are masked to 10 bits, so that the
//        variants' narrow integer path is taken (with a few wide words where
//        [7] says)
//   [7]  every [7]-th word is left whole (0: none)
#include <vqmeter/ssim_kernels.h>
#include <vqmeter/ssim_plane.h>

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using vqmeter::ssim_block_sums;
using vqmeter::ssim_kernel_variant;
using vqmeter::ssim_kernel_variant_at;
using vqmeter::ssim_kernel_variant_count;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

const std::size_t header_size = 8;
const std::size_t most_blocks = 71;
const int rows = 8; // two rows of blocks, for one row of windows

// One plane placed `offset` bytes into a 64-byte aligned block of its own,
// the rest of which is poisoned, so that the sanitizer catches a read before
// or after it (to within its 8-byte granules).
struct placed_plane {
    unsigned char *block = nullptr;
    std::size_t block_size = 0;
    const unsigned char *start = nullptr;
};

const std::size_t plane_room = 64 + rows * (most_blocks * 8 + 64);

unsigned char *plane_block(int which) {
    static unsigned char *blocks[2] = {
        static_cast<unsigned char *>(std::aligned_alloc(64, plane_room + 64)),
        static_cast<unsigned char *>(std::aligned_alloc(64, plane_room + 64))};
    return blocks[which];
}

const unsigned char *place(int which, const std::uint8_t *pattern, std::size_t pattern_size,
                           std::size_t offset, std::size_t bytes) {
    unsigned char *block = plane_block(which);
    ASAN_UNPOISON_MEMORY_REGION(block, plane_room + 64);
    unsigned char *start = block + offset;
    for (std::size_t i = 0; i < bytes; ++i)
        start[i] = pattern_size ? pattern[i % pattern_size] : 0;
    ASAN_POISON_MEMORY_REGION(block, offset);
    ASAN_POISON_MEMORY_REGION(start + bytes, plane_room + 64 - offset - bytes);
    return start;
}

std::uint64_t sample(const unsigned char *row, std::size_t x, bool words) {
    return words ? static_cast<std::uint64_t>(row[2 * x] | row[2 * x + 1] << 8) : row[x];
}

struct row_sums {
    std::vector<double> storage;
    ssim_block_sums sums{};
    explicit row_sums(std::size_t blocks) : storage(4 * blocks, -1) {
        double *at = storage.data();
        sums = {at, at + blocks, at + 2 * blocks, at + 3 * blocks};
    }
};

void fail(const char *what, const char *variant, std::size_t blocks, bool words) {
    std::fprintf(stderr, "%s, variant %s, %zu blocks of %s samples\n", what, variant, blocks,
                 words ? "16-bit" : "8-bit");
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < header_size)
        return 0;
    const bool words = (data[0] & 1) != 0;
    const std::size_t sample_size = words ? 2 : 1;
    const std::size_t blocks = data[2] % (most_blocks + 1);
    const std::ptrdiff_t first_stride =
        static_cast<std::ptrdiff_t>(blocks * 4 * sample_size + data[3] % 64);
    const std::ptrdiff_t second_stride =
        static_cast<std::ptrdiff_t>(blocks * 4 * sample_size + data[4] % 64);
    const int depths[] = {8, 10, 12, 16};
    const vqmeter::ssim_constants constants = vqmeter::ssim_constants_for_bits(depths[data[5] % 4]);

    // The samples, with the narrow masking of [6] and [7] applied to words.
    std::vector<std::uint8_t> samples(data + header_size, data + size);
    if (words && (data[6] & 1)) {
        for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
            if (data[7] == 0 || (i / 2) % data[7] != 0)
                samples[i + 1] &= 3;
    }
    const std::size_t half = samples.size() / 2;
    // The last row ends right after its last block's samples: no padding after it.
    const std::size_t first_bytes =
        static_cast<std::size_t>(first_stride) * (rows - 1) + blocks * 4 * sample_size;
    const std::size_t second_bytes =
        static_cast<std::size_t>(second_stride) * (rows - 1) + blocks * 4 * sample_size;
    const unsigned char *first = place(0, samples.data(), half, (data[0] >> 2) % 64, first_bytes);
    const unsigned char *second =
        place(1, samples.data() + half, samples.size() - half, data[1] % 64, second_bytes);

    const ssim_kernel_variant reference = ssim_kernel_variant_at(0);
    row_sums top(blocks), bottom(blocks);
    for (int band = 0; band < 2; ++band) {
        row_sums &out = band == 0 ? top : bottom;
        const unsigned char *a = first + 4 * band * first_stride;
        const unsigned char *b = second + 4 * band * second_stride;
        (words ? reference.blocks16 : reference.blocks8)(a, first_stride, b, second_stride, blocks,
                                                         &out.sums);
        for (std::size_t k = 0; k < blocks; ++k) {
            std::uint64_t s1 = 0, s2 = 0, ss = 0, s12 = 0;
            for (int y = 0; y < 4; ++y) {
                for (std::size_t x = 4 * k; x < 4 * k + 4; ++x) {
                    const std::uint64_t va = sample(a + y * first_stride, x, words);
                    const std::uint64_t vb = sample(b + y * second_stride, x, words);
                    s1 += va;
                    s2 += vb;
                    ss += va * va + vb * vb;
                    s12 += va * vb;
                }
            }
            if (out.sums.s1[k] != static_cast<double>(s1) ||
                out.sums.s2[k] != static_cast<double>(s2) ||
                out.sums.ss[k] != static_cast<double>(ss) ||
                out.sums.s12[k] != static_cast<double>(s12))
                fail("reference blocks against their samples", "c", blocks, words);
        }
    }
    const std::size_t windows = blocks > 0 ? blocks - 1 : 0;
    std::vector<double> want(windows);
    reference.windows(&top.sums, &bottom.sums, windows, constants.c1, constants.c2, want.data());

    for (std::size_t v = 1; v < ssim_kernel_variant_count(); ++v) {
        const ssim_kernel_variant variant = ssim_kernel_variant_at(v);
        if (!variant.runnable)
            continue;
        for (int band = 0; band < 2; ++band) {
            row_sums got(blocks);
            (words ? variant.blocks16 : variant.blocks8)(
                first + 4 * band * first_stride, first_stride, second + 4 * band * second_stride,
                second_stride, blocks, &got.sums);
            const row_sums &expected = band == 0 ? top : bottom;
            if (blocks > 0 && std::memcmp(got.storage.data(), expected.storage.data(),
                                          got.storage.size() * sizeof(double)) != 0)
                fail("blocks against the reference", variant.name, blocks, words);
        }
        std::vector<double> got(windows);
        variant.windows(&top.sums, &bottom.sums, windows, constants.c1, constants.c2, got.data());
        if (windows > 0 && std::memcmp(got.data(), want.data(), windows * sizeof(double)) != 0)
            fail("windows against the reference", variant.name, blocks, words);
    }
    return 0;
}
