// The portable SSIM kernels. Built with -ffp-contract=off like every SSIM
// kernel: a compiler that fused a multiply and an add into one rounding here
// and not in a variant (or the other way round) would make the figures depend
// on the CPU.
#include <vqmeter/ssim_kernels.h>

#include <cstdint>

namespace vqmeter {

namespace {

std::uint64_t word_at(const unsigned char *row, std::size_t column) {
    return static_cast<std::uint64_t>(row[2 * column] | row[2 * column + 1] << 8);
}

} // namespace

void ssim_blocks8_c(const unsigned char *first, std::ptrdiff_t first_stride,
                    const unsigned char *second, std::ptrdiff_t second_stride, std::size_t blocks,
                    const ssim_block_sums *out) {
    for (std::size_t k = 0; k < blocks; ++k) {
        std::uint32_t s1 = 0, s2 = 0, ss = 0, s12 = 0;
        for (int y = 0; y < 4; ++y) {
            const unsigned char *a = first + y * first_stride + 4 * k;
            const unsigned char *b = second + y * second_stride + 4 * k;
            for (int x = 0; x < 4; ++x) {
                s1 += a[x];
                s2 += b[x];
                ss += a[x] * a[x] + b[x] * b[x];
                s12 += a[x] * b[x];
            }
        }
        out->s1[k] = s1;
        out->s2[k] = s2;
        out->ss[k] = ss;
        out->s12[k] = s12;
    }
}

void ssim_blocks16_c(const unsigned char *first, std::ptrdiff_t first_stride,
                     const unsigned char *second, std::ptrdiff_t second_stride, std::size_t blocks,
                     const ssim_block_sums *out) {
    for (std::size_t k = 0; k < blocks; ++k) {
        std::uint64_t s1 = 0, s2 = 0, ss = 0, s12 = 0;
        for (int y = 0; y < 4; ++y) {
            const unsigned char *a = first + y * first_stride;
            const unsigned char *b = second + y * second_stride;
            for (std::size_t x = 4 * k; x < 4 * k + 4; ++x) {
                const std::uint64_t va = word_at(a, x);
                const std::uint64_t vb = word_at(b, x);
                s1 += va;
                s2 += vb;
                ss += va * va + vb * vb;
                s12 += va * vb;
            }
        }
        // Below 2^53, so each converts exactly.
        out->s1[k] = static_cast<double>(s1);
        out->s2[k] = static_cast<double>(s2);
        out->ss[k] = static_cast<double>(ss);
        out->s12[k] = static_cast<double>(s12);
    }
}

void ssim_windows_c(const ssim_block_sums *top, const ssim_block_sums *bottom, std::size_t windows,
                    double c1, double c2, double *out) {
    for (std::size_t k = 0; k < windows; ++k) {
        const double s1 = top->s1[k] + top->s1[k + 1] + (bottom->s1[k] + bottom->s1[k + 1]);
        const double s2 = top->s2[k] + top->s2[k + 1] + (bottom->s2[k] + bottom->s2[k + 1]);
        const double ss = top->ss[k] + top->ss[k + 1] + (bottom->ss[k] + bottom->ss[k + 1]);
        const double s12 = top->s12[k] + top->s12[k + 1] + (bottom->s12[k] + bottom->s12[k + 1]);
        // Exact up to here; each variant rounds the rest in this order.
        const double s1s2 = s1 * s2;
        const double squares = s1 * s1 + s2 * s2;
        const double vars = 64 * ss - squares;
        const double covar = 64 * s12 - s1s2;
        const double numerator = (2 * s1s2 + c1) * (2 * covar + c2);
        const double denominator = (squares + c1) * (vars + c2);
        out[k] = numerator / denominator;
    }
}

} // namespace vqmeter
