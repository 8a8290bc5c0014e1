#include <vqmeter/ssim_plane.h>

namespace vqmeter {

ssim_constants ssim_constants_for_bits(int bits) {
    if (bits == 8)
        return {416, 235963};
    const double peak = static_cast<double>((std::int64_t{1} << bits) - 1);
    return {.01 * .01 * peak * peak * 64, .03 * .03 * peak * peak * 64 * 63};
}

int ssim_windows_per_row(int width) {
    return width / 4 > 1 ? width / 4 - 1 : 0;
}

int ssim_window_rows(int height) {
    return ssim_windows_per_row(height);
}

std::int64_t ssim_window_count(int width, int height) {
    return static_cast<std::int64_t>(ssim_windows_per_row(width)) * ssim_window_rows(height);
}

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

void ssim_row_sums(const ssim_kernel_variant &kernels, const ssim_planes &planes,
                   ssim_constants constants, int first_row, int end_row, double *row_sums,
                   ssim_scratch *scratch) {
    const int windows = ssim_windows_per_row(planes.width);
    if (windows == 0 || first_row >= end_row)
        return;
    const std::size_t blocks = static_cast<std::size_t>(windows) + 1;
    // Two rows of block sums (the top and bottom of a window row, used in
    // turn), then one window value per window.
    scratch->values.resize(8 * blocks + static_cast<std::size_t>(windows));
    double *base = scratch->values.data();
    ssim_block_sums rows[2];
    for (int r = 0; r < 2; ++r) {
        double *at = base + 4 * blocks * static_cast<std::size_t>(r);
        rows[r] = {at, at + blocks, at + 2 * blocks, at + 3 * blocks};
    }
    double *values = base + 8 * blocks;
    const ssim_blocks_kernel block_kernel = planes.words ? kernels.blocks16 : kernels.blocks8;

    auto block_row = [&](int row, const ssim_block_sums *out) {
        const std::ptrdiff_t y = 4 * static_cast<std::ptrdiff_t>(row);
        block_kernel(planes.first + y * planes.first_stride, planes.first_stride,
                     planes.second + y * planes.second_stride, planes.second_stride, blocks, out);
    };
    block_row(first_row, &rows[0]);
    for (int row = first_row; row < end_row; ++row) {
        const ssim_block_sums *top = &rows[(row - first_row) % 2];
        const ssim_block_sums *bottom = &rows[(row - first_row + 1) % 2];
        block_row(row + 1, bottom);
        kernels.windows(top, bottom, static_cast<std::size_t>(windows), constants.c1, constants.c2,
                        values);
        row_sums[row - first_row] = sum_in_order(values, static_cast<std::size_t>(windows));
    }
}

} // namespace vqmeter
