/*
 * Pools per-frame PSNR, PPE and SSIM into per-plane and per-report figures in a single pass.
 * add_plane_frame and add_report_frame fold each frame into accumulators: exact millionth sums,
 * MSE and reciprocal sums, counts and extremes. finish_plane and finish_report turn those into
 * means, global PSNR, harmonic mean and pooled PSNR. summarise_plane and summarise_report drive
 * the same path over whole columns. Frames must be added in order for the extremes to name their
 * first frame.
 */
#include "report_figures.h"

#include <cmath>

namespace {

const double peak_squared = 65025.0; // 255 * 255
// millionths_low is kept below this; every time it reaches 2^62, millionths_high gains one.
const unsigned long long carry_unit = 1ULL << 62;

// The exact sum as a double: below 2^53 the conversion is exact and the
// arithmetic is that of the plain sum; above, long double keeps 64 bits.
double millionths_mean(const plane_accumulator &acc) {
    const double frames = static_cast<double>(acc.finite_frames);
    // Once any inexact PSNR has been summed, the exact part is converted to dB and added to that
    // long double sum before dividing.
    if (acc.inexact_sum != 0) {
        const long double exact = static_cast<long double>(acc.millionths_high) * carry_unit +
                                  static_cast<long double>(acc.millionths_low);
        return static_cast<double>((exact / 1e6L + acc.inexact_sum) /
                                   static_cast<long double>(acc.finite_frames));
    }
    // 100 frames of 40.123456 dB sum to 4,012,345,600 millionths, below 2^53, giving a mean of
    // 40.123456.
    if (acc.millionths_high == 0 && acc.millionths_low < (1ULL << 53))
        return static_cast<double>(acc.millionths_low) / 1e6 / frames;
    const long double sum = static_cast<long double>(acc.millionths_high) * carry_unit +
                            static_cast<long double>(acc.millionths_low);
    return static_cast<double>(sum / 1e6L / static_cast<long double>(acc.finite_frames));
}

} // namespace

// Every frame counts in frames. A NaN PSNR counts as empty and stops there. An infinite one counts
// as infinite and adds nothing to the sums, yet still takes part in the extremes below.
void add_plane_frame(plane_accumulator *acc, long long frame, double psnr, long long millionths,
                     int ppe, bool exact) {
    plane_figures &f = acc->figures;
    ++f.frames;
    // A plane of no samples has no error to pool and no peak.
    if (std::isnan(psnr)) {
        ++f.empty_frames;
        return;
    }
    if (std::isinf(psnr)) {
        ++f.infinite_frames;
    } else {
        if (exact) {
            // A single subtraction restores the bound as long as one frame's millionths stay below
            // 2^62.
            acc->millionths_low += static_cast<unsigned long long>(millionths);
            if (acc->millionths_low >= carry_unit) {
                acc->millionths_low -= carry_unit;
                ++acc->millionths_high;
            }
        } else {
            acc->inexact_sum += psnr;
        }
        ++acc->finite_frames;
        // MSE recovered from PSNR: 40 dB gives 65025 / 10^4 = 6.5025.
        acc->mse_sum += peak_squared / std::pow(10.0, psnr / 10.0);
        acc->reciprocal_sum += 1.0 / (psnr + 1.0);
    }
    // The frame < 0 test seeds the first value; strict comparisons keep the earliest frame among
    // ties.
    if (f.psnr_min_frame < 0 || psnr < f.psnr_min) {
        f.psnr_min = psnr;
        f.psnr_min_frame = frame;
    }
    if (f.psnr_max_frame < 0 || psnr > f.psnr_max) {
        f.psnr_max = psnr;
        f.psnr_max_frame = frame;
    }
    // An unknown PPE of -1 never exceeds the initial -1, so ppe_max stays -1 when no frame gives
    // one.
    if (ppe > f.ppe_max) {
        f.ppe_max = ppe;
        f.ppe_max_frame = frame;
    }
}

plane_figures finish_plane(const plane_accumulator &acc) {
    plane_figures f = acc.figures;
    // A 30 dB frame (MSE 65.025) and an identical one average to 32.5125, giving a global 33.01
    // dB.
    const long long scored_frames = f.frames - f.empty_frames;
    f.psnr_mean = acc.finite_frames > 0 ? millionths_mean(acc) : std::nan("");
    // Identical frames add an MSE of 0, so only an all-identical plane is infinite.
    f.psnr_global =
        scored_frames > 0
            ? 10.0 * std::log10(peak_squared / (acc.mse_sum / static_cast<double>(scored_frames)))
            : std::nan("");
    // When every frame was empty the extremes were never set, so they become NaN rather than the
    // default 0.
    if (f.psnr_min_frame < 0)
        f.psnr_min = std::nan("");
    if (f.psnr_max_frame < 0)
        f.psnr_max = std::nan("");
    // PSNRs of 30 and 40 give 2 / (1/31 + 1/41) - 1 = 34.31.
    f.psnr_hmean = acc.finite_frames > 0
                       ? static_cast<double>(acc.finite_frames) / acc.reciprocal_sum - 1.0
                       : std::nan("");
    return f;
}

void add_report_frame(report_accumulator *acc, const frame_line &line) {
    ++acc->frames;
    // Planes get a frame only when the line carries PSNR; a missing PPE goes in as -1. The frame
    // count grows either way.
    for (int plane = 0; plane < 3 && line.has_psnr; ++plane)
        add_plane_frame(&acc->planes[plane], line.frame, line.psnr[plane], line.millionths[plane],
                        line.has_ppe ? line.ppe[plane] : -1, line.exact);
    if (!std::isnan(line.avg_relative_mse)) {
        acc->avg_relative_sum += line.avg_relative_mse;
        ++acc->avg_frames;
    }
    // The four slots are Y, U, V and all; a NaN SSIM leaves its slot untouched.
    for (int k = 0; k < 4; ++k) {
        const double v = line.ssim[k];
        if (std::isnan(v))
            continue;
        acc->ssim_sum[k] += v;
        if (acc->ssim_min_frame[k] < 0 || v < acc->ssim_min[k]) {
            acc->ssim_min[k] = v;
            acc->ssim_min_frame[k] = line.frame;
        }
        ++acc->ssim_frames[k];
    }
}

// A per-frame relative MSE overrides the pooled value: a mean of 0.0001 gives 40 dB, and a sum of
// 0 is infinite. Otherwise a reading with PSNR pools the planes by its weights.
report_figures finish_report(const report_accumulator &acc, const report_reading &reading) {
    report_figures r = finish_report(acc);
    if (acc.avg_frames > 0)
        r.psnr_avg =
            acc.avg_relative_sum == 0
                ? HUGE_VAL
                : -10.0 * std::log10(acc.avg_relative_sum / static_cast<double>(acc.avg_frames));
    else if (reading.has_psnr)
        r.psnr_avg = pool_planes(acc, reading.weights);
    return r;
}

// SSIM slots with no frames keep their NaN defaults.
report_figures finish_report(const report_accumulator &acc) {
    report_figures r;
    for (int plane = 0; plane < 3; ++plane)
        r.planes[plane] = finish_plane(acc.planes[plane]);
    r.psnr_yuv = combine_planes(r.planes);
    r.psnr_avg = pool_planes(acc);
    for (int k = 0; k < 4; ++k) {
        if (acc.ssim_frames[k] == 0)
            continue;
        const double mean = acc.ssim_sum[k] / static_cast<double>(acc.ssim_frames[k]);
        if (k < 3)
            r.ssim_mean[k] = mean;
        else
            r.ssim_all_mean = mean;
        r.ssim_min[k] = acc.ssim_min[k];
        r.ssim_min_frame[k] = acc.ssim_min_frame[k];
    }
    return r;
}

// ppe needs at least as many entries as psnr. Non-finite values get 0 millionths, which
// add_plane_frame does not use.
plane_figures summarise_plane(const std::vector<double> &psnr,
                              const std::vector<unsigned char> &ppe) {
    plane_accumulator acc;
    for (std::size_t i = 0; i < psnr.size(); ++i) {
        const double value = psnr[i];
        const long long millionths = std::isfinite(value) ? std::llround(value * 1e6) : 0;
        add_plane_frame(&acc, static_cast<long long>(i), value, millionths, ppe[i]);
    }
    return finish_plane(acc);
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
    // 40, 45 and 45 dB give (240 + 45 + 45) / 8 = 41.25.
    return (6.0 * y + u + v) / 8.0;
}

double pool_planes(const report_accumulator &acc, const double plane_weights[3]) {
    // The frame count comes from the Y plane.
    const long long frames = acc.planes[0].figures.frames;
    if (frames == 0)
        return std::nan("");
    // Each frame's MSE over its samples is (4 Y + U + V) / 6 of its planes'
    // MSEs (Y alone when the chroma planes are empty), and the mean of that
    // over the frames is the same pooling of the planes' MSE sums.
    const bool chroma_empty = acc.planes[1].figures.empty_frames > 0;
    const double given[3] = {plane_weights ? plane_weights[0] : 4.0,
                             plane_weights ? plane_weights[1] : 1.0,
                             plane_weights ? plane_weights[2] : 1.0};
    if (given[0] == 0)
        return std::nan(""); // the source does not say how its planes weigh
    const double weights[3] = {given[0], chroma_empty ? 0.0 : given[1],
                               chroma_empty ? 0.0 : given[2]};
    double weighted_sum = 0;
    double weight = 0;
    for (int plane = 0; plane < 3; ++plane) {
        weighted_sum += weights[plane] * acc.planes[plane].mse_sum;
        weight += weights[plane];
    }
    // Y, U and V MSE sums of 40, 10 and 10 over 10 frames give (160 + 10 + 10) / 6 / 10 = 3, so 10
    // log10(21675) = 43.36 dB. A mean MSE of 0 gives infinity.
    const double mean_mse = weighted_sum / weight / static_cast<double>(frames);
    return 10.0 * std::log10(peak_squared / mean_mse);
}

report_figures summarise_report(const report_data &report) {
    report_accumulator acc;
    // Each of psnr[1], psnr[2] and the three ppe columns needs as many entries as psnr[0].
    for (std::size_t i = 0; i < report.psnr[0].size(); ++i) {
        frame_line line;
        line.frame = static_cast<long long>(i);
        for (int plane = 0; plane < 3; ++plane) {
            const double value = report.psnr[plane][i];
            line.psnr[plane] = value;
            line.millionths[plane] = std::isfinite(value) ? std::llround(value * 1e6) : 0;
            line.ppe[plane] = report.ppe[plane][i];
        }
        add_report_frame(&acc, line);
    }
    return finish_report(acc);
}
