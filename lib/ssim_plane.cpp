/*
 * Turns a plane, given band by band, into a mean SSIM. ssim_start sizes the storage for one plane,
 * then ssim_add_band takes bands of four rows in order. Each band's 4x4 block sums go into one of
 * two storage rows used in turn. From the second band on, windows join that band's blocks with the
 * previous band's. ssim_mean divides the summed window values by the window count.
 */
#include <vqmeter/ssim_plane.h>

#include <cmath>

namespace vqmeter {

ssim_constants ssim_constants_for_bits(int bits) {
    if (bits == 8)
        return {416, 235963};
    const auto peak = static_cast<double>((std::int64_t{1} << bits) - 1);
    // Scales with the square of the peak, e.g. 10 bits: peak 1023 gives c1 = 0.0001 * 1023^2 * 64,
    // about 6698.
    return {.01 * .01 * peak * peak * 64, .03 * .03 * peak * peak * 64 * 63};
}

int ssim_windows_per_row(int width) {
    // One window spans two adjacent blocks of 4, so width 16 (4 blocks) gives 3 windows; below 8
    // columns there are none.
    return width / 4 > 1 ? width / 4 - 1 : 0;
}

int ssim_window_rows(int height) {
    return ssim_windows_per_row(height);
}

std::int64_t ssim_window_count(int width, int height) {
    return static_cast<std::int64_t>(ssim_windows_per_row(width)) * ssim_window_rows(height);
}

// Four running lanes in a fixed order, e.g. count 6 puts values 4 and 5 into lanes 0 and 1, so the
// total does not depend on which kernel made the values.
double sum_in_order(const double *values, std::size_t count) {
    double partial[4] = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4)
        for (std::size_t k = 0; k < 4; ++k)
            partial[k] += values[i + k];
    for (std::size_t k = 0; i < count; ++i, ++k)
        partial[k] += values[i];
    return (partial[0] + partial[1]) + (partial[2] + partial[3]);
}

namespace {

std::size_t blocks_per_row(const ssim_accumulator &acc) {
    return static_cast<std::size_t>(acc.windows_per_row) + 1;
}

// The block sums of band `index`: the two rows of storage are used in turn.
ssim_block_sums block_row(ssim_accumulator *acc, std::int64_t index) {
    const std::size_t blocks = blocks_per_row(*acc);
    // Even bands use the first 4 * blocks doubles, odd bands the next; each holds the s1, s2, ss
    // and s12 arrays one after another.
    double *at = acc->storage.data() + 4 * blocks * static_cast<std::size_t>(index % 2);
    return {at, at + blocks, at + 2 * blocks, at + 3 * blocks};
}

} // namespace

void ssim_start(ssim_accumulator *acc, int width) {
    acc->windows_per_row = ssim_windows_per_row(width);
    acc->bands = 0;
    acc->sum = 0;
    acc->windows = 0;
    // Two band rows of four sums each, plus one row for the window values that ssim_add_band
    // writes at offset 8 * blocks.
    if (acc->windows_per_row > 0)
        acc->storage.resize(9 * blocks_per_row(*acc));
}

void ssim_add_band(const ssim_kernel_variant &kernels, ssim_accumulator *acc, const ssim_band &band,
                   ssim_constants constants) {
    if (acc->windows_per_row == 0)
        return;
    const ssim_block_sums bottom = block_row(acc, acc->bands);
    (band.words ? kernels.blocks16 : kernels.blocks8)(band.first, band.first_stride, band.second,
                                                      band.second_stride, blocks_per_row(*acc),
                                                      &bottom);
    if (acc->bands++ == 0)
        return; // a window needs the band below this one too
    // After the increment, bands % 2 selects the other row, which holds the previous band's sums.
    const ssim_block_sums top = block_row(acc, acc->bands);
    const auto windows = static_cast<std::size_t>(acc->windows_per_row);
    double *values = acc->storage.data() + 8 * blocks_per_row(*acc);
    kernels.windows(&top, &bottom, windows, constants.c1, constants.c2, values);
    acc->sum += sum_in_order(values, windows);
    acc->windows += acc->windows_per_row;
}

double ssim_mean(const ssim_accumulator &acc) {
    return acc.windows > 0 ? acc.sum / static_cast<double>(acc.windows) : std::nan("");
}

} // namespace vqmeter
