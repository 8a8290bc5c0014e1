#include "report_figures.h"

#include <cmath>

namespace {

const double peak_squared = 65025.0; // 255 * 255

} // namespace

plane_figures summarise_plane(const std::vector<double> &psnr,
                              const std::vector<unsigned char> &ppe) {
    plane_figures f;
    f.frames = static_cast<long long>(psnr.size());
    // Every printed PSNR is a whole number of millionths of a dB, so summing
    // the counts as integers makes the mean exact however long the report.
    long long millionths_sum = 0;
    long long finite_frames = 0;
    double mse_sum = 0;
    for (long long i = 0; i < f.frames; ++i) {
        const double value = psnr[static_cast<std::size_t>(i)];
        // A plane of no samples has no error to pool and no peak.
        if (std::isnan(value)) {
            ++f.empty_frames;
            continue;
        }
        if (std::isinf(value)) {
            ++f.infinite_frames;
        } else {
            millionths_sum += std::llround(value * 1e6);
            ++finite_frames;
            mse_sum += peak_squared / std::pow(10.0, value / 10.0);
        }
        if (f.psnr_min_frame < 0 || value < f.psnr_min) {
            f.psnr_min = value;
            f.psnr_min_frame = i;
        }
        const int peak = ppe[static_cast<std::size_t>(i)];
        if (peak > f.ppe_max) {
            f.ppe_max = peak;
            f.ppe_max_frame = i;
        }
    }
    const long long scored_frames = f.frames - f.empty_frames;
    f.psnr_mean = finite_frames > 0 ? static_cast<double>(millionths_sum) / 1e6 /
                                          static_cast<double>(finite_frames)
                                    : std::nan("");
    // Identical frames add an MSE of 0, so only an all-identical plane is infinite.
    f.psnr_global =
        scored_frames > 0
            ? 10.0 * std::log10(peak_squared / (mse_sum / static_cast<double>(scored_frames)))
            : std::nan("");
    if (f.psnr_min_frame < 0)
        f.psnr_min = std::nan("");
    return f;
}

double combine_planes(const plane_figures planes[3]) {
    const double y = planes[0].psnr_global;
    const double u = planes[1].psnr_global;
    const double v = planes[2].psnr_global;
    if (std::isinf(y) && std::isinf(u) && std::isinf(v))
        return HUGE_VAL;
    // A weighted mean of an infinite and a finite PSNR would call a sequence
    // with errors identical, so a mix has no combined value.
    if (!std::isfinite(y) || !std::isfinite(u) || !std::isfinite(v))
        return std::nan("");
    return (6.0 * y + u + v) / 8.0;
}

report_figures summarise_report(const report_data &report) {
    report_figures r;
    for (int plane = 0; plane < 3; ++plane)
        r.planes[plane] = summarise_plane(report.psnr[plane], report.ppe[plane]);
    r.psnr_yuv = combine_planes(r.planes);
    return r;
}
